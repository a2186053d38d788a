#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/thread.h"
#include "common/time.h"
#include "exchange/journal.h"
#include "exchange/router.h"
#include "platform/folder.h"

class TDataFolder;

namespace platform {
class TFolderListing;
class TFolderWatch;
}

// The thread that consumes the host application's input files (out*.txt in
// the data folder).  A pass reads the waiting input files in name order,
// cuts each into record texts, hands all record texts of the pass to the
// router in one batch, and then moves the files it read into the archive
// folder.
//
// The folder watch names the files that appear, so a pass at once after a
// change reads just those, however many other files lie in the folder.  The
// whole folder is listed at the first pass and whenever the watch may have
// missed files; and, as a safety net, a listing runs in the background of
// the passes, a piece per pass, catching whatever no change report named:
// four times a second in a small folder, about once a minute in one of
// 100,000 entries.  Between its rounds, while the watch loses no news, an
// idle pass costs next to nothing however many files (the host's untaken
// output files) lie in the folder.
//
// A file that cannot be read in a pass (its writer still holds it, or it is
// locked) stays where it is, untouched, and is read at a later pass.
//
// Only plain files are read.  A link, a FIFO, a device or a folder named
// out*.txt, and a file larger than the settings' MaxInputFileSize, is
// logged once ("Not a plain file, left alone [...]", 216; "File too large,
// left alone [...]", 217) and left where it is, unread and not archived;
// while it stays unchanged a pass only looks at it (no open, no read).
// While the archive folder cannot be used (a link stands there) no file is
// read: the files wait in the data folder.
//
// With a journal, each batch is written to it before it is routed, and
// marked once its files are archived (see TJournal).  No file is taken
// while the journal cannot be written (a full disk, a read-only or missing
// Config/): input pauses, logged once as it pauses and once as it resumes.
// A batch whose write fails is held, unrouted, with its files where they
// are, and routed and archived once the journal has written it.
//
// A file that can be neither moved to the archive nor removed (a read-only
// data folder) is logged once and never read again while the same file
// stays; its archiving is tried again now and then.
//
// Threads: constructed, resumed, terminated and destroyed by the service
// thread; everything else runs on its own thread.  `router` and `journal`
// (null: no journal) must outlive it.
class TFileInput : public TThread {
 public:
  static constexpr unsigned kPollInterval = 250;

  explicit TFileInput(TRouter* router, TJournal* journal = nullptr);
  ~TFileInput() override;

  // One pass: Scan, Parse, MoveFiles.
  void Poll();
  // Archives the files of a batch that a crash left routed and not yet
  // archived, without routing them again: those still in the data folder as
  // they were read (a file of the same name written since is another, and
  // is read as usual).  Before Resume.  Answers how many were archived.
  size_t ArchiveRecovered(const std::vector<TJournalFile>& files);
  // Milliseconds until the next pass is due when nothing changes.
  unsigned NextPassIn() const;

  // The result of reading one file.
  enum class TReadResult {
    kRead,        // every record read, or read up to a logged parsing error
    kNotReadYet,  // could not be opened or read now; left for a later pass
    kLeftAlone,   // not a plain file, or too large: logged once, never read
  };
  // Cuts a file's contents into record texts, appended to batch.  Logs the
  // parsing errors (206, 207, 208) under `name`.  Pure: touches no file.
  static void ParseData(const std::string& name, const std::string& data, TStringList& batch);

  // Input files and record texts read so far.  Any thread.
  uint64_t FilesRead() const { return FileCount.load(std::memory_order_relaxed); }
  uint64_t RecordsRead() const { return RecordCount.load(std::memory_order_relaxed); }
  // Input files left in the data folder that could be neither archived nor
  // removed.  Any thread.
  uint64_t FilesStuck() const { return StuckCount.load(std::memory_order_relaxed); }
  // Input pauses while the journal cannot be written.  Any thread.
  bool Paused() const { return PausedNow.load(std::memory_order_relaxed); }

 protected:
  void Execute() override;
  void OnWake() override;

 private:
  // The waiting names, in no order.
  void Scan(const platform::TFolder* folder, TStringList& names);
  // A file that went away is logged again when it comes back unreadable.
  void ForgetGoneFiles(const platform::TFolder& folder);
  void ListWholeFolder(const platform::TFolder& folder);
  void ListPiece(const platform::TFolder& folder);
  // Takes the names read, and those gone, off the waiting list.
  void Forget(const platform::TFolder& folder, const TStringList& names, const TStringList& read);
  // Reads every listed file in name order into one batch and routes it;
  // `read` receives the names of the files whose records were read.
  void Parse(const platform::TFolder& folder, TStringList& names, TStringList& read);
  TReadResult ParseFile(const platform::TFolder& folder, const std::string& name,
                        TStringList& batch);
  // Logs a file left alone, once while the same file stays.
  void LeaveAlone(const std::string& name, platform::ReadStatus status,
                  const platform::TEntry& entry);
  // Moves the files to the archive, removes those that cannot be moved;
  // those that cannot be removed either stay, and are never read again
  // (logged once unless `again`).
  void MoveFiles(const TStringList& names, bool again = false);
  // Archives the files read by the batch just routed and tells the journal.
  void Archive(const TStringList& names);
  // Tries again, now and then, to archive the files stuck in the folder;
  // forgets those gone.
  void RetryStuck(const platform::TFolder& folder);
  // What the journal keeps of the stuck files.
  std::vector<TJournalFile> StuckFiles() const;
  // Whether a file may be taken now: the journal can be written, and a held
  // batch has been routed and archived.
  bool JournalReady();
  void SetPaused(bool paused);
  void CountRead(size_t files, size_t records);

  TRouter* Channels;
  TJournal* Journal;
  // The files read in the pass under way, for the journal.
  std::vector<TJournalFile> Batch;
  // The pass's batch went to the journal; it is marked once archived.
  bool Journaled = false;
  // A batch the journal could not write: routed once it has, its files
  // archived then.
  struct THeld {
    bool Waiting = false;
    TStringList Texts;
    TStringList Names;
    uint64_t First = 0;
  } Held;
  // Files that could be neither archived nor removed: the file as it stood,
  // and what the journal keeps of it.
  struct TStuck {
    platform::TEntry Entry;
    TJournalFile File;
  };
  std::map<std::string, TStuck> Stuck;
  TTime StuckTried;
  TDataFolder* Data;
  const uint64_t MaxFileSize;
  std::unique_ptr<platform::TFolderWatch> Watch;
  // Input files known to be in the folder and not read yet.
  std::set<std::string> Waiting;
  // The background listing: the one under way (null between them), the
  // names it found so far, those the one before found, the names read since
  // it began, and its pace.
  std::unique_ptr<platform::TFolderListing> Listing;
  std::set<std::string> Listed;
  std::set<std::string> ListedBefore;
  std::set<std::string> ReadSince;
  TTime ListingStarted;
  unsigned ListingGap;
  double ListingCost = 0;  // seconds spent on the listing under way
  size_t ListingPieces = 0;
  // Files whose failure to open has been logged; logged again only after
  // they were read or went away (once per appearance).
  std::set<std::string> Unreadable;
  // Files left alone, as they stood when last looked at.
  std::map<std::string, platform::TEntry> LeftAlone;
  std::atomic<uint64_t> FileCount{0};
  std::atomic<uint64_t> RecordCount{0};
  std::atomic<uint64_t> StuckCount{0};
  std::atomic<bool> PausedNow{false};
};
