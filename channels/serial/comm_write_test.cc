#include "channels/serial/comm_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channels/serial/comm.h"

namespace {

using TEnd = TWriteTry::TEnd;

// A driver that ends its tries as listed, taking at most the count listed;
// after the list it takes nothing and times out, as before a device that
// never takes its bytes.
struct TFakeDriver {
  std::vector<TWriteTry> Tries;
  std::string Line;
  size_t Used = 0;

  TWriteTry Write(const char* bytes, int count) {
    TWriteTry step = Used < Tries.size() ? Tries[Used] : TWriteTry{0, TEnd::kTimedOut};
    ++Used;
    step.Taken = std::min(step.Taken, static_cast<uint32_t>(count));
    Line.append(bytes, step.Taken);
    return step;
  }
};

TEST(WriteInTries, GoesOnAfterShortCountsAndTimeOutsUntilToldToEnd) {
  const std::string text = "a long transmit at a low speed";
  const int size = static_cast<int>(text.size());
  const struct {
    const char* what;
    std::vector<TWriteTry> tries;
    int goOnAnswers;  // how often the caller answers "go on" before "give up"; -1: always
    int result;
    std::string line;
  } kCases[] = {
      {"all at once", {{100, TEnd::kDone}}, -1, size, text},
      {"short counts", {{5, TEnd::kDone}, {0, TEnd::kDone}, {100, TEnd::kDone}}, -1, size, text},
      {"time-outs after some bytes and after none",
       {{5, TEnd::kTimedOut}, {0, TEnd::kTimedOut}, {100, TEnd::kTimedOut}}, -1, size, text},
      {"given up while the driver takes nothing", {{5, TEnd::kTimedOut}}, 3, 5, text.substr(0, 5)},
      {"any other error", {{5, TEnd::kDone}, {2, TEnd::kFailed}}, -1, kCommWriteFailed,
       text.substr(0, 7)},
  };
  for (const auto& c : kCases) {
    TFakeDriver driver;
    driver.Tries = c.tries;
    int answers = 0;
    int result = WriteInTries(
        text.data(), size, [&](const char* bytes, int count) { return driver.Write(bytes, count); },
        [&] { return c.goOnAnswers >= 0 && answers++ >= c.goOnAnswers; });
    EXPECT_EQ(c.result, result) << c.what;
    EXPECT_EQ(c.line, driver.Line) << c.what;
  }
}

}  // namespace
