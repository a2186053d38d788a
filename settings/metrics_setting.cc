#include "settings/metrics_setting.h"

#include "common/text.h"
#include "platform/files.h"
#include "settings/profile.h"
#include "settings/folder_layout.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kMetricsFileKey[] = "MetricsFile";
constexpr char kDefaultName[] = "metrics.prom";

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && platform::IsPathDelimiter(path[0])) return true;
  // A drive letter ("C:\...") where the platform has drives.
  return path.size() > 1 && path[1] == ':' && platform::PathDelimiter() == '\\';
}

}  // namespace

bool ReadMetricsSetting(const TIniFile& ini, std::string& value) {
  // The reader answers the default for a missing key; a key that is there
  // answers the same whatever the default.
  std::string first = ini.ReadString(kSection, kMetricsFileKey, "a");
  if (first == "a" && ini.ReadString(kSection, kMetricsFileKey, "b") == "b") return false;
  value = Trim(first);
  return true;
}

std::string MetricsFilePath(bool given, const std::string& value, const std::string& dataFolder) {
  if (!given) return dataFolder + kConfigFolderName + platform::PathDelimiter() + kDefaultName;
  if (value.empty()) return std::string();
  return IsAbsolute(value) ? value : dataFolder + value;
}
