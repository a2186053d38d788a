/*
 * Builds file names that sort behind those already waiting. NameStamp supplies the time part, and
 * InputName finds the greatest waiting name and then the first counter that sorts after it. The
 * comparison is passed in, so the result is only as right as its agreement with the order in which
 * the files are read.
 */
#include "tools/input_name.h"

#include "common/text.h"

namespace {

constexpr int kCounters = 1000;         // three digits
constexpr size_t kExtensionLength = 4;  // ".txt"

std::string Name(const std::string& prefix, int counter) {
  return prefix + Format("%03d", counter) + ".txt";
}

}  // namespace

std::string NameStamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounds down to whole milliseconds, then to the day; the remainder is the time of day and
  // cannot be negative, even before 1970.
  auto milliseconds = floor<std::chrono::milliseconds>(time);
  auto day = floor<days>(milliseconds);
  year_month_day date(day);
  hh_mm_ss clock(milliseconds - day);
  return Format("%04d%02u%02u%02d%02d%02d%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()),
                static_cast<int>(clock.subseconds().count()));
}

std::string InputName(const std::vector<std::string>& present, const std::string& stamp,
                      int attempt,
                      const std::function<int(const std::string&, const std::string&)>& compare) {
  // Points into `present`, and stays null when nothing is waiting; then any name sorts last.
  const std::string* greatest = nullptr;
  for (const std::string& name : present)
    if (!greatest || compare(name, *greatest) > 0) greatest = &name;
  auto sortsLast = [&](const std::string& name) {
    return !greatest || compare(name, *greatest) > 0;
  };

  std::string prefix = "out" + stamp;
  int first = 0;
  while (first < kCounters && !sortsLast(Name(prefix, first))) ++first;
  if (first == kCounters) {
    // The stem followed by more characters sorts after the stem followed by
    // ".txt": a full stop sorts before digits.
    size_t stem = greatest->size() > kExtensionLength ? greatest->size() - kExtensionLength : 0;
    prefix = greatest->substr(0, stem) + stamp;
    first = 0;
  }
  // Later attempts count on from the first fitting counter. With first at 999, attempt 1 would
  // need a fourth digit, so the result is empty.
  if (first + attempt >= kCounters) return std::string();
  return Name(prefix, first + attempt);
}
