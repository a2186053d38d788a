#include "exchange/archive_keeper.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/folder_sweep.h"

namespace {

// What the archive holds: the input files, under the names they had in the
// data folder.
constexpr char kInputPrefix[] = "out";
constexpr char kInputSuffix[] = ".txt";
constexpr int64_t kSecondsPerDay = 86400;
// A sweep takes at most this share of the time.
constexpr unsigned kSweepShare = 100;

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TArchiveKeeper::TArchiveKeeper(std::string folder, int days, std::function<int64_t()> now,
                               size_t piece)
    : Folder(std::move(folder)),
      MaxAgeSeconds(days > 0 ? days * kSecondsPerDay : 0),
      Now(now ? std::move(now) : SystemSeconds),
      PieceSize(piece) {}

TArchiveKeeper::~TArchiveKeeper() = default;

void TArchiveKeeper::Step() {
  try {
    if (!Sweep) {
      if (SweepStarted.Since() < SweepGap) return;
      SweepStarted.Restart();
      SweepGap = kSweepGapMs;
      SweepCost = 0;
      Counting = TFigures();
      Counting.Removed = Done.Removed;
      Sweep = platform::TFolderSweep::Open(Folder, kInputPrefix, kInputSuffix);
      // A folder that cannot be opened (or is a link) is tried again at the
      // next sweep; its figures stay unknown.
      if (!Sweep) return;
    }
    auto start = std::chrono::steady_clock::now();
    Piece();
    SweepCost += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } catch (...) {
    // Housekeeping never stops the service: the next sweep starts afresh.
    Sweep.reset();
  }
}

void TArchiveKeeper::Piece() {
  std::vector<platform::TFolderSweep::TEntry> entries;
  bool more = Sweep->Next(PieceSize, entries);
  int64_t now = Now();
  for (const auto& entry : entries) {
    if (!entry.Plain) continue;
    if (MaxAgeSeconds > 0 && now - entry.ModifiedSeconds > MaxAgeSeconds &&
        Sweep->Remove(entry.Name)) {
      ++Counting.Removed;
      continue;
    }
    ++Counting.Files;
    Counting.Bytes += entry.Size;
  }
  if (more) return;
  Sweep.reset();
  Counting.Known = true;
  Done = Counting;
  SweepGap = std::max(kSweepGapMs, static_cast<unsigned>(SweepCost * 1000 * kSweepShare));
}
