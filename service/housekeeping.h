#pragma once

#include <cstdint>
#include <string>

#include "common/time.h"
#include "exchange/archive_keeper.h"

// The service's housekeeping, done on the service thread between its looks
// at the stop request: the archive keeper's pieces (removing input files
// older than ArchiveDays, counting those kept), and a look at the free
// space on the data folder's disk once a minute, for the live figures.
// Never in the way of the input reader, which runs on its own thread.
//
// Threads: one thread calls everything.
class THousekeeping {
 public:
  static constexpr unsigned kDiskLookMs = 60000;

  struct TFigures {
    TArchiveKeeper::TFigures Archive;
    bool FreeKnown = false;
    uint64_t FreeBytes = 0;
  };

  // Idle when there is nothing to remove (`archiveDays` 0) and nobody to
  // tell the figures to (`figures` false).
  THousekeeping(std::string dataFolder, const std::string& archiveFolder, int archiveDays,
                bool figures);

  // A piece of work when one is due.  Never throws.
  void Step();
  TFigures Figures() const;

 private:
  const std::string DataFolder;
  const bool Active;
  TArchiveKeeper Archive;
  TTime DiskLook;
  bool DiskLooked = false;
  bool FreeKnown = false;
  uint64_t FreeBytes = 0;
};
