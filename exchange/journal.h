#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/string_list.h"
#include "exchange/journal_entries.h"
#include "exchange/open_commands.h"
#include "platform/folder.h"
#include "platform/storage_error.h"

class TRecordLogWriter;

// A command that was accepted and not finished when the journal was read.
struct TJournalEntry {
  uint64_t Id = 0;
  // The record text; for a "transmit" only its header, which tells the
  // channel and the record number to answer.
  std::string Text;

  bool operator==(const TJournalEntry& other) const = default;
};

// What the journal of the previous run held at start.
struct TJournalRecovery {
  // The files of a batch that was routed (perhaps in part) and not yet
  // moved to the archive; they are archived again, never routed again.
  std::vector<TJournalFile> Files;
  // Commands accepted and not finished, in the order they were accepted.
  std::vector<TJournalEntry> Unfinished;
  // Parts of the journal were torn, damaged or refused (logged, code 211):
  // the first from byte DamagedAt, SkippedBytes in all.  The whole entries
  // before and after them were read.
  bool Damaged = false;
  uint64_t DamagedAt = 0;
  uint64_t SkippedBytes = 0;
};

// The write-ahead journal of accepted commands (Config/Pavok-Interface.journal).
//
// The input reader writes each batch (its file names and record texts) with
// one write before any record of it is routed, and a mark once its files are
// in the archive.  Whoever finishes a command marks it done: a channel once
// a transmit is written whole or answered, or another command has run; the
// registry for the commands it disposes of itself.  So after a crash of the
// process, the commands without a done mark are exactly those that may not
// have been finished; the next start answers or runs them once more (see
// doc/journal.md).  The journal is never synced to the disk: it protects
// against the end of the process, not against a loss of power.
//
// Done marks are collected and written together, at the latest a few
// milliseconds after the first of them or when a channel goes idle (Flush).
// The file is written anew with just the unfinished commands at every start
// and whenever it grows well beyond what they take, so it never grows
// without bound.  A new file is written beside the old one and renamed over
// it, so that a crash or a failure meanwhile leaves the old one whole; it is
// readable and writable by the service's account only.
//
// The file is a record log (exchange/record_log.h) of the entries in
// exchange/journal_entries.h.  A write that fails (a full disk, a folder
// gone) keeps what it had to write in memory and says so once in the log;
// the next write cuts the torn bytes off and writes it again, or, when that
// cannot be, writes the file anew.  Writable() tells whether the last write
// reached the file.
//
// The file is reached through its folder (Config/ of the data folder,
// through TSettings::Data(), for the service), never by its path: a folder
// that was removed or replaced meanwhile is opened (made) again and the
// journal written anew in it, with everything still open.  Whether the
// file appended to is still the one at the journal's name is looked at with
// every batch and, between batches, with a write at most every
// TDataFolder::kRecheck.
//
// Thread safety: every member may be called from any thread.
class TJournal {
 public:
  // Done marks wait at most this long, or until this many bytes collect.
  static constexpr auto kMarkDelay = std::chrono::milliseconds(2);
  static constexpr size_t kMarkBytes = 4096;
  // The file is written anew once it is larger than this and than twice
  // what the unfinished commands take.  Entries that could not be written
  // and wait in memory for a write are dropped for a new file beyond this
  // size too.
  static constexpr uint64_t kCompactBytes = 8 * 1024 * 1024;
  // After a failed attempt to write the file anew, the next waits this long.
  static constexpr auto kRetryDelay = std::chrono::seconds(1);

  // Reads the journal at `path` (a missing one is empty) into `found` and
  // keeps its unfinished commands as open.  The file is not touched until
  // Start.
  TJournal(std::string path, TJournalRecovery& found);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Writes the journal anew with just the open commands, and appends from
  // now on.  Call once the files of the recovered batch are archived.  When
  // the new file cannot be written, the old one stays and is appended to
  // (what it says is still true) until a later attempt succeeds.
  void Start();

  // Records a batch read by the input reader: written before this returns
  // (see Writable).  Answers the id of its first record text (the others
  // follow in order); 0 when the journal has no ids left (never the case for
  // ids that the journal handed out itself).
  uint64_t Accept(const std::vector<TJournalFile>& files, const TStringList& texts);
  // The files of the batches accepted so far are in the archive (written
  // with the next done marks), but for `left`: files that could be neither
  // archived nor removed, which stay in the data folder and must never be
  // routed again (the journal keeps them as not archived, like the files of
  // a batch a crash interrupted).  Pass every such file still there.
  void Archived(const std::vector<TJournalFile>& left = {});
  // The command is finished.  Id 0 (a command that was never journaled) is
  // ignored.
  void Done(uint64_t id);
  void Done(const std::vector<uint64_t>& ids);
  // Writes the done marks collected so far, and whatever a failed write
  // left waiting.
  void Flush();

  // The last write reached the file.  False from a failed write until one
  // succeeds: what is accepted meanwhile is in memory only.
  bool Writable() const;
  // Why the last write failed ("disk full", "read-only", "folder missing",
  // "write failed"); empty while Writable.
  std::string Problem() const;
  // The journal's file, for messages.
  const std::string& FilePath() const { return Path; }
  // Commands accepted and not finished; the size of the file.
  size_t OpenCount() const;
  uint64_t FileBytes() const;

 private:
  void Read(TJournalRecovery& found);
  void MarkLocked(uint64_t id) REQUIRES(Lock);
  bool MarksWaitingLocked() const REQUIRES(Lock);
  void FlushLocked() REQUIRES(Lock);
  // Appends the marks and `batch` (an entry, or empty), or writes the file
  // anew where that is wanted and due.
  void WriteLocked(const std::string& batch) REQUIRES(Lock);
  bool RewriteLocked() REQUIRES(Lock);
  bool RewriteDueLocked() const REQUIRES(Lock);
  void FailedLocked(platform::TStorageError error) REQUIRES(Lock);
  void SucceededLocked() REQUIRES(Lock);
  // The journal's folder; `fresh`: opened again (the one kept may have been
  // removed).  Null when it cannot be used.
  std::shared_ptr<const platform::TFolder> FolderLocked(bool fresh) REQUIRES(Lock);
  // Opens the journal for appending in `folder` and notes which file it is.
  std::unique_ptr<platform::TAppendFile> OpenFileLocked(const platform::TFolder& folder)
      REQUIRES(Lock);
  // The file appended to is still the journal at its name: looked at now
  // with `now`, otherwise when the last look is kRecheck old.
  bool StillThereLocked(bool now) REQUIRES(Lock);

  const std::string Path;
  // The file's name in its folder; the folder is the data folder's Config/.
  const std::string Name;
  const bool InConfig;
  // SyncWrites: a batch is on the disk before Accept returns, a new file
  // and its name before it is used.
  const bool Sync;
  mutable TCriticalSection Lock;
  // Appends to the file; null while nothing can be appended to it (then
  // only a new file brings it up to date).
  std::unique_ptr<TRecordLogWriter> Writer GUARDED_BY(Lock);
  // The file Writer appends to, and when it was last seen at its name.
  platform::TEntry FileEntry GUARDED_BY(Lock);
  std::chrono::steady_clock::time_point Looked GUARDED_BY(Lock);
  // The folder of a journal outside Config/ (tests).
  std::shared_ptr<const platform::TFolder> OwnFolder GUARDED_BY(Lock);
  TOpenCommands Open GUARDED_BY(Lock);
  uint64_t OpenBytes GUARDED_BY(Lock) = 0;
  uint64_t NextId GUARDED_BY(Lock) = 1;
  // The files of the batches accepted since the last Archived, and those
  // it left.
  std::vector<TJournalFile> Unarchived GUARDED_BY(Lock);
  // The files the last Archived left, written after its mark as a batch of
  // no records with the first id LeftFirst.
  std::vector<TJournalFile> Left GUARDED_BY(Lock);
  uint64_t LeftFirst GUARDED_BY(Lock) = 0;
  // Marks not yet handed to the writer, and when the first came.
  std::vector<uint64_t> DoneMarks GUARDED_BY(Lock);
  bool ArchivedMark GUARDED_BY(Lock) = false;
  std::chrono::steady_clock::time_point FirstMark GUARDED_BY(Lock);
  // A new file is wanted: the file is large, still the one the start read,
  // or cannot be appended to.
  bool RewriteWanted GUARDED_BY(Lock) = false;
  bool RewriteFailing GUARDED_BY(Lock) = false;
  std::chrono::steady_clock::time_point RewriteTried GUARDED_BY(Lock);
  bool LastWriteOk GUARDED_BY(Lock) = true;
  platform::TStorageError LastError GUARDED_BY(Lock) = platform::TStorageError::kOther;
  // "Unable to write journal" was logged in the present episode of failures.
  bool FailureLogged GUARDED_BY(Lock) = false;
  // What the start read: whether it could, the file's size and the end of
  // its last whole entry.
  bool ReadOk GUARDED_BY(Lock) = false;
  uint64_t ReadSize GUARDED_BY(Lock) = 0;
  uint64_t ReadWholeEnd GUARDED_BY(Lock) = 0;
};
