#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/mutex.h"

class TDataFolder;
namespace platform {
class TFolder;
}

// The output files that are complete in the in-progress folder but could
// not yet be moved into the data folder: because the host application has
// not yet removed an older file of the same name, or because the move failed
// for another reason.  An output file is never replaced in the data folder,
// so such a record waits here until its name is free, and nothing is lost.
//
// Thread safety: every operation may be called from any thread; one lock
// guards the list and the moves made from it.
class TWaitingRecords {
 public:
  // `data` must outlive this.  Files read here are of at most `readLimit`
  // bytes (anything larger is no output file of the service's).
  TWaitingRecords(TDataFolder* data, uint64_t readLimit);

  // Takes in every complete output file an earlier run left in the
  // in-progress folder.  A copy whose file is already in the data folder
  // with the same bytes (a move cut short) is removed; a file cut short is
  // left where it is.
  void Adopt() EXCLUDES(ListLock);

  // The name to write a new record under in the in-progress folder `work`:
  // its own name, unless a waiting record still holds it.
  std::string WorkNameFor(const platform::TFolder& work, int fileNumber) EXCLUDES(ListLock);
  // Logs "Unable to move file [...]" for a record whose first move failed,
  // and keeps it for later moves.
  void Add(int fileNumber, const std::string& workName) EXCLUDES(ListLock);
  // Tries to move every waiting record, oldest first.  The oldest is the one
  // whose file number lies furthest behind `nextFileNumber`, the number the
  // next record will get.  Logs "Unable to move file [...]" for records that
  // were not logged before.
  void Retry(int nextFileNumber) EXCLUDES(ListLock);

  // True while at least one record waits (no lock taken).
  bool Any() const { return Count.load(std::memory_order_acquire) > 0; }
  // How many records wait now, and how many have been moved from here into
  // the data folder so far (no lock taken).
  size_t WaitingCount() const { return Count.load(std::memory_order_relaxed); }
  uint64_t MovedCount() const { return Moved.load(std::memory_order_relaxed); }

 private:
  struct TWaiting {
    int FileNumber;
    int Copy;  // 0 for the record's own name, n for the n-th extra name
    std::string WorkName;
    bool Logged;
  };

  bool IsWaiting(const std::string& workName) const REQUIRES(ListLock);
  void Changed() REQUIRES(ListLock);

  TDataFolder* const Data;
  const uint64_t ReadLimit;
  TCriticalSection ListLock;
  std::vector<TWaiting> List GUARDED_BY(ListLock);
  std::atomic<size_t> Count{0};
  std::atomic<uint64_t> Moved{0};
};

// "in%.6d.txt": the name of output file `fileNumber`.
std::string OutputFileName(int fileNumber);
