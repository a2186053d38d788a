#pragma once

#include <string>

// The folders pavokctl works in.  Each ends in a path delimiter.
struct TDataFolders {
  std::string Data;
  std::string Config;
  std::string Archive;
  // The service's metrics file; empty when the settings turn it off.
  std::string Metrics;
  // The lock the running service holds (Config/Pavok-Interface.lock).
  std::string Lock;
  // The service's log folder (where the channels' trace files are).
  std::string Log;
};

// The data folder named by `dataOption` when it is not empty; otherwise the
// one the service finds: "DataFolder" in section GLOBAL of Pavok-Interface.ini
// in `home` (empty: the folder of this program), else home + "Interface".
// The metrics file likewise: the settings file's, unless `dataOption` names
// the data folder.  The log folder is always the settings file's ("LOGFolder",
// else home + "Log").  Creates nothing.
TDataFolders FindDataFolders(const std::string& dataOption, const std::string& home);

// Throws Exception when the data folder does not exist.
void CheckDataFolder(const TDataFolders& folders);
