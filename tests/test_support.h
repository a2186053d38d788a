#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Helpers shared by the unit tests.

// A fresh folder under the system's temporary folder, removed with its
// contents by the destructor.  Path() ends in a path delimiter.
class TScratchFolder {
 public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return Folder; }

 private:
  std::string Folder;
};

// Polls `done` every millisecond until it answers true or `limit` passes.
bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Reads a whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);
// Reads a whole file as it stands, even while its writer holds it open
// (ReadFileText reads none then, as the service does).
std::string ReadFileNow(const std::string& path);
// Writes a whole file (creating or replacing it).
void WriteFileText(const std::string& path, const std::string& data);

// Loads the process-wide settings with a fresh scratch folder as home folder
// for the lifetime of the object; destroys the log writer and the settings
// again at the end.  Folder() is the home folder.
class TLoadedSettings {
 public:
  TLoadedSettings();
  ~TLoadedSettings();
  TLoadedSettings(const TLoadedSettings&) = delete;
  TLoadedSettings& operator=(const TLoadedSettings&) = delete;
  const std::string& Folder() const { return Home.Path(); }

 private:
  TScratchFolder Home;
};

// The lines of the service log so far, without their time stamps
// ("[000] START [...]").
std::vector<std::string> LogLines();
