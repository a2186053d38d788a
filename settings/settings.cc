#include "settings/settings.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/exception.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/version.h"
#include "settings/channel_list.h"
#include "settings/folders.h"
#include "settings/metrics_setting.h"
#include "settings/profile.h"
#include "settings/serial_ports_setting.h"
#include "settings/sync_setting.h"
#include "settings/folder_layout.h"

namespace {

constexpr char kProgramName[] = "Pavok-Interface";
constexpr char kIniExtension[] = ".ini";
constexpr char kSection[] = "GLOBAL";
constexpr char kDataFolderKey[] = "DataFolder";
constexpr char kLogFolderKey[] = "LOGFolder";
constexpr char kMaxInputFileSizeKey[] = "MaxInputFileSize";
constexpr char kFileNumberKey[] = "FileNumber";
constexpr char kLineNumberKey[] = "LineNumber";
constexpr char kWarningLine[] =
    "WARNING: initialization file not found or error, using default values";

// The serial numbers file is rewritten after every output record.  It is kept
// at this fixed size so that each save is one write in place of one disk
// sector: never torn, and much cheaper than writing a new file and renaming.
constexpr size_t kSerialNumbersFileSize = 128;

// A size in bytes (see ParseSize), more than 0; otherwise the default.
uint64_t ReadSize(const TIniFile& ini, const char* key, uint64_t defaultValue) {
  uint64_t value = 0;
  return ParseSize(ini.ReadString(kSection, key, ""), value) && value > 0 ? value : defaultValue;
}

// The name of a file without its folder.
std::string NameOf(const std::string& path) { return path.substr(ExtractFilePath(path).size()); }

std::unique_ptr<TSettings>& InstancePointer() {
  static std::unique_ptr<TSettings> instance;
  return instance;
}

std::string& HomeOverride() {
  static std::string folder;
  return folder;
}

TLogRotation& DefaultLogRotation() {
  static TLogRotation rotation;
  return rotation;
}

// Inserts `word` in front of the last four characters (the extension).
std::string InsertBeforeExtension(const std::string& name, const std::string& word) {
  if (name.size() < 4) return name + word;
  return name.substr(0, name.size() - 4) + word + name.substr(name.size() - 4);
}

}  // namespace

TSettings* TSettings::Instance() {
  std::unique_ptr<TSettings>& instance = InstancePointer();
  if (!instance) instance.reset(new TSettings());
  return instance.get();
}

void TSettings::DestroyInstance() { InstancePointer().reset(); }

void TSettings::SetHomeFolder(const std::string& folder) {
  if (folder.empty() || IsAbsolutePath(folder)) {
    HomeOverride() = folder.empty() ? std::string() : IncludeTrailingDelimiter(folder);
    return;
  }
  // Taken against the working folder once, here, so that every path derived
  // from the home folder is a full one.
  std::error_code error;
  std::string working = std::filesystem::current_path(error).string();
  HomeOverride() = IncludeTrailingDelimiter(
      error ? folder : ResolveAgainst(IncludeTrailingDelimiter(working), folder));
}

void TSettings::SetDefaultLogRotation(const TLogRotation& rotation) {
  DefaultLogRotation() = rotation;
}

std::string TSettings::IniFileNameFor(const std::string& homeFolder) {
  std::string home =
      homeFolder.empty() ? platform::ExecutableFolder() : IncludeTrailingDelimiter(homeFolder);
  return home + kProgramName + kIniExtension;
}

TSettings::TSettings() {
  platform::ReadOwnVersion(Major, Minor, Release, Build);
  HomeFolder = HomeOverride().empty() ? platform::ExecutableFolder() : HomeOverride();
  IniFileName = IniFileNameFor(HomeFolder);
}

void TSettings::Load() {
  std::string dataFolder, logFolder, metricsValue;
  bool metricsGiven = false;
  Housekeeping = THousekeepingSettings();
  Housekeeping.Log = DefaultLogRotation();
  SyncWrites = true;
  if (platform::FileExists(IniFileName)) {
    try {
      TIniFile ini(IniFileName);
      dataFolder = Trim(ini.ReadString(kSection, kDataFolderKey, ""));
      logFolder = Trim(ini.ReadString(kSection, kLogFolderKey, ""));
      metricsGiven = ReadMetricsSetting(ini, metricsValue);
      MaxInputFileSize = ReadSize(ini, kMaxInputFileSizeKey, kDefaultMaxInputFileSize);
      ExtraSerialPorts = ReadExtraSerialPorts(ini);
      ReadHousekeepingSettings(ini, Housekeeping);
      SyncWrites = ReadSyncWrites(ini);
      UsingDefaults = false;
    } catch (const std::exception&) {
      // Settings files swallow their own errors; what was not read keeps its default.
    }
  }
  // A relative folder belongs to the home folder: the working folder of a
  // Windows service is the system folder, and the log must show where the
  // files really go.
  if (dataFolder.empty()) dataFolder = kDefaultDataFolderName;
  DataFolder = IncludeTrailingDelimiter(ResolveAgainst(HomeFolder, dataFolder));
  if (logFolder.empty()) logFolder = kDefaultLogFolderName;
  logFolder = IncludeTrailingDelimiter(ResolveAgainst(HomeFolder, logFolder));

  const char delimiter = platform::PathDelimiter();
  ConfigFolder = DataFolder + kConfigFolderName + delimiter;
  InProgressFolder = DataFolder + kInProgressFolderName + delimiter;
  ArchiveFolder = DataFolder + kArchiveFolderName + delimiter;
  MetricsFileName = MetricsFilePath(metricsGiven, metricsValue, DataFolder);

  std::string iniName = std::string(kProgramName) + kIniExtension;
  SerialNumbersFileName = ConfigFolder + InsertBeforeExtension(iniName, "-SerialNumbers");
  ChannelsFileName = ConfigFolder + InsertBeforeExtension(iniName, "-Channels");
  LockFileName = ConfigFolder + kLockFileName;
  JournalFileName = ConfigFolder + kProgramName + ".journal";
  std::string logName = iniName.substr(0, iniName.size() - 4) + ".txt";
  LogFileName = logFolder + InsertBeforeExtension(logName, "-Log");

  // The data folder's own path is the administrator's; what lies inside it
  // is made through DataFiles, which never follows a link there.  Nothing
  // is logged yet: the log writer needs these settings first.
  try {
    CreateFolderPath(DataFolder);
  } catch (const std::exception&) {
    // Settings files swallow their own errors; what was not read keeps its default.
  }
  DataFiles = std::make_unique<TDataFolder>(DataFolder);
  DataFiles->MakeParts();
  std::string logFileName;
  DataFiles->FolderOf(LogFileName, logFileName, true, false);
}

std::shared_ptr<const platform::TFolder> TSettings::OpenConfig() {
  return DataFiles ? DataFiles->Open(TDataFolder::TPart::kConfig) : nullptr;
}

TIniFile TSettings::ReadConfigFile(const std::string& path) {
  std::string text;
  std::shared_ptr<const platform::TFolder> config = OpenConfig();
  // Without a usable Config/ (logged by Open) nothing has been saved there.
  platform::ReadStatus status =
      config ? config->Read(NameOf(path), MaxInputFileSize, text, nullptr, nullptr)
             : platform::ReadStatus::kMissing;
  return TIniFile(path, status, text);
}

bool TSettings::WriteConfigFile(const std::string& path, const std::string& text) {
  std::string name = NameOf(path);
  // With SyncWrites the file's bytes and then its new entry are on the disk
  // before the save counts as done.
  auto save = [&](const platform::TFolder& config) {
    return config.Replace(name, text, platform::TAccess::kGroupRead) &&
           (!SyncWrites || (config.SyncFile(name) && config.SyncEntries()));
  };
  std::shared_ptr<const platform::TFolder> config = OpenConfig();
  if (config && save(*config)) return true;
  // The Config/ kept open may have been removed: once more in the one at
  // its name now, made again when it is missing.
  if (!DataFiles) return false;
  DataFiles->Refresh(TDataFolder::TPart::kConfig);
  config = OpenConfig();
  return config && save(*config);
}

void TSettings::ReadSerialNumbers(int& fileNumber, int& lineNumber) {
  fileNumber = -1;
  lineNumber = -1;
  try {
    TIniFile ini = ReadConfigFile(SerialNumbersFileName);
    fileNumber = ini.ReadInteger(kSection, kFileNumberKey, -1);
    lineNumber = ini.ReadInteger(kSection, kLineNumberKey, -1);
  } catch (const std::exception&) {
    // Settings files swallow their own errors; what was not read keeps its default.
  }
}

bool TSettings::WriteSerialNumbers(int fileNumber, int lineNumber, bool sync) {
  std::string text = Format("[%s]\r\n%s=%d\r\n%s=%d\r\n", kSection, kFileNumberKey, fileNumber,
                            kLineNumberKey, lineNumber);
  // Pad with a line of blanks, which profile readers pass over.
  if (text.size() + 2 <= kSerialNumbersFileSize)
    text += std::string(kSerialNumbersFileSize - 2 - text.size(), ' ') + "\r\n";
  std::string name = NameOf(SerialNumbersFileName);
  auto save = [&](const platform::TFolder& config) {
    if (config.OverwriteSameSize(name, text)) return !sync || config.SyncFile(name);
    // First save, or a file written by somebody else: write it whole beside
    // the old one and rename it over it.
    return config.Replace(name, text, platform::TAccess::kGroupRead) &&
           (!sync || (config.SyncFile(name) && config.SyncEntries()));
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A second try where the Config/ kept open may have been removed since
    // (it is made again).
    if (attempt > 0) DataFiles->Refresh(TDataFolder::TPart::kConfig);
    std::shared_ptr<const platform::TFolder> config = OpenConfig();
    // A Config/ that cannot be used (logged by the data folder) keeps no
    // counters: numbering goes on in memory.  Without the data folder
    // nothing is written anyway.
    if (!config) return DataFiles && DataFiles->Root() != nullptr;
    if (save(*config)) return true;
  }
  return false;
}

bool TSettings::ReadChannels(TStringList* list) {
  try {
    return ReadChannelList(ReadConfigFile(ChannelsFileName), list, ChannelCount);
  } catch (const std::exception&) {
    // Settings files swallow their own errors; entries read so far stay.
    return false;
  }
}

bool TSettings::WriteChannels(const TStringList* list) {
  try {
    TIniFile ini = ReadConfigFile(ChannelsFileName);
    WriteChannelList(ini, *list);
    if (!WriteConfigFile(ChannelsFileName, ini.Text())) return false;
    ChannelCount = static_cast<int>(list->size());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TSettings::ChannelsFileThere() {
  std::shared_ptr<const platform::TFolder> config = OpenConfig();
  return config && config->Look(NameOf(ChannelsFileName)).Kind == platform::TEntryKind::kFile;
}

void TSettings::ReportLines(TStringList* list) {
  list->push_back("Initialization file: " + IniFileName);
  if (UsingDefaults) list->push_back(kWarningLine);
  list->push_back("DataFolder: " + ExcludeTrailingDelimiter(DataFolder));
  list->push_back("LOGFolder: " + ExcludeTrailingDelimiter(ExtractFilePath(LogFileName)));
  if (!ExtraSerialPorts.empty()) {
    std::string ports;
    for (const std::string& port : ExtraSerialPorts) ports += (ports.empty() ? "" : ", ") + port;
    list->push_back("ExtraSerialPorts: " + ports);
  }
  if (Housekeeping.Given) list->push_back(HousekeepingReportLine(Housekeeping));
  list->push_back(SyncWritesReportLine(SyncWrites));
}

std::string TSettings::VersionText() const {
  return std::string(kProgramName) + Format(" %d.%d.%d (build %d)", Major, Minor, Release, Build);
}
