/*
 * Reads the limits on archived input and log files from the settings and words them for the
 * report. Each key is read as trimmed text, checked, and written over the default only when it
 * passes, so the caller fills in the defaults first. Given is set by a non-empty value even when
 * that value is refused.
 */
#include "settings/housekeeping_setting.h"

#include <cctype>
#include <limits>

#include "common/text.h"
#include "settings/profile.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kArchiveDaysKey[] = "ArchiveDays";
constexpr char kLogMaxSizeKey[] = "LogMaxSize";
constexpr char kLogKeepKey[] = "LogKeep";

// A whole number from `lowest` to `highest`; anything else leaves `value`
// as it is.
void ReadCount(const TIniFile& ini, const char* key, int lowest, int highest, int& value,
               bool& given) {
  std::string text = Trim(ini.ReadString(kSection, key, ""));
  if (text.empty()) return;
  given = true;
  int number = 0;
  if (TIniFile::ParseInteger(text, number) && number >= lowest && number <= highest)
    value = number;
}

}  // namespace

bool ParseSize(const std::string& text, uint64_t& bytes) {
  std::string s = Trim(text);
  size_t digits = 0;
  uint64_t number = 0;
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max() / 10;
  // The cast matters because isdigit is undefined for negative char values.
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) {
    if (number > kLargest) return false;
    number = number * 10 + static_cast<uint64_t>(s[digits++] - '0');
  }
  if (digits == 0) return false;
  std::string unit = Trim(s.substr(digits));
  int shift = 0;
  if (!unit.empty()) {
    switch (std::toupper(static_cast<unsigned char>(unit[0]))) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        return false;
    }
    // Compared whole, so "10MB" and "10MiB" pass while "10MX" fails.
    std::string rest = unit.substr(1);
    if (!rest.empty() && !SameText(rest, "B") && !SameText(rest, "iB")) return false;
  }
  // Checked before shifting, as lost high bits would go unnoticed: with G, 17179869183 is the
  // largest number that fits and 17179869184 is refused.
  if (shift != 0 && number > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
  // Written only on success; a failed parse leaves the caller's value alone.
  bytes = number << shift;
  return true;
}

void ReadHousekeepingSettings(const TIniFile& ini, THousekeepingSettings& settings) {
  ReadCount(ini, kArchiveDaysKey, 0, std::numeric_limits<int>::max(), settings.ArchiveDays,
            settings.Given);
  std::string size = Trim(ini.ReadString(kSection, kLogMaxSizeKey, ""));
  if (!size.empty()) {
    settings.Given = true;
    uint64_t bytes = 0;
    if (ParseSize(size, bytes)) settings.Log.MaxSize = bytes;
  }
  // Zero is a valid count here: RotateWhenFull then removes the full log instead of renaming it.
  ReadCount(ini, kLogKeepKey, 0, TLogRotation::kLargestKeep, settings.Log.Keep, settings.Given);
}

std::string HousekeepingReportLine(const THousekeepingSettings& settings) {
  return Format("Housekeeping: %s=%d, %s=%llu, %s=%d", kArchiveDaysKey, settings.ArchiveDays,
                kLogMaxSizeKey, static_cast<unsigned long long>(settings.Log.MaxSize),
                kLogKeepKey, settings.Log.Keep);
}
