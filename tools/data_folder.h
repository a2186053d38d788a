#pragma once

#include <string>

// The folders pavokctl works in.  Each ends in a path delimiter.
struct TDataFolders {
  std::string Data;
  std::string Config;
  std::string Archive;
};

// The data folder named by `dataOption` when it is not empty; otherwise the
// one the service finds: "DataFolder" in section GLOBAL of Pavok-Interface.ini
// in `home` (empty: the folder of this program), else home + "Interface".
// Creates nothing.
TDataFolders FindDataFolders(const std::string& dataOption, const std::string& home);

// Throws Exception when the data folder does not exist.
void CheckDataFolder(const TDataFolders& folders);
