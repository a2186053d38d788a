#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "common/string_list.h"
#include "exchange/open_commands.h"

namespace platform {
class TAppendFile;
}

// One input file of a batch, as read: enough to know it again at the next
// start (a file of the same name that the host wrote afterwards is another).
struct TJournalFile {
  std::string Name;
  uint64_t Size = 0;
  uint64_t Hash = 0;

  bool operator==(const TJournalFile& other) const = default;
};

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
  // The journal ended in a damaged or torn entry at this offset; everything
  // before it was read.
  bool Damaged = false;
  uint64_t DamagedAt = 0;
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
// The file is rewritten with just the unfinished commands whenever it grows
// well beyond what they take, so it never grows without bound.
//
// Thread safety: every member may be called from any thread.
class TJournal {
 public:
  // Done marks wait at most this long, or until this many bytes collect.
  static constexpr auto kMarkDelay = std::chrono::milliseconds(2);
  static constexpr size_t kMarkBytes = 4096;
  // The file is rewritten once it is larger than this and than twice what
  // the unfinished commands take.
  static constexpr uint64_t kCompactBytes = 8 * 1024 * 1024;

  // Reads the journal at `path` (a missing one is empty) into `found` and
  // keeps its unfinished commands as open.  The file is not touched until
  // Start.
  TJournal(std::string path, TJournalRecovery& found);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // Writes the journal anew with just the open commands, and appends from
  // now on.  Call once the files of the recovered batch are archived.
  void Start();

  // Records a batch read by the input reader: written before this returns.
  // Answers the id of its first record text (the others follow in order).
  uint64_t Accept(const std::vector<TJournalFile>& files, const TStringList& texts);
  // The files of the last batch accepted are in the archive (written with
  // the next done marks).
  void Archived();
  // The command is finished.  Id 0 (a command that was never journaled) is
  // ignored.
  void Done(uint64_t id);
  void Done(const std::vector<uint64_t>& ids);
  // Writes the done marks collected so far.
  void Flush();

  // Commands accepted and not finished; the size of the file.  Any thread.
  size_t OpenCount() const;
  uint64_t FileBytes() const;

  // A 64-bit hash of file contents and journal entries (not for security).
  static uint64_t Hash(std::string_view data);
  // The text kept of an accepted record: a transmit's header only.
  static std::string KeptText(const std::string& text);

 private:
  void Read(TJournalRecovery& found);
  void MarkLocked(uint64_t id) REQUIRES(Lock);
  void FlushLocked() REQUIRES(Lock);
  void WriteLocked(const std::string& data) REQUIRES(Lock);
  void CompactLocked() REQUIRES(Lock);

  const std::string Path;
  mutable TCriticalSection Lock;
  std::unique_ptr<platform::TAppendFile> File GUARDED_BY(Lock);
  TOpenCommands Open GUARDED_BY(Lock);
  uint64_t OpenBytes GUARDED_BY(Lock) = 0;
  uint64_t NextId GUARDED_BY(Lock) = 1;
  uint64_t Bytes GUARDED_BY(Lock) = 0;
  std::string Marks GUARDED_BY(Lock);
  std::chrono::steady_clock::time_point FirstMark GUARDED_BY(Lock);
  bool Failed GUARDED_BY(Lock) = false;
};
