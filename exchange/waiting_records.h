#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>

#include "platform/folder.h"

class TDataFolder;

// The output records written in the in-progress folder that wait to be
// moved into the data folder, oldest first.  An output file is never
// replaced in the data folder, and records are published in order: once one
// waits (its name is still taken by a file the host application has not
// taken, or the move failed), every later record waits behind it.  Only the
// oldest is tried, and only when asked: the owner asks when the name may
// have come free.
//
// Thread safety: one thread uses it (the output writer's); Count and Tries
// may be read from any thread.
class TWaitingRecords {
 public:
  struct TRecord {
    int FileNumber = 0;
    // Its name in the in-progress folder: its own, or an extra name while an
    // older record of the same number waits (in%.6d-%d.txt).
    std::string WorkName;
    std::string Channel;
  };

  // `data` must outlive this.  Files read here are of at most `readLimit`
  // bytes (anything larger is no output file of the service's).
  TWaitingRecords(TDataFolder* data, uint64_t readLimit);

  // Takes in every complete output file an earlier run left in the
  // in-progress folder, oldest first: the one whose number lies furthest
  // behind `nextFileNumber`, the number the next record will get.  A copy
  // whose file is already in the data folder with the same bytes (a move cut
  // short) is removed; a file cut short is left where it is.  Files still
  // being made (in*.part) are removed.
  void Adopt(int nextFileNumber);

  // The name to write a new record under in the in-progress folder `work`.
  std::string WorkNameFor(const platform::TFolder& work, int fileNumber) const;
  // The record waits behind the others.
  void Add(TRecord record);
  // Moves the oldest records into the data folder until one cannot be
  // moved, whose outcome `stopped` then tells (kTaken: its name is still
  // taken).  With `writeThrough` each move is on the disk when it returns
  // where the platform does that per move.  Answers how many moved.  A
  // record whose file somebody removed from the in-progress folder is let
  // go.  While the data folder or its in-progress folder cannot be used,
  // nothing moves (kFailed).
  size_t MoveOldest(bool writeThrough, platform::TMoveResult& stopped);

  bool Any() const { return !List.empty(); }
  const TRecord& Oldest() const { return List.front(); }
  // Records waiting, and moves tried so far.  Any thread.
  size_t Count() const { return Waiting.load(std::memory_order_relaxed); }
  uint64_t Tries() const { return Moves.load(std::memory_order_relaxed); }

 private:
  void Changed() { Waiting.store(List.size(), std::memory_order_relaxed); }

  TDataFolder* const Data;
  const uint64_t ReadLimit;
  std::deque<TRecord> List;
  // The work names in List.
  std::unordered_set<std::string> Names;
  std::atomic<size_t> Waiting{0};
  std::atomic<uint64_t> Moves{0};
};

// "in%.6d.txt": the name of output file `fileNumber`.
std::string OutputFileName(int fileNumber);
