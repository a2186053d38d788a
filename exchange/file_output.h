#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/event.h"
#include "common/mutex.h"
#include "exchange/command.h"
#include "exchange/record_sink.h"
#include "exchange/waiting_records.h"
#include "platform/clock.h"
#include "platform/folder.h"

class TDataFolder;
class TJournal;
namespace platform {
class TFolderWatch;
}

// Publishes every record the service has to tell the host application as an
// output file of its own, in%.6d.txt: written in the in-progress folder and
// moved into the data folder when complete, never over a file of that name.
// File and record numbers persist in the serial numbers file.  Every file
// is reached through the data folder's TDataFolder, never by a path.
//
// Records are handed over (WriteRecord) and written by a thread of the
// writer's own, in the order handed over and in groups: whatever waits when
// the thread comes round is numbered, the counters are saved once, the
// files written, then moved into the data folder.  With SyncWrites (the
// settings' default) the counters and every file's bytes are on the disk
// before the files are moved (one sync of the file system where it can,
// else one of each file), and the folders' entries before the group
// counts as written: a burst costs a few syncs, not some per record.  Only
// then is a record written: the command it answers is finished (its
// ticket) and its producer told (its notice).
//
// What cannot be written waits, in order, and nothing is given up while
// the service runs.  A record whose file cannot be made (a full disk, a
// read-only or missing folder) waits in memory and is tried again every
// kRetryMs; so does one while the in-progress folder cannot be used (a link
// or a file at its name: see TDataFolder).  A record whose name is still taken in the data folder (the host
// has not taken that file, or the numbering came round to it) waits in the
// in-progress folder with every later record behind it; it is tried again
// when the folder's change notification says that a file of its name left,
// and every kRetryMs.  Each episode is logged once as it begins and once as
// it ends.  While more than kRoomRecords wait (in memory or for their
// names), more than kRoomBytes wait in memory, or nothing can be written,
// HasRoom answers false, and the producers that asked are told once there
// is room again.  Records an earlier run left in the in-progress folder are
// published first.
//
// Thread safety: WriteRecord, HasRoom and Figures may be called from any
// number of threads at once; the rest by the writer's owner.
class TFileOutput : public TRecordSink {
 public:
  static constexpr size_t kRoomRecords = 10000;
  static constexpr size_t kRoomBytes = 16 * 1024 * 1024;
  static constexpr unsigned kRetryMs = 500;
  // What the destructor gives the records still unwritten.
  static constexpr unsigned kFinishMs = 1000;
  // At most this much makes one group.
  static constexpr size_t kGroupRecords = 1024;
  static constexpr size_t kGroupBytes = 1024 * 1024;
  // At most this many files of a group are synced at the same time.
  static constexpr size_t kSyncThreads = 16;
  // The output files not yet taken are counted from a listing at first and
  // whenever the change notification lost news, at most this often.
  static constexpr unsigned kRecountMs = 60000;

  // Reads the counters, the folders and SyncWrites from the loaded
  // TSettings, takes in what an earlier run left and starts the thread.
  // `retryMs`: the pace of the tries without news (tests).
  explicit TFileOutput(unsigned retryMs = kRetryMs);
  // Finish(kFinishMs), if not done before.
  ~TFileOutput() override;
  TFileOutput(const TFileOutput&) = delete;
  TFileOutput& operator=(const TFileOutput&) = delete;

  using TRecordSink::WriteRecord;
  uint64_t WriteRecord(const std::string& channelName, TActionKind action,
                       const std::string& payload, TTicket ticket,
                       const std::shared_ptr<TSinkNotice>& notice) override;
  // A record with a blank channel column.
  void WriteRecord(TActionKind action, const std::string& payload);
  bool HasRoom(const std::shared_ptr<TSinkNotice>& notice) override;

  // The journal whose done marks the thread writes after each group that
  // finished commands (null: none).  Before records with tickets come.
  void SetJournal(TJournal* journal) { Journal = journal; }
  // Waits up to `limitMs` until every record handed over so far is written
  // (published, or waiting in the in-progress folder for its name); true
  // once it is.
  bool Flush(unsigned limitMs);
  // Writes what it can for up to `limitMs`, then ends the thread.  What is
  // still unwritten is given up and logged: the commands it answers stay
  // open in the journal and are answered at the next start, received
  // messages among it are lost.  Records handed over later are given up at
  // once.  Call before the journal goes.
  void Finish(unsigned limitMs);

  struct TFigures {
    // Records published in the data folder.
    uint64_t Published = 0;
    // Written, waiting in the in-progress folder for their name.
    size_t WaitingForHost = 0;
    // Handed over and not yet written.
    size_t Unwritten = 0;
    // Output files in the data folder that the host has not taken, as
    // counted by the writer (false until the first count).
    bool UntakenKnown = false;
    uint64_t Untaken = 0;
    // Moves into the data folder tried.
    uint64_t MoveTries = 0;
  };
  TFigures Figures() const;

 private:
  // A record handed over; numbered (FileNumber not 0) once it is taken into
  // a group.
  struct TJob {
    std::string Channel;
    TActionKind Action = akNone;
    std::string Payload;
    platform::TDateTime Time;
    TTicket Ticket;
    std::shared_ptr<TSinkNotice> Notice;
    uint64_t Seq = 0;
    int FileNumber = 0;
    std::string Text;
    std::string WorkName;
  };
  // An episode of records that wait: logged once as it begins and once as
  // it ends.
  struct TEpisode {
    bool Open = false;
    short Code = 0;
    std::string Object;
    size_t Records = 0;
  };
  class TWriterThread;

  // The thread's loop and its parts; everything below is the thread's
  // alone, but for the fields under QueueLock and the atomics.
  void Run();
  void TakeNews();
  void Recount();
  void WriteWaiting();
  // The next group: first the records that could not be written, then new
  // ones, numbered here.
  void TakeGroup(std::vector<TJob>& group);
  // Writes a group; answers how many of its records were written (the
  // first ones), and finishes them.
  size_t WriteGroup(std::vector<TJob>& group);
  // Makes and fills the files of `jobs` (a group or a piece of it) in the
  // in-progress folder `work`; answers how many were made whole (and
  // synced, with SyncWrites).
  size_t MakeFiles(std::span<TJob> jobs, const platform::TFolder& work);
  // Puts the bytes of the files, made in `work`, on the disk; answers how
  // many of the first ones are.
  size_t SyncFiles(std::vector<std::unique_ptr<platform::TAppendFile>>& files,
                   const platform::TFolder& work);
  // Moves the first `count` of `jobs`, whose files are made, into the data
  // folder `root`, or lines them up behind the waiting ones in `work`;
  // answers how many of them are (the first ones).
  size_t Publish(std::span<TJob> jobs, size_t count, const platform::TFolder& work,
                 const platform::TFolder& root);
  static std::string PartName(const TJob& job);
  void Confirm(std::vector<TJob>& group, size_t count);
  void MoveWaiting();
  void Settle();
  unsigned WaitMs() const;
  bool SaveCounters();
  void GiveUpUnwritten();
  static std::string RecordObject(int fileNumber, const std::string& channel);
  // Logs `line` as the episode begins; its end is logged as `text`, the
  // records that waited meanwhile and the episode's object.
  static void Begin(TEpisode& episode, short code, const std::string& line, std::string object);
  static void End(TEpisode& episode, const std::string& text);
  bool RoomLocked() const REQUIRES(QueueLock);

  const std::chrono::milliseconds RetryMs;
  TDataFolder* const Data;
  bool Sync = true;
  TJournal* Journal = nullptr;
  std::unique_ptr<platform::TFolderWatch> Watch;
  TWaitingRecords Waiting;

  // The writer thread's own.
  int FileNumber = 1;
  int LineNumber = 1;
  bool CountersSaved = true;
  std::deque<TJob> Unwritten;
  size_t UnwrittenBytes = 0;
  using TClock = std::chrono::steady_clock;
  bool Failing = false;
  TClock::time_point NextWriteTry;
  TClock::time_point NextMoveTry;
  // The change notification says the oldest waiting record's name came
  // free, or may have.
  bool OldestNews = true;
  bool RecountDue = true;
  TClock::time_point LastCount;
  bool Counted = false;
  TEpisode WriteEpisode;
  TEpisode MoveEpisode;
  std::vector<std::string> Departed;

  // Handed over and not yet taken by the thread, and what the thread tells
  // the producers about room.
  mutable TCriticalSection QueueLock;
  std::deque<TJob> Queue GUARDED_BY(QueueLock);
  size_t QueueBytes GUARDED_BY(QueueLock) = 0;
  uint64_t LastSeq GUARDED_BY(QueueLock) = 0;
  bool WriterIdle GUARDED_BY(QueueLock) = false;
  bool Closed GUARDED_BY(QueueLock) = false;
  size_t HeldRecords GUARDED_BY(QueueLock) = 0;
  size_t HeldBytes GUARDED_BY(QueueLock) = 0;
  bool HeldFailing GUARDED_BY(QueueLock) = false;
  std::vector<std::shared_ptr<TSinkNotice>> RoomWaiters GUARDED_BY(QueueLock);
  std::atomic<bool> Room{true};

  std::atomic<uint64_t> WrittenSeq{0};
  std::atomic<uint64_t> PublishTries{0};
  std::atomic<uint64_t> Published{0};
  std::atomic<size_t> UnwrittenCount{0};
  std::atomic<uint64_t> Untaken{0};
  std::atomic<bool> UntakenKnown{false};
  // Set by the thread after each round, for Flush.
  TEvent Progress;
  std::unique_ptr<TWriterThread> Writer;
  bool Finished = false;
};
