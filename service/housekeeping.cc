/*
 * Drives the archive keeper and a timed look at the free disk space from one Step, and keeps the
 * last look's result for Figures to copy out.
 */
#include "service/housekeeping.h"

#include "platform/file_info.h"

THousekeeping::THousekeeping(std::string dataFolder, const std::string& archiveFolder,
                             int archiveDays, bool figures)
    : DataFolder(std::move(dataFolder)),
      Active(archiveDays > 0 || figures),
      Archive(archiveFolder, archiveDays),
      DiskLook(true) {}

void THousekeeping::Step() {
  if (!Active) return;
  Archive.Step();
  // The first Step looks at once, whatever the timer says.
  if (DiskLooked && !DiskLook.Elapsed(kDiskLookMs)) return;
  DiskLooked = true;
  DiskLook.Restart();
  FreeKnown = platform::FreeDiskSpace(DataFolder, FreeBytes);
}

THousekeeping::TFigures THousekeeping::Figures() const {
  TFigures figures;
  figures.Archive = Archive.Figures();
  figures.FreeKnown = FreeKnown;
  figures.FreeBytes = FreeBytes;
  return figures;
}
