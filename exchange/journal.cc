#include "exchange/journal.h"

#include <algorithm>

#include "exchange/journal_replay.h"
#include "exchange/record_log.h"
#include "exchange/record_log_writer.h"
#include "platform/files.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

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

TJournal::TJournal(std::string path, TJournalRecovery& found) : Path(std::move(path)) {
  Read(found);
}

TJournal::~TJournal() {
  TLock lock(Lock);
  FlushLocked();
}

void TJournal::Read(TJournalRecovery& found) {
  found = TJournalRecovery();
  std::string data;
  bool missing = !platform::FileExists(Path);
  bool read = !missing && platform::ReadWholeFile(Path, data, nullptr) == platform::ReadStatus::kOk;
  TJournalReplay replay = ReplayJournal(data);
  TLock lock(Lock);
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
  std::unique_ptr<platform::TAppendFile> file =
      ReadOk ? platform::TAppendFile::OpenExisting(Path) : nullptr;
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
    FailedLocked();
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

void TJournal::Archived() {
  // Goes with the next marks: a mark lost in a crash only makes the next
  // start look for the batch's files, and they are in the archive.
  TLock lock(Lock);
  Unarchived.clear();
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
  if (RewriteWanted && RewriteDueLocked() && RewriteLocked()) return;
  if (!Writer) {
    FailedLocked();
    return;
  }
  // The archived mark before the done marks: a mark torn off the end
  // costs the least there.
  if (ArchivedMark) Writer->Add(ArchivedEntry());
  if (!DoneMarks.empty()) Writer->Add(DoneEntry(DoneMarks));
  ArchivedMark = false;
  DoneMarks.clear();
  if (!batch.empty()) Writer->Add(batch);
  if (Writer->Write()) {
    SucceededLocked();
    return;
  }
  FailedLocked();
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
  const std::string temp = Path + ".new";
  std::unique_ptr<platform::TAppendFile> file = platform::TAppendFile::CreateOwnerOnly(temp);
  bool written = file && file->Append(contents);
  file.reset();
  // Windows renames nothing over a file that is open.
  if (written && Writer) Writer->CloseFile();
  if (written && platform::RenameFile(temp, Path, true)) {
    // Whatever happens next, nothing more goes to the old file: it is gone.
    Writer.reset();
    std::unique_ptr<platform::TAppendFile> renamed = platform::TAppendFile::OpenExisting(Path);
    if (renamed) {
      Writer = std::make_unique<TRecordLogWriter>(std::move(renamed), contents.size(),
                                                  contents.size());
      DoneMarks.clear();
      ArchivedMark = false;
      RewriteWanted = false;
      RewriteFailing = false;
      SucceededLocked();
      return true;
    }
  } else {
    platform::RemoveFile(temp);
    // The old file stays, and is appended to as before.
    if (written && Writer) {
      std::unique_ptr<platform::TAppendFile> old = platform::TAppendFile::OpenExisting(Path);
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
  FailedLocked();
  return false;
}

void TJournal::FailedLocked() {
  LastWriteOk = false;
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

size_t TJournal::OpenCount() const {
  TLock lock(Lock);
  return Open.Count();
}

uint64_t TJournal::FileBytes() const {
  TLock lock(Lock);
  return Writer ? Writer->Size() : 0;
}
