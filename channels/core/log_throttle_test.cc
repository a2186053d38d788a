#include "channels/core/log_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kStart = 0xFFFFF000u;  // the tick count wraps on the way
constexpr uint32_t kMinute = TLogThrottle::kIntervalMs;

// One row: at `after` ms since kStart either a line happens (`code` and
// `text`), or with code 0 only a tick comes; `written` is what is written
// then ("code text" each, "|" between).
struct TRow {
  uint32_t after;
  short code;
  const char* text;
  const char* written;
};

std::string Show(const TLogThrottle::TLines& lines) {
  std::string shown;
  for (const auto& line : lines)
    shown += (shown.empty() ? "" : "|") + std::to_string(line.Code) + " " + line.Text;
  return shown;
}

void RunRows(const std::vector<TRow>& rows, const char* name) {
  TLogThrottle throttle;
  for (const TRow& row : rows) {
    TLogThrottle::TLines lines;
    if (row.code == 0) {
      throttle.Tick(kStart + row.after, lines);
    } else {
      throttle.Note(kStart + row.after, row.code, row.text, lines);
    }
    EXPECT_EQ(Show(lines), row.written) << name << " at " << row.after;
  }
  TLogThrottle::TLines rest;
  throttle.Flush(rest);
  EXPECT_EQ(Show(rest), "") << name << ": something was held back at the end";
}

TEST(LogThrottle, ARepeatingLineIsWrittenOnceAMinuteWithItsCount) {
  std::vector<TRow> rows;
  // A connect refused every second for two and a half minutes.
  for (uint32_t s = 0; s <= 150; ++s) {
    const char* written = s == 0    ? "220 refused"
                          : s == 60  ? "220 refused (repeated 60 times)"
                          : s == 120 ? "220 refused (repeated 60 times)"
                                     : "";
    rows.push_back({s * 1000, 220, "refused", written});
  }
  // Quiet from 150 s on: the 30 held back are written a minute later.
  rows.push_back({150 * 1000 + kMinute - 1, 0, "", ""});
  rows.push_back({150 * 1000 + kMinute, 0, "", "220 refused (repeated 30 times)"});
  // Much later the line comes again and stands alone.
  rows.push_back({600 * 1000, 220, "refused", "220 refused"});
  RunRows(rows, "refused every second");
}

TEST(LogThrottle, HeldBackCountsAreWrittenBeforeAnyOtherLine) {
  RunRows({{0, 220, "refused", "220 refused"},
       {1000, 220, "refused", ""},
       {2000, 220, "refused", ""},
       // The line comes up: the two held back go first, in order.
       {3000, 222, "up", "220 refused (repeated 2 times)|222 up"},
       {4000, 221, "lost", "221 lost"},
       // Flapping: each line held back once within its minute.
       {5000, 222, "up", ""},
       {6000, 221, "lost", ""},
       {7000, 220, "refused", ""},
       // A line not seen before releases every count held back.
       {8000, 220, "timed out",
        "222 up (repeated 1 time)|221 lost (repeated 1 time)|220 refused (repeated 1 time)|"
        "220 timed out"}},
      "a series ends");
}

TEST(LogThrottle, RemembersABoundedNumberOfLines) {
  TLogThrottle throttle;
  TLogThrottle::TLines lines;
  for (size_t i = 0; i <= TLogThrottle::kMaxLines; ++i)
    throttle.Note(static_cast<uint32_t>(i), 221, "peer " + std::to_string(i), lines);
  EXPECT_EQ(lines.size(), TLogThrottle::kMaxLines + 1);
  // The first was forgotten, so it is written again; the last is held back.
  lines.clear();
  throttle.Note(100, 221, "peer 0", lines);
  throttle.Note(101, 221, "peer " + std::to_string(TLogThrottle::kMaxLines), lines);
  EXPECT_EQ(Show(lines), "221 peer 0");
}

}  // namespace
