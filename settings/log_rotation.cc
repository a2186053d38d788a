/*
 * Bounds a log by size: when its entry shows it full, the rotated files move up one number,
 * highest first, so that no rename replaces a file still to be moved.
 */
#include "settings/log_rotation.h"

#include "platform/folder.h"

std::string RotatedLogName(const std::string& fileName, int n) {
  return fileName + "." + std::to_string(n);
}

void RotateWhenFull(const platform::TFolder& folder, const std::string& name,
                    const TLogRotation& rotation) {
  platform::TEntry log = folder.Look(name);
  if (rotation.MaxSize == 0 || log.Kind != platform::TEntryKind::kFile || log.Size < rotation.MaxSize)
    return;
  if (rotation.Keep <= 0) {
    folder.Remove(name);
    return;
  }
  // Oldest first, each one step on, replacing the one that was there.
  folder.Remove(RotatedLogName(name, rotation.Keep));
  // With Keep 3, .2 becomes .3, then .1 becomes .2, which frees .1.
  for (int n = rotation.Keep - 1; n >= 1; --n)
    folder.Rename(RotatedLogName(name, n), folder, RotatedLogName(name, n + 1), true);
  folder.Rename(name, folder, RotatedLogName(name, 1), true);
}
