#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/mutex.h"
#include "exchange/command.h"
#include "exchange/record_sink.h"
#include "exchange/waiting_records.h"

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
// Thread safety: WriteRecord may be called from any number of threads at
// once.  Only the numbering and the saving of the counters are serialised;
// files are written in parallel.
class TFileOutput : public TRecordSink {
 public:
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
  // waiting to be moved there.  Any thread.
  uint64_t PublishedCount() const;
  size_t WaitingCount() const;

 protected:
  TCriticalSection Lock;
  int FileNumber GUARDED_BY(Lock) = 1;
  int LineNumber GUARDED_BY(Lock) = 1;
  std::string DataFolder;
  std::string WorkFolder;

 private:
  class TRetryThread;
  void RetryWaiting() EXCLUDES(Lock);
  // Makes the in-progress folder again when the data folder exists without
  // it; true when it was made.
  bool RestoreWorkFolder();

  std::atomic<uint64_t> Published{0};
  std::unique_ptr<TWaitingRecords> Waiting;
  std::unique_ptr<TRetryThread> Retrier;
};
