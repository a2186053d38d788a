#include "exchange/journal.h"

#include <algorithm>
#include <limits>

#include "exchange/journal_replay.h"
#include "exchange/record_log.h"
#include "exchange/record_log_writer.h"
#include "platform/files.h"
#include "settings/data_folder.h"
#include "settings/folders.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

constexpr char kNewSuffix[] = ".new";

bool SameFile(const platform::TEntry& a, const platform::TEntry& b) {
  return a.Kind == platform::TEntryKind::kFile && b.Kind == platform::TEntryKind::kFile &&
         a.Volume == b.Volume && a.Number == b.Number;
}

bool IsConfigFile(const std::string& path) {
  TSettings* settings = TSettings::Instance();
  return settings->Data() && !settings->ConfigFolder.empty() &&
         ExtractFilePath(path) == settings->ConfigFolder;
}

// Damaged stretches logged one by one at a start; the rest are counted.
constexpr size_t kDamageLines = 8;

void LogDamage(const std::vector<TLogDamage>& damage, const std::string& path) {
  for (size_t i = 0; i < damage.size() && i < kDamageLines; ++i)
    TLogger::Instance()->WriteLine(kJournalDamaged + std::to_string(damage[i].Offset) + ", " +
                                       std::to_string(damage[i].Skipped) + kJournalSkipped +
                                       path + "]",
                                   kJournalDamagedCode);
  if (damage.size() > kDamageLines)
    TLogger::Instance()->WriteLine(kJournalDamagedElsewhere +
                                       std::to_string(damage.size() - kDamageLines) +
                                       kJournalMoreDamage + path + "]",
                                   kJournalDamagedCode);
}

}  // namespace

TJournal::TJournal(std::string path, TJournalRecovery& found)
    : Path(std::move(path)),
      Name(Path.substr(ExtractFilePath(Path).size())),
      InConfig(IsConfigFile(Path)),
      Sync(TSettings::Instance()->SyncWrites) {
  Read(found);
}

TJournal::~TJournal() {
  TLock lock(Lock);
  FlushLocked();
}

void TJournal::Read(TJournalRecovery& found) {
  found = TJournalRecovery();
  TLock lock(Lock);
  std::string data;
  std::shared_ptr<const platform::TFolder> folder = FolderLocked(false);
  bool read = folder && folder->Read(Name, std::numeric_limits<uint64_t>::max() / 2, data, nullptr,
                                     nullptr) == platform::ReadStatus::kOk;
  if (!read) data.clear();
  TJournalReplay replay = ReplayJournal(data);
  ReadOk = read;
  ReadSize = data.size();
  ReadWholeEnd = replay.WholeEnd;
  Open = std::move(replay.Open);
  OpenBytes = replay.OpenBytes;
  NextId = replay.NextId;
  found.Files = std::move(replay.Files);
  Open.ForEach([&found](uint64_t id, const std::string& text) {
    found.Unfinished.push_back({id, text});
  });
  found.Damaged = !replay.Damage.empty();
  for (const TLogDamage& damage : replay.Damage) found.SkippedBytes += damage.Skipped;
  if (found.Damaged) found.DamagedAt = replay.Damage.front().Offset;
  LogDamage(replay.Damage, Path);
}

void TJournal::Start() {
  TLock lock(Lock);
  if (RewriteLocked()) return;
  // The old journal stays: what it says is still true, and what this run
  // finishes of it is marked done in it.  Its torn tail, if any, is cut off
  // before the first append.
  std::shared_ptr<const platform::TFolder> folder = ReadOk ? FolderLocked(false) : nullptr;
  std::unique_ptr<platform::TAppendFile> file = folder ? OpenFileLocked(*folder) : nullptr;
  if (!file) return;
  file->RestrictToOwner();
  Writer = std::make_unique<TRecordLogWriter>(std::move(file), ReadWholeEnd, ReadSize);
  // The files of its last batch were archived before the start.
  ArchivedMark = true;
  FirstMark = std::chrono::steady_clock::now();
}

uint64_t TJournal::Accept(const std::vector<TJournalFile>& files, const TStringList& texts) {
  TLock lock(Lock);
  if (texts.size() > journal_entry::kIdLimit - NextId) {
    FailedLocked(platform::TStorageError::kOther);
    return 0;
  }
  uint64_t first = NextId;
  NextId += texts.size();
  if (Writer && Writer->Size() > std::max(kCompactBytes, 2 * OpenBytes)) RewriteWanted = true;
  std::string entry = BatchEntry(first, files, texts);
  // In memory first: a new file written instead of the entry holds it too.
  Unarchived.insert(Unarchived.end(), files.begin(), files.end());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string kept = KeptText(texts[i]);
    OpenBytes += kept.size();
    Open.Add(first + i, std::move(kept));
  }
  WriteLocked(entry);
  return first;
}

void TJournal::Archived(const std::vector<TJournalFile>& left) {
  // Goes with the next marks: a mark lost in a crash only makes the next
  // start look for the batch's files, and they are in the archive.
  TLock lock(Lock);
  Unarchived = left;
  Left = left;
  LeftFirst = NextId;
  if (!Writer) return;
  if (!MarksWaitingLocked()) FirstMark = std::chrono::steady_clock::now();
  ArchivedMark = true;
}

void TJournal::Done(uint64_t id) {
  if (id == 0) return;
  TLock lock(Lock);
  MarkLocked(id);
  if (DoneMarks.size() * sizeof(uint64_t) >= kMarkBytes ||
      std::chrono::steady_clock::now() - FirstMark >= kMarkDelay)
    FlushLocked();
}

void TJournal::Done(const std::vector<uint64_t>& ids) {
  TLock lock(Lock);
  for (uint64_t id : ids)
    if (id != 0) MarkLocked(id);
  FlushLocked();
}

void TJournal::MarkLocked(uint64_t id) {
  size_t bytes = 0;
  if (!Open.Close(id, bytes)) return;
  OpenBytes -= bytes;
  // Without a file to append to, the next new file tells what is open.
  if (!Writer) return;
  if (!MarksWaitingLocked()) FirstMark = std::chrono::steady_clock::now();
  DoneMarks.push_back(id);
}

bool TJournal::MarksWaitingLocked() const { return !DoneMarks.empty() || ArchivedMark; }

void TJournal::Flush() {
  TLock lock(Lock);
  FlushLocked();
}

void TJournal::FlushLocked() {
  if (MarksWaitingLocked() || !LastWriteOk || (RewriteWanted && !Writer)) WriteLocked(std::string());
}

void TJournal::WriteLocked(const std::string& batch) {
  if (Writer && !StillThereLocked(!batch.empty())) {
    // Config/ was removed or replaced, or the file itself: what is appended
    // to it reaches nobody.  Everything open goes into a new file, at once.
    Writer.reset();
    RewriteWanted = true;
    RewriteFailing = false;
  }
  if (RewriteWanted && RewriteDueLocked() && RewriteLocked()) return;
  if (!Writer) {
    // A rewrite that failed has said why; without one the file is gone.
    FailedLocked(RewriteFailing ? LastError : platform::TStorageError::kMissing);
    return;
  }
  // The archived mark before the done marks: a mark torn off the end
  // costs the least there.
  if (ArchivedMark) Writer->Add(ArchivedEntry());
  if (ArchivedMark && !Left.empty()) Writer->Add(BatchEntry(LeftFirst, Left, {}));
  if (ArchivedMark) Left.clear();
  if (!DoneMarks.empty()) Writer->Add(DoneEntry(DoneMarks));
  ArchivedMark = false;
  DoneMarks.clear();
  if (!batch.empty()) Writer->Add(batch);
  // A batch is routed, and its files archived, only once it is on the
  // disk; marks go with the next batch's sync.
  if (Writer->Write() && (!Sync || batch.empty() || Writer->Sync())) {
    SucceededLocked();
    return;
  }
  FailedLocked(platform::LastStorageError());
  // The folder kept open may have gone: the next look opens it afresh.
  Looked = std::chrono::steady_clock::time_point();
  if (Writer->WaitingBytes() > kCompactBytes) {
    // What waits is in memory anyway: a new file holds it in fewer bytes.
    Writer.reset();
    RewriteWanted = true;
  }
}

bool TJournal::RewriteDueLocked() const {
  return !RewriteFailing || std::chrono::steady_clock::now() - RewriteTried >= kRetryDelay;
}

bool TJournal::RewriteLocked() {
  std::string contents;
  AppendLogEntry(contents, 0, StartEntry(NextId));
  Open.ForEach([&contents](uint64_t id, const std::string& text) {
    AppendLogEntry(contents, 0, OpenEntry(id, text));
  });
  // The files of a batch not yet archived, as a batch of no records.
  if (!Unarchived.empty())
    AppendLogEntry(contents, 0, BatchEntry(NextId, Unarchived, {}));
  // Written beside the journal and renamed over it, never cut in place: a
  // failure or a crash at any moment leaves the old journal or the new one.
  const std::string temp = Name + kNewSuffix;
  std::shared_ptr<const platform::TFolder> folder = FolderLocked(false);
  std::unique_ptr<platform::TAppendFile> file =
      folder ? folder->Create(temp, platform::TAccess::kOwnerOnly) : nullptr;
  if (!file) {
    // The folder kept open may have been removed: once more in the folder
    // at its name now (made again when it is missing).
    folder = FolderLocked(true);
    file = folder ? folder->Create(temp, platform::TAccess::kOwnerOnly) : nullptr;
  }
  platform::TStorageError error =
      folder ? platform::LastStorageError() : platform::TStorageError::kMissing;
  bool written = file && file->Append(contents) && (!Sync || file->Sync());
  if (file && !written) error = platform::LastStorageError();
  file.reset();
  // Windows renames nothing over a file that is open.
  if (written && Writer) Writer->CloseFile();
  bool renamed = written && folder->Rename(temp, *folder, Name, true);
  if (written && !renamed) error = platform::LastStorageError();
  // The new name on the disk too; where the folder cannot be synced, the
  // rename stands all the same (only a power cut could undo it).
  if (renamed && Sync) folder->SyncEntries();
  if (renamed) {
    // Whatever happens next, nothing more goes to the old file: it is gone.
    Writer.reset();
    std::unique_ptr<platform::TAppendFile> opened = OpenFileLocked(*folder);
    if (opened) {
      Writer = std::make_unique<TRecordLogWriter>(std::move(opened), contents.size(),
                                                  contents.size());
      DoneMarks.clear();
      ArchivedMark = false;
      Left.clear();
      RewriteWanted = false;
      RewriteFailing = false;
      SucceededLocked();
      return true;
    }
    error = platform::LastStorageError();
  } else {
    if (folder) folder->Remove(temp);
    // The old file stays, and is appended to as before.
    if (written && Writer) {
      std::unique_ptr<platform::TAppendFile> old = OpenFileLocked(*folder);
      if (old) {
        Writer->Reopen(std::move(old));
      } else {
        Writer.reset();
      }
    }
  }
  RewriteWanted = true;
  RewriteFailing = true;
  RewriteTried = std::chrono::steady_clock::now();
  FailedLocked(error);
  return false;
}

std::shared_ptr<const platform::TFolder> TJournal::FolderLocked(bool fresh) {
  TDataFolder* data = TSettings::Instance()->Data();
  if (InConfig) {
    if (fresh) data->Refresh(TDataFolder::TPart::kConfig);
    return data->Open(TDataFolder::TPart::kConfig);
  }
  if (fresh || !OwnFolder) {
    std::string name;
    OwnFolder = data ? data->FolderOf(Path, name, true, true)
                     : platform::TFolder::Open(ExtractFilePath(Path));
  }
  return OwnFolder;
}

std::unique_ptr<platform::TAppendFile> TJournal::OpenFileLocked(const platform::TFolder& folder) {
  std::unique_ptr<platform::TAppendFile> file = folder.OpenAppend(Name);
  if (!file) return nullptr;
  FileEntry = folder.Look(Name);
  Looked = std::chrono::steady_clock::now();
  return file;
}

bool TJournal::StillThereLocked(bool now) {
  auto at = std::chrono::steady_clock::now();
  if (!now && at - Looked < TDataFolder::kRecheck) return true;
  Looked = at;
  std::shared_ptr<const platform::TFolder> folder = FolderLocked(false);
  if (folder && SameFile(folder->Look(Name), FileEntry)) return true;
  // The folder kept open may be a removed one; the one at its name decides.
  folder = FolderLocked(true);
  return folder && SameFile(folder->Look(Name), FileEntry);
}

void TJournal::FailedLocked(platform::TStorageError error) {
  LastWriteOk = false;
  LastError = error;
  // Said once for a series of failures; the service goes on, the journal
  // keeps what it could not write in memory and writes it when it can.
  if (!FailureLogged)
    TLogger::Instance()->WriteLine(kUnableToWriteJournal + Path + "]", kJournalWriteFailedCode);
  FailureLogged = true;
}

void TJournal::SucceededLocked() {
  LastWriteOk = true;
  if (!RewriteFailing) FailureLogged = false;
}

bool TJournal::Writable() const {
  TLock lock(Lock);
  return LastWriteOk;
}

std::string TJournal::Problem() const {
  TLock lock(Lock);
  return LastWriteOk ? std::string() : platform::StorageErrorText(LastError);
}

size_t TJournal::OpenCount() const {
  TLock lock(Lock);
  return Open.Count();
}

uint64_t TJournal::FileBytes() const {
  TLock lock(Lock);
  return Writer ? Writer->Size() : 0;
}
