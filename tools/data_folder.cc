#include "tools/data_folder.h"

#include <exception>

#include "common/exception.h"
#include "common/text.h"
#include "platform/files.h"
#include "settings/folders.h"
#include "settings/metrics_setting.h"
#include "settings/profile.h"
#include "settings/settings.h"
#include "settings/folder_layout.h"

namespace {

constexpr char kSection[] = "GLOBAL";
constexpr char kDataFolderKey[] = "DataFolder";
constexpr char kLogFolderKey[] = "LOGFolder";

}  // namespace

TDataFolders FindDataFolders(const std::string& dataOption, const std::string& home) {
  std::string data, log, metrics;
  bool metricsGiven = false;
  // The settings file's name and place are the service's own; its folders
  // are read here without creating any.
  std::string iniFileName = TSettings::IniFileNameFor(home);
  // A file that cannot be read counts as missing, as it does for the
  // service.
  try {
    if (platform::FileExists(iniFileName)) {
      TIniFile ini(iniFileName);
      data = Trim(ini.ReadString(kSection, kDataFolderKey, ""));
      log = Trim(ini.ReadString(kSection, kLogFolderKey, ""));
      metricsGiven = ReadMetricsSetting(ini, metrics);
    }
  } catch (const std::exception&) {
    // Unreadable: the default folders, as for the service.
  }
  // A relative folder belongs to the service's home folder, as it does for
  // the service.
  std::string homeFolder = ExtractFilePath(iniFileName);
  if (data.empty()) data = kDefaultDataFolderName;
  if (log.empty()) log = kDefaultLogFolderName;
  data = ResolveAgainst(homeFolder, data);
  if (!dataOption.empty()) {
    data = dataOption;
    metricsGiven = false;
    metrics.clear();
  }
  TDataFolders folders;
  folders.Log = IncludeTrailingDelimiter(ResolveAgainst(homeFolder, log));
  folders.Data = IncludeTrailingDelimiter(data);
  const char delimiter = platform::PathDelimiter();
  folders.Config = folders.Data + kConfigFolderName + delimiter;
  folders.Archive = folders.Data + kArchiveFolderName + delimiter;
  folders.Metrics = MetricsFilePath(metricsGiven, metrics, folders.Data);
  folders.Lock = folders.Config + kLockFileName;
  return folders;
}

void CheckDataFolder(const TDataFolders& folders) {
  if (!platform::DirectoryExists(folders.Data))
    throw Exception("data folder " + folders.Data + " does not exist");
}
