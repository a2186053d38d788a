/*
 * Decides by text alone whether a name may be opened as a serial port, and turns COM names into
 * Linux device paths. A path must pass the checks on its form before it is compared with the
 * built-in patterns and then the caller's. Both COM functions rest on one parser, so they agree on
 * what a valid name is.
 */
#include "channels/serial/serial_port_names.h"

#include "common/text.h"

namespace {

constexpr char kComPrefix[] = "COM";
constexpr size_t kComPrefixLength = sizeof kComPrefix - 1;
// COM numbers that fit an int with room to spare.
constexpr size_t kMaxComDigits = 6;

// A path part "." or "..": a pattern could be walked out of with it.
bool HasDotPart(const std::string& path) {
  size_t start = 0;
  // The bound is inclusive so that the part after a final slash, which is empty, is looked at too;
  // start then passes the end and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

// The number of a COM name, or 0.
int ComNumber(const std::string& name) {
  // Refusing a leading zero rules out COM0 as well, which leaves 0 free to mean "no COM name". Six
  // digits at most keep the number to 999999.
  if (name.size() <= kComPrefixLength || name.size() > kComPrefixLength + kMaxComDigits ||
      !SameText(name.substr(0, kComPrefixLength), kComPrefix) || name[kComPrefixLength] == '0')
    return 0;
  int number = 0;
  for (size_t i = kComPrefixLength; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + (name[i] - '0');
  }
  return number;
}

}  // namespace

bool MatchesPortPattern(const std::string& path, const std::string& pattern) {
  if (pattern.empty()) return false;
  if (pattern.back() != '*') return path == pattern;
  // Only the text before the "*" is compared. A path shorter than that is unequal, and a lone "*"
  // compares nothing and so matches any path.
  return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
}

const TPortPatterns& LinuxSerialPorts() {
  static const TPortPatterns kPorts = {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*",
                                       "/dev/ttyAMA*", "/dev/serial/*"};
  return kPorts;
}

bool IsSerialDevicePath(const std::string& path, const TPortPatterns& extra) {
  if (path.empty() || path[0] != '/' || HasDotPart(path)) return false;
  for (const TPortPatterns* patterns : {&LinuxSerialPorts(), &extra})
    for (const std::string& pattern : *patterns)
      if (MatchesPortPattern(path, pattern)) return true;
  return false;
}

bool IsComName(const std::string& name) { return ComNumber(name) > 0; }

std::string ComDevicePath(const std::string& name) {
  int number = ComNumber(name);
  // COM numbers start at 1 and ttyS numbers at 0: COM10 gives /dev/ttyS9.
  return number > 0 ? "/dev/ttyS" + std::to_string(number - 1) : std::string();
}
