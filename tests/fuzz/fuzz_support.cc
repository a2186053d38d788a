/*
 * Prepares settings and logger for fuzz targets once per process; the log name is set after Load,
 * so loading cannot replace it, and before this function asks for the logger.
 */
#include "tests/fuzz/fuzz_support.h"

#include <filesystem>

#include "settings/logger.h"
#include "settings/settings.h"

void FuzzSettingsOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  auto home = std::filesystem::temp_directory_path() / "pavok-fuzz-home";
  std::filesystem::create_directories(home);
  TSettings::SetHomeFolder(home.string());
  TSettings::Instance()->Load();
  TSettings::Instance()->LogFileName = "/dev/null";
  TLogger::Instance();
}
