#include "settings/log_rotation.h"

#include <cstdint>

#include "platform/file_info.h"
#include "platform/files.h"

std::string RotatedLogName(const std::string& fileName, int n) {
  return fileName + "." + std::to_string(n);
}

void RotateWhenFull(const std::string& fileName, const TLogRotation& rotation) {
  uint64_t size = 0;
  if (rotation.MaxSize == 0 || !platform::FileSize(fileName, size) || size < rotation.MaxSize)
    return;
  if (rotation.Keep <= 0) {
    platform::RemoveFile(fileName);
    return;
  }
  // Oldest first, each one step on, replacing the one that was there.
  platform::RemoveFile(RotatedLogName(fileName, rotation.Keep));
  for (int n = rotation.Keep - 1; n >= 1; --n)
    platform::RenameFile(RotatedLogName(fileName, n), RotatedLogName(fileName, n + 1), true);
  platform::RenameFile(fileName, RotatedLogName(fileName, 1), true);
}
