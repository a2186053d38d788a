#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/string_list.h"
#include "settings/data_folder.h"
#include "settings/housekeeping_setting.h"
#include "settings/profile.h"

// The process-wide settings: where the service lives and works, its version,
// and the persistent output numbering and channel list.
//
// Thread safety: none of its own.  The strings are written only by the
// constructor and Load, before other threads exist, and only read later.
// WriteSerialNumbers is called only by the output file writer's thread;
// ReadChannels and WriteChannels only from the one thread that routes.
class TSettings {
 public:
  // The process-wide instance, created (not loaded) on the first call.
  static TSettings* Instance();
  // Destroys the instance; a later Instance() builds a new, unloaded one.
  static void DestroyInstance();
  // Names the folder that plays the role of the executable's folder (where
  // the settings file and the default folders are found); a relative one is
  // taken against the working folder now.  Empty restores the executable's
  // folder.  Call before the first Instance().
  static void SetHomeFolder(const std::string& folder);
  // The log's bound when the settings file gives none (by default none:
  // where the system rotates logs itself, the service leaves it to it).
  // Call before the first Instance().
  static void SetDefaultLogRotation(const TLogRotation& rotation);

  // The settings file that an instance made with `homeFolder` as its home
  // folder reads (empty: the executable's folder).
  static std::string IniFileNameFor(const std::string& homeFolder);

  // Reads the settings file, derives every folder and file name, creates the
  // folders.
  void Load();
  void ReadSerialNumbers(int& fileNumber, int& lineNumber);
  // Saves the numbers of the next output record; with `sync` they are on the
  // disk when it returns.  False when they could not be saved; true without
  // saving while Config/ cannot be used (see TDataFolder).
  bool WriteSerialNumbers(int fileNumber, int lineNumber, bool sync = false);
  // Appends the saved channel entries (ReadChannelList).  False when the
  // channels file exists but its list cannot be read whole; what could be
  // read is appended all the same.
  bool ReadChannels(TStringList* list);
  // False when the list could not be saved.
  bool WriteChannels(const TStringList* list);
  // Whether the channels file stands in Config/ (it may have been removed
  // with Config/ while the service runs).
  bool ChannelsFileThere();
  void ReportLines(TStringList* list);
  std::string VersionText() const;

  int Major = -1;
  int Minor = -1;
  int Release = -1;
  int Build = -1;
  std::string IniFileName;
  std::string SerialNumbersFileName;
  std::string ChannelsFileName;
  // Held by the running service, so that a second one on the same data
  // folder stands back.
  std::string LockFileName;
  // The write-ahead journal of accepted commands.
  std::string JournalFileName;
  int ChannelCount = 0;
  bool UsingDefaults = true;
  std::string DataFolder;
  std::string LogFileName;
  std::string ConfigFolder;
  std::string InProgressFolder;
  std::string ArchiveFolder;
  // The file of live figures; empty when turned off.
  std::string MetricsFileName;
  // Devices beyond the machine's serial ports that serial channels may
  // open (ReadExtraSerialPorts).
  TStringList ExtraSerialPorts;
  // The archive's age limit and the log's bound.
  THousekeepingSettings Housekeeping;
  // "SyncWrites" (yes unless the settings file says 0): what the service
  // writes is on the disk before it counts as written.
  bool SyncWrites = true;

  // Input files larger than this are left unread (MaxInputFileSize, bytes;
  // "64M" counts in 1024s).
  static constexpr uint64_t kDefaultMaxInputFileSize = 64 * 1024 * 1024;
  uint64_t MaxInputFileSize = kDefaultMaxInputFileSize;

  // Every file the service reads or writes in the data folder is reached
  // through this (see TDataFolder); null until Load.
  TDataFolder* Data() const { return DataFiles.get(); }

 private:
  TSettings();
  // Config/, through DataFiles; null when it cannot be used.
  std::shared_ptr<const platform::TFolder> OpenConfig();
  // The profile file `path` in Config/, read through DataFiles.
  TIniFile ReadConfigFile(const std::string& path);
  bool WriteConfigFile(const std::string& path, const std::string& text);

  std::string HomeFolder;
  std::unique_ptr<TDataFolder> DataFiles;
};
