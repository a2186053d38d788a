#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "exchange/command.h"
#include "exchange/record_sink.h"
#include "exchange/waiting_records.h"

class TDataFolder;

// Publishes every record the service has to tell the host application as an
// output file of its own, in%.6d.txt, written in the in-progress folder and
// moved into the data folder when complete.  File and record numbers persist
// in the serial numbers file.
//
// An output file is never replaced in the data folder.  A record whose name
// is still taken there, or whose move failed for another reason, waits in the
// in-progress folder and is moved as soon as it can be: tried again after
// every later record, every 250 ms by a thread of the writer's own, and by
// the constructor of the next run.
//
// While the in-progress folder cannot be used (a link or a file stands at
// its name; see TDataFolder) records wait in memory, up to kMaxHeld of them,
// and are written as soon as it can be used again.  Those still waiting when
// the writer is destroyed are lost, logged as files that could not be
// created.
//
// Thread safety: WriteRecord may be called from any number of threads at
// once.  Only the numbering and the saving of the counters are serialised;
// files are written in parallel.
class TFileOutput : public TRecordSink {
 public:
  static constexpr size_t kMaxHeld = 10000;

  // Reads the counters and the folders from the loaded TSettings.
  TFileOutput();
  ~TFileOutput() override;
  TFileOutput(const TFileOutput&) = delete;
  TFileOutput& operator=(const TFileOutput&) = delete;

  // Writes one output record.  Never throws.
  void WriteRecord(const std::string& channelName, TActionKind action,
                   const std::string& payload) override;
  // The same with a blank channel column.
  void WriteRecord(TActionKind action, const std::string& payload);

  // Takes the next pair of numbers and saves the following pair.
  void NextNumbers(int& fileNumber, int& lineNumber) EXCLUDES(Lock);
  // Creates, fills and publishes one output file.  A file that cannot be
  // written whole (a full disk) is removed, never published, and logged as
  // one that could not be created.
  void WriteFile(int fileNumber, const std::string& text);

  // Records published in the data folder so far, and records complete but
  // waiting to be moved there (or, held in memory, to be written).  Any
  // thread.
  uint64_t PublishedCount() const;
  size_t WaitingCount() const;

 protected:
  TCriticalSection Lock;
  int FileNumber GUARDED_BY(Lock) = 1;
  int LineNumber GUARDED_BY(Lock) = 1;
  TDataFolder* Data;

 private:
  class TRetryThread;
  struct THeld {
    int FileNumber;
    std::string Text;
  };

  void RetryWaiting() EXCLUDES(Lock);
  // Keeps a record that cannot be written now; false when kMaxHeld wait.
  bool Hold(int fileNumber, const std::string& text) EXCLUDES(HeldLock);
  // Writes the records held, once the in-progress folder can be used.
  void WriteHeld() EXCLUDES(HeldLock);
  static void LogNotCreated(int fileNumber);

  std::atomic<uint64_t> Published{0};
  TCriticalSection HeldLock;
  std::deque<THeld> Held GUARDED_BY(HeldLock);
  std::atomic<size_t> HeldCount{0};
  std::unique_ptr<TWaitingRecords> Waiting;
  std::unique_ptr<TRetryThread> Retrier;
};
