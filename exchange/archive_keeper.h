#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/time.h"

namespace platform {
class TFolderSweep;
}

// Keeps the archive folder within bounds: removes the input files
// (out*.txt) older than a number of days, and counts the input files and
// bytes it keeps.  Only plain files are removed: links (never followed),
// folders and files of other names stay as they are.
//
// It works a piece at a time so that a large archive never holds anybody
// up: a sweep of the folder starts once a minute (less often when a sweep
// costs much: it keeps to a hundredth of the time), and each Step looks at
// one piece of its entries.  The figures are those of the last complete
// sweep.
//
// Threads: one thread calls everything.
class TArchiveKeeper {
 public:
  static constexpr size_t kPiece = 1024;
  static constexpr unsigned kSweepGapMs = 60000;

  struct TFigures {
    bool Known = false;  // a sweep has been completed
    uint64_t Files = 0;
    uint64_t Bytes = 0;
    uint64_t Removed = 0;  // since the keeper was made
  };

  // `days` 0: nothing is removed, the files are only counted.  `now` gives
  // the time in seconds since 1970 (null: the system's clock); `piece` is
  // the number of entries a Step looks at.
  TArchiveKeeper(std::string folder, int days, std::function<int64_t()> now = nullptr,
                 size_t piece = kPiece);
  ~TArchiveKeeper();
  TArchiveKeeper(const TArchiveKeeper&) = delete;
  TArchiveKeeper& operator=(const TArchiveKeeper&) = delete;

  // One piece of a sweep, when one is under way or due.  Never throws.
  void Step();
  TFigures Figures() const { return Done; }

 private:
  void Piece();

  const std::string Folder;
  const int64_t MaxAgeSeconds;  // 0: no limit
  const std::function<int64_t()> Now;
  const size_t PieceSize;
  std::unique_ptr<platform::TFolderSweep> Sweep;
  TTime SweepStarted;
  unsigned SweepGap = 0;  // the first sweep starts at the first Step
  double SweepCost = 0;   // seconds spent on the sweep under way
  TFigures Counting;      // the sweep under way
  TFigures Done;          // the last complete sweep
};
