/*
 * Recognises the service's output files by name, puts them in order, and turns their records into
 * readable lines. OutputNumber is the base: TOutputFollower::Fresh uses it to drop other names
 * from a listing, and SortOutputNames uses it for its keys. TUntil works on decoded commands,
 * while WatchLine decodes the raw record itself. The follower's only state is the set of names
 * already shown, which each listing both extends and prunes.
 */
#include "tools/output_files.h"

#include <algorithm>

#include "common/escape.h"
#include "common/text.h"
#include "exchange/record_format.h"
#include "tools/errors.h"
#include "tools/render.h"

namespace {

constexpr char kPrefix[] = "in";
constexpr char kExtension[] = ".txt";
constexpr int kHalf = record::kLargestFileNumber / 2;

// substr throws std::out_of_range when `position` lies past the end, so WatchLine calls this only
// after Decode has accepted the record.
std::string Column(const std::string& record, size_t position) {
  return Trim(std::string_view(record).substr(position, record::kColumnWidth));
}

// True when `text` is `pattern` with each "*" standing for any run of bytes.
bool Fits(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  // `star` is the last "*" met and `resume` the text position its run has reached. On a mismatch
  // only that "*" is stretched; earlier ones never need another try. With "xa:by" and "*a:b*", the
  // first "*" takes "x", "a:b" matches, and the last "*" takes "y".
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last "*" take one more byte.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

int OutputNumber(const std::string& name) {
  const size_t prefix = sizeof kPrefix - 1, extension = sizeof kExtension - 1;
  // At least one digit and at most nine: nine digits stay within an int, so the sum below cannot
  // overflow.
  if (name.size() <= prefix + extension || name.size() > prefix + extension + 9) return -1;
  if (!SameText(name.substr(0, prefix), kPrefix) ||
      !SameText(name.substr(name.size() - extension), kExtension))
    return -1;
  int number = 0;
  for (size_t i = prefix; i < name.size() - extension; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

// Expects names that OutputNumber accepts; a -1 would distort the lowest number and so the wrap
// test.
void SortOutputNames(std::vector<std::string>& names) {
  int lowest = record::kLargestFileNumber, highest = 0;
  for (const std::string& name : names) {
    lowest = std::min(lowest, OutputNumber(name));
    highest = std::max(highest, OutputNumber(name));
  }
  // Both halves being present is not enough: 499999 and 500000 lie in different halves but only 1
  // apart, so they are plain neighbours. With 1 and 999999 the distance is 999998, and 1 gets the
  // key 1000000.
  bool wrapped = lowest <= kHalf && highest > kHalf && highest - lowest > kHalf;
  auto key = [wrapped](const std::string& name) {
    int number = OutputNumber(name);
    return (wrapped && number <= kHalf) ? number + record::kLargestFileNumber : number;
  };
  // Names with equal numbers, such as in7.txt and in000007.txt, keep the order they came in.
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

std::vector<std::string> TOutputFollower::Fresh(const std::vector<std::string>& listing) {
  std::set<std::string> present;
  std::vector<std::string> fresh;
  for (const std::string& name : listing) {
    if (OutputNumber(name) < 0) continue;
    present.insert(name);
    if (Shown.insert(name).second) fresh.push_back(name);
  }
  // Keeps the set no larger than the listing. A name counts as gone only if some call sees a
  // listing without it.
  std::erase_if(Shown, [&](const std::string& name) { return !present.count(name); });
  SortOutputNames(fresh);
  return fresh;
}

void TOutputFollower::Forget(const std::string& name) { Shown.erase(name); }

// Splits at the first colon only, so TEXT may hold colons itself. "error:" sets HasText with an
// empty Text and then matches only an empty payload, whereas "error" matches every payload.
TUntil TUntil::Parse(const std::string& text) {
  TUntil until;
  size_t colon = text.find(':');
  std::string word = Trim(text.substr(0, colon));
  // Starts at akConfig, so akNone can only mean that no word matched.
  for (int i = akConfig; i < kActionKindCount; ++i)
    if (SameText(word, ActionWord(static_cast<TActionKind>(i))))
      until.Action = static_cast<TActionKind>(i);
  if (until.Action == akNone)
    throw TUsageError("--until: unknown action '" + word +
                      "' (status, report, error, received, ...)");
  if (colon != std::string::npos) {
    until.HasText = true;
    until.Text = text.substr(colon + 1);
  }
  return until;
}

bool TUntil::Matches(const TCommand& command) const {
  return command.Action == Action && (!HasText || Fits(command.Payload, Text));
}

std::string WatchLine(const std::string& fileName, const std::string& record) {
  // Any name that begins with "in" and ends in ".txt" is listed, whatever
  // it holds between.
  const std::string name = EscapeControls(fileName);
  TCommand command;
  std::string error;
  if (!command.Decode(record, error)) return name + " error: " + error + ": " + RenderBytes(record);
  std::string channel = command.ChannelName.empty() ? "-" : command.ChannelName;
  return Format("%s %s %s %s %-10s %-9s ", name.c_str(),
                Column(record, record::kNumberColumn).c_str(),
                Column(record, record::kDateColumn).c_str(),
                Column(record, record::kTimeColumn).c_str(), RenderBytes(channel).c_str(),
                ActionWord(command.Action)) +
         RenderBytes(command.Payload);
}
