#include "exchange/file_output.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "common/thread.h"
#include "exchange/journal.h"
#include "exchange/record_format.h"
#include "platform/folder_watch.h"
#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// A record's file while it is being made: a name the next start does not
// take in (TWaitingRecords::Adopt removes it).
constexpr char kPartSuffix[] = ".part";
// The wait of a writer with nothing due: it sleeps until woken.
constexpr auto kIdleWait = std::chrono::hours(1);
// Entries of the data folder looked at per step of a count.
constexpr size_t kCountPiece = 4096;

void Log(const std::string& text, short code) { TLogger::Instance()->WriteLine(text, code); }

}  // namespace

// Runs the writer's loop.  Its waits are the data folder's change
// notification, which Wake ends.
class TFileOutput::TWriterThread : public TThread {
 public:
  explicit TWriterThread(TFileOutput& owner) : Owner(owner) {}

 protected:
  void Execute() override { Owner.Run(); }
  void OnWake() override { Owner.Watch->Wake(); }

 private:
  TFileOutput& Owner;
};

TFileOutput::TFileOutput(unsigned retryMs)
    : RetryMs(retryMs),
      Data(TSettings::Instance()->Data()),
      Sync(TSettings::Instance()->SyncWrites),
      Watch(platform::TFolderWatch::Create(TSettings::Instance()->DataFolder, "in", ".txt",
                                           platform::TFolderWatch::TEvents::kDepartures)),
      Waiting(Data, TSettings::Instance()->MaxInputFileSize) {
  int fileNumber = -1, lineNumber = -1;
  try {
    TSettings::Instance()->ReadSerialNumbers(fileNumber, lineNumber);
  } catch (const std::exception&) {
    fileNumber = lineNumber = -1;
  }
  FileNumber = fileNumber < 1 || fileNumber > record::kLargestFileNumber ? 1 : fileNumber;
  LineNumber = lineNumber < 1 || lineNumber > record::kLargestRecordNumber ? 1 : lineNumber;

  // Records an earlier run could not publish go first.
  try {
    Waiting.Adopt(FileNumber);
    MoveWaiting();
  } catch (const std::exception&) {
    // The writer never throws; what failed here is tried again by the thread.
  }
  Settle();
  Writer = std::make_unique<TWriterThread>(*this);
  Writer->Resume();
}

TFileOutput::~TFileOutput() { Finish(kFinishMs); }

uint64_t TFileOutput::WriteRecord(const std::string& channelName, TActionKind action,
                                  const std::string& payload, TTicket ticket,
                                  const std::shared_ptr<TSinkNotice>& notice) {
  uint64_t seq = 0;
  try {
    TJob job;
    job.Channel = channelName;
    job.Action = action;
    job.Payload = payload;
    job.Time = platform::LocalNow();
    job.Ticket = std::move(ticket);
    job.Notice = notice;
    bool wake = false;
    {
      TLock lock(QueueLock);
      seq = job.Seq = ++LastSeq;
      if (Closed) {
        // The service has stopped writing: the command stays open.
        if (job.Ticket) std::move(job.Ticket).LeaveOpen();
        return seq;
      }
      QueueBytes += payload.size();
      Queue.push_back(std::move(job));
      if (!RoomLocked()) Room.store(false, std::memory_order_release);
      wake = WriterIdle;
      WriterIdle = false;
    }
    // The thread is woken only when it waits: a burst costs one wake.
    if (wake) Watch->Wake();
  } catch (...) {
    // The writer never throws; a record it could not take (no memory) is
    // lost here rather than raised.
  }
  return seq;
}

void TFileOutput::WriteRecord(TActionKind action, const std::string& payload) {
  WriteRecord(std::string(), action, payload);
}

bool TFileOutput::HasRoom(const std::shared_ptr<TSinkNotice>& notice) {
  if (Room.load(std::memory_order_acquire)) return true;
  TLock lock(QueueLock);
  if (RoomLocked()) return true;
  if (notice && !notice->WaitsForRoom.exchange(true)) RoomWaiters.push_back(notice);
  return false;
}

bool TFileOutput::RoomLocked() const {
  return Queue.size() + HeldRecords < kRoomRecords && QueueBytes + HeldBytes < kRoomBytes &&
         !HeldFailing;
}

bool TFileOutput::Flush(unsigned limitMs) {
  uint64_t target;
  {
    TLock lock(QueueLock);
    target = LastSeq;
  }
  auto deadline = TClock::now() + std::chrono::milliseconds(limitMs);
  while (WrittenSeq.load(std::memory_order_acquire) < target) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return false;
    Progress.Wait(static_cast<unsigned>(left.count()));
  }
  return true;
}

void TFileOutput::Finish(unsigned limitMs) {
  if (Finished) return;
  Finished = true;
  Flush(limitMs);
  Writer->Terminate();
  Writer->WaitFor();
  GiveUpUnwritten();
}

void TFileOutput::GiveUpUnwritten() {
  std::deque<TJob> left = std::move(Unwritten);
  Unwritten.clear();
  {
    TLock lock(QueueLock);
    Closed = true;
    for (TJob& job : Queue) left.push_back(std::move(job));
    Queue.clear();
  }
  for (TJob& job : left)
    if (job.Ticket) std::move(job.Ticket).LeaveOpen();
  if (!left.empty()) Log(kOutputLostAtStop + std::to_string(left.size()), kUnableToCreateFileCode);
}

TFileOutput::TFigures TFileOutput::Figures() const {
  TFigures figures;
  figures.Published = Published.load(std::memory_order_relaxed);
  figures.WaitingForHost = Waiting.Count();
  figures.Unwritten = UnwrittenCount.load(std::memory_order_relaxed);
  figures.UntakenKnown = UntakenKnown.load(std::memory_order_relaxed);
  figures.Untaken = Untaken.load(std::memory_order_relaxed);
  figures.MoveTries = Waiting.Tries() + PublishTries.load(std::memory_order_relaxed);
  return figures;
}

void TFileOutput::Run() {
  while (!Writer->Terminated()) {
    try {
      TakeNews();
      if (Waiting.Any() && (OldestNews || TClock::now() >= NextMoveTry)) MoveWaiting();
      if (!Failing || TClock::now() >= NextWriteTry) WriteWaiting();
    } catch (const std::exception&) {
      // The writer never throws; what failed here is tried again.
    }
    Settle();
    unsigned ms = WaitMs();
    {
      TLock lock(QueueLock);
      // Records that came meanwhile are written at once, unless writing
      // fails: then they wait for the next try.
      if (!Queue.empty() && !Failing) continue;
      WriterIdle = true;
    }
    if (ms != 0) Watch->Wait(ms);
    TLock lock(QueueLock);
    WriterIdle = false;
  }
}

void TFileOutput::TakeNews() {
  Departed.clear();
  bool complete = Watch->TakeNames(Departed);
  std::string oldest = Waiting.Any() ? OutputFileName(Waiting.Oldest().FileNumber) : "";
  uint64_t untaken = Untaken.load(std::memory_order_relaxed);
  for (const std::string& name : Departed) {
    if (untaken != 0) --untaken;
    if (!oldest.empty() && SameText(name, oldest)) OldestNews = true;
  }
  Untaken.store(untaken, std::memory_order_relaxed);
  if (!complete) {
    // Nobody knows what left meanwhile: the oldest is tried, and the files
    // counted again.
    RecountDue = true;
    OldestNews = true;
  }
  if (RecountDue && (!Counted || TClock::now() >= LastCount + std::chrono::milliseconds(kRecountMs)))
    Recount();
}

void TFileOutput::Recount() {
  RecountDue = false;
  Counted = true;
  LastCount = TClock::now();
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  std::unique_ptr<platform::TFolderListing> listing = root ? root->List("in", ".txt") : nullptr;
  if (!listing) return;
  uint64_t count = 0;
  std::vector<std::string> names;
  for (bool more = true; more;) {
    more = listing->Next(kCountPiece, names);
    count += names.size();
    names.clear();
  }
  Untaken.store(count, std::memory_order_relaxed);
  UntakenKnown.store(true, std::memory_order_relaxed);
}

void TFileOutput::WriteWaiting() {
  std::vector<TJob> group;
  for (;;) {
    group.clear();
    TakeGroup(group);
    if (group.empty()) break;
    size_t written = WriteGroup(group);
    if (Failing) WriteEpisode.Records += written;
    if (written == group.size()) {
      // The producers see the backlog as it grows, not only once it is
      // written.
      Settle();
      continue;
    }
    // The rest waits, in order, before anything newer.
    for (size_t i = group.size(); i-- > written;) {
      UnwrittenBytes += group[i].Text.size();
      Unwritten.push_front(std::move(group[i]));
    }
    Failing = true;
    NextWriteTry = TClock::now() + RetryMs;
    // The producers and the figures learn of it before the log tells it.
    Settle();
    if (!WriteEpisode.Open) {
      const TJob& first = Unwritten.front();
      std::string object = RecordObject(first.FileNumber, first.Channel);
      Begin(WriteEpisode, kUnableToCreateFileCode, kOutputWaitsUnwritten + object + "]", object);
    }
    return;
  }
  if (Failing) {
    Failing = false;
    End(WriteEpisode, kOutputWrittenAgain);
  }
}

void TFileOutput::TakeGroup(std::vector<TJob>& group) {
  size_t bytes = 0;
  auto full = [&] { return group.size() >= kGroupRecords || bytes >= kGroupBytes; };
  while (!Unwritten.empty() && !full()) {
    TJob& job = Unwritten.front();
    bytes += job.Text.size();
    UnwrittenBytes -= job.Text.size();
    group.push_back(std::move(job));
    Unwritten.pop_front();
  }
  if (!full()) {
    TLock lock(QueueLock);
    while (!Queue.empty() && !full()) {
      TJob& job = Queue.front();
      bytes += job.Payload.size();
      QueueBytes -= job.Payload.size();
      group.push_back(std::move(job));
      Queue.pop_front();
    }
  }
  // New records get their numbers in the order they came.
  for (TJob& job : group) {
    if (job.FileNumber != 0) continue;
    job.FileNumber = FileNumber;
    job.Text = TCommand::Encode(LineNumber, job.Channel, job.Action, job.Payload, job.Time);
    job.Text += kLineEnd;
    job.Payload = std::string();
    if (++FileNumber > record::kLargestFileNumber) FileNumber = 1;
    if (++LineNumber > record::kLargestRecordNumber) LineNumber = 1;
    CountersSaved = false;
  }
}

size_t TFileOutput::WriteGroup(std::vector<TJob>& group) {
  // The data folder and its in-progress folder (made again when the host
  // application removed it) for the whole group; none while either cannot
  // be used.
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  std::shared_ptr<const platform::TFolder> work = Data->Open(TDataFolder::TPart::kInProgress);
  if (!root || !work) return 0;
  // The numbers are saved before any file of theirs can be seen: a number
  // is never handed out twice, not even after a loss of power.
  if (!CountersSaved && !SaveCounters()) return 0;
  // With SyncWrites the group's files are all made before they are synced
  // and moved together.  Without, each is moved as soon as it is made: the
  // in-progress folder then holds one file at a time, and the data folder
  // gets them one by one as the host takes them, not in bursts.  Either way
  // the group's commands are finished together at its end, so a crash
  // before then answers again those whose files were published.
  const size_t piece = Sync ? group.size() : 1;
  bool refreshed = false;
  size_t written = 0;
  while (written < group.size()) {
    std::span<TJob> jobs(group.data() + written, std::min(piece, group.size() - written));
    size_t made = MakeFiles(jobs, *work);
    if (made == 0 && !refreshed) {
      // The in-progress folder kept open may have been removed since: a
      // second try in the one at its name now.
      refreshed = true;
      Data->Refresh(TDataFolder::TPart::kInProgress);
      work = Data->Open(TDataFolder::TPart::kInProgress);
      if (!work) break;
      made = MakeFiles(jobs, *work);
    }
    size_t moved = Publish(jobs, made, *work, *root);
    // What could not be lined up is made again at the next try.
    for (size_t i = moved; i < made; ++i) work->Remove(PartName(jobs[i]));
    written += moved;
    if (moved < jobs.size()) break;
  }
  Confirm(group, written);
  return written;
}

std::string TFileOutput::PartName(const TJob& job) { return job.WorkName + kPartSuffix; }

bool TFileOutput::SaveCounters() {
  try {
    CountersSaved = TSettings::Instance()->WriteSerialNumbers(FileNumber, LineNumber, Sync);
  } catch (const std::exception&) {
    CountersSaved = false;
  }
  return CountersSaved;
}

size_t TFileOutput::MakeFiles(std::span<TJob> jobs, const platform::TFolder& work) {
  std::vector<std::unique_ptr<platform::TAppendFile>> files;
  for (TJob& job : jobs) {
    job.WorkName = Waiting.WorkNameFor(work, job.FileNumber);
    std::string name = PartName(job);
    // A link at its name is replaced, never followed.
    std::unique_ptr<platform::TAppendFile> file = work.Create(name, platform::TAccess::kShared);
    if (!file) break;
    // One write of the whole record and its line end; a record cut short
    // (a full disk) is never published.
    if (!file->Append(job.Text)) {
      file.reset();
      work.Remove(name);
      break;
    }
    files.push_back(std::move(file));
  }
  size_t made = Sync ? SyncFiles(files, work) : files.size();
  size_t opened = files.size();
  files.clear();
  // A file whose bytes may not be on the disk is made again at the next try.
  for (size_t i = made; i < opened; ++i) work.Remove(PartName(jobs[i]));
  return made;
}

size_t TFileOutput::SyncFiles(std::vector<std::unique_ptr<platform::TAppendFile>>& files,
                              const platform::TFolder& work) {
  // Each file's bytes go to the disk before any of them is moved.  Where
  // the file system can, one sync of all of it does that for the whole
  // group: the disk confirms once instead of once per file.
  if (files.empty()) return 0;
  switch (work.SyncFileSystem()) {
    case platform::TFolder::TSyncAll::kDone:
      return files.size();
    case platform::TFolder::TSyncAll::kFailed:
      // Nobody knows which file's bytes did not make it: all are made again.
      return 0;
    case platform::TFolder::TSyncAll::kUnsupported:
      break;
  }
  // Else the syncs of a group run side by side, so that the file system
  // commits them together instead of one after the other.
  std::vector<char> synced(files.size(), 0);
  size_t threads = std::min(kSyncThreads, files.size());
  auto sync = [&](size_t first) {
    for (size_t i = first; i < files.size(); i += threads) synced[i] = files[i]->Sync() ? 1 : 0;
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(sync, t);
  } catch (const std::exception&) {
    // Without helpers the syncs run one after the other.
    threads = helpers.size() + 1;
  }
  sync(0);
  for (std::thread& helper : helpers) helper.join();
  // The first file that is not on the disk, and every one after it, waits.
  return static_cast<size_t>(std::find(synced.begin(), synced.end(), 0) - synced.begin());
}

size_t TFileOutput::Publish(std::span<TJob> jobs, size_t count, const platform::TFolder& work,
                            const platform::TFolder& root) {
  // From the first move on, a crash answers the commands of these records
  // twice: here, and again at the next start, since they are not marked
  // done yet.  That lasts for the moves and a sync of the folders; the
  // files made and synced before are no answers yet (a start removes them).
  uint64_t moved = 0;
  bool lined = false;
  size_t written = 0;
  for (; written < count; ++written) {
    TJob& job = jobs[written];
    std::string part = PartName(job);
    if (!Waiting.Any()) {
      PublishTries.fetch_add(1, std::memory_order_relaxed);
      platform::TMoveResult result = work.Move(part, root, OutputFileName(job.FileNumber), Sync);
      if (result == platform::TMoveResult::kMoved) {
        ++moved;
        continue;
      }
      // Never over a file the host has not taken yet: this record and every
      // later one wait in the in-progress folder.
      NextMoveTry = TClock::now() + RetryMs;
      OldestNews = false;
    }
    if (!work.Rename(part, work, job.WorkName, /*replace=*/true)) break;
    Waiting.Add({job.FileNumber, job.WorkName, job.Channel});
    lined = true;
  }
  Published.fetch_add(moved, std::memory_order_relaxed);
  Untaken.fetch_add(moved, std::memory_order_relaxed);
  if (Sync) {
    // One sync of each folder for these records; a rename is on the disk in
    // both of its folders with either.
    if (moved != 0) root.SyncEntries();
    if (lined) work.SyncEntries();
  }
  return written;
}

void TFileOutput::Confirm(std::vector<TJob>& group, size_t count) {
  bool finished = false;
  std::unordered_map<TSinkNotice*, uint64_t> told;
  for (size_t i = 0; i < count; ++i) {
    TJob& job = group[i];
    if (job.Ticket) {
      std::move(job.Ticket).Done();
      finished = true;
    }
    if (job.Notice) told[job.Notice.get()] = job.Seq;
    WrittenSeq.store(job.Seq, std::memory_order_release);
  }
  if (finished && Journal) Journal->Flush();
  // Each producer hears once per group (its notice lives while the group
  // holds it).
  for (const auto& [notice, seq] : told) notice->MarkWritten(seq);
}

void TFileOutput::MoveWaiting() {
  platform::TMoveResult stopped = platform::TMoveResult::kMoved;
  size_t moved = Waiting.MoveOldest(Sync, stopped);
  OldestNews = false;
  if (moved != 0) {
    Published.fetch_add(moved, std::memory_order_relaxed);
    Untaken.fetch_add(moved, std::memory_order_relaxed);
    if (Sync) {
      std::shared_ptr<const platform::TFolder> root = Data->Root();
      if (root) root->SyncEntries();
    }
    if (MoveEpisode.Open) MoveEpisode.Records += moved;
  }
  if (!Waiting.Any()) {
    End(MoveEpisode, kOutputMovedAgain);
    return;
  }
  NextMoveTry = TClock::now() + RetryMs;
  if (MoveEpisode.Open) return;
  const TWaitingRecords::TRecord& oldest = Waiting.Oldest();
  std::string object = RecordObject(oldest.FileNumber, oldest.Channel);
  if (stopped == platform::TMoveResult::kTaken) {
    Begin(MoveEpisode, kWaitingForHostCode,
          kWaitingForHost + std::to_string(Waiting.Count()) + " [" + object + "]", object);
  } else {
    Begin(MoveEpisode, kUnableToMoveFileCode, kOutputWaitsUnmoved + object + "]", object);
  }
}

void TFileOutput::Settle() {
  std::vector<std::shared_ptr<TSinkNotice>> told;
  {
    TLock lock(QueueLock);
    HeldRecords = Unwritten.size() + Waiting.Count();
    HeldBytes = UnwrittenBytes;
    HeldFailing = Failing;
    UnwrittenCount.store(Unwritten.size() + Queue.size(), std::memory_order_relaxed);
    bool room = RoomLocked();
    Room.store(room, std::memory_order_release);
    if (room) told.swap(RoomWaiters);
  }
  for (const auto& notice : told) {
    notice->WaitsForRoom.store(false);
    notice->Notify();
  }
  Progress.Set();
}

unsigned TFileOutput::WaitMs() const {
  TClock::time_point now = TClock::now();
  TClock::time_point due = now + kIdleWait;
  if (Failing) due = std::min(due, NextWriteTry);
  if (Waiting.Any()) due = std::min(due, NextMoveTry);
  if (RecountDue) due = std::min(due, LastCount + std::chrono::milliseconds(kRecountMs));
  if (due <= now) return 0;
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
}

std::string TFileOutput::RecordObject(int fileNumber, const std::string& channel) {
  return OutputFileName(fileNumber) + (channel.empty() ? "" : ", channel " + channel);
}

void TFileOutput::Begin(TEpisode& episode, short code, const std::string& line,
                        std::string object) {
  episode.Open = true;
  episode.Code = code;
  episode.Object = std::move(object);
  episode.Records = 0;
  Log(line, code);
}

void TFileOutput::End(TEpisode& episode, const std::string& text) {
  if (!episode.Open) return;
  episode.Open = false;
  Log(text + std::to_string(episode.Records) + " [" + episode.Object + "]", episode.Code);
}
