#include "exchange/file_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <new>

#include "common/crc32c.h"
#include "common/exception.h"
#include "common/text.h"
#include "exchange/messages.h"
#include "exchange/record_cutter.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/folder_watch.h"
#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

// Input files are out*.txt in the data folder.
constexpr char kInputPrefix[] = "out";
constexpr char kInputSuffix[] = ".txt";
// Listings of the whole folder in one pass at most, waiting for two that
// agree, where the watch cannot tell what came in during a listing.
constexpr int kMaxListings = 8;
// Entries of the folder the background listing looks at in one pass.
constexpr size_t kListingPiece = 1024;
// The background listing looks at this many entries a second on average, a
// piece per pass while a round runs, and rests between rounds: a folder of
// 100,000 entries (the host's untaken output files) is gone through about
// once a minute, a small one four times a second.  The watch names the
// files that appear meanwhile, and news it lost makes a pass list the whole
// folder at once.
constexpr unsigned kListingEntriesPerSecond = 1700;
// The background listing takes at most this share of the time: in a folder
// of very many files a round starts less often.
constexpr unsigned kListingShare = 20;
constexpr char kScanTag[] = "TFileInput::Scan";
constexpr char kParseTag[] = "TFileInput::Parse";
constexpr char kParseFileTag[] = "TFileInput::ParseFile";
constexpr char kMoveFilesTag[] = "TFileInput::MoveFiles";
// How often the archiving of files stuck in the data folder is tried again.
constexpr unsigned kStuckRetryMs = 5000;

void LogParsingError(const std::string& name, short code) {
  TLogger::Instance()->WriteLine(kFileParsingError + name + "]", code);
}

}  // namespace

TFileInput::TFileInput(TRouter* router, TJournal* journal)
    : Channels(router),
      Journal(journal),
      Data(TSettings::Instance()->Data()),
      MaxFileSize(TSettings::Instance()->MaxInputFileSize),
      Watch(platform::TFolderWatch::Create(Data->Path(), kInputPrefix, kInputSuffix)),
      ListingGap(kPollInterval) {}

TFileInput::~TFileInput() {
  Terminate();
  WaitFor();
}

void TFileInput::Execute() {
  while (!Terminated()) {
    Poll();
    // At once whenever a file appears, and four times a second for files
    // that could not be read yet and for the background listing, which goes
    // on from pass to pass without a pause once it runs.
    Watch->Wait(NextPassIn());
  }
}

unsigned TFileInput::NextPassIn() const {
  return std::min<unsigned>(kPollInterval, ListingStarted.Remaining(ListingGap));
}

void TFileInput::OnWake() { Watch->Wake(); }

void TFileInput::Poll() {
  TStringList names, read;
  Channels->Retry();
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  Scan(root.get(), names);
  if (!root) {
    // No data folder: nothing waits in it.
    Waiting.clear();
    return;
  }
  ForgetGoneFiles(*root);
  if (!Stuck.empty()) RetryStuck(*root);
  if (!JournalReady()) return;
  if (names.empty()) return;
  // While the archive folder cannot take the files read (a link stands
  // there, logged by Open), no file is read: they wait where they are.
  if (!Data->Open(TDataFolder::TPart::kArchive)) return;
  Parse(*root, names, read);
  Forget(*root, names, read);
  if (Held.Waiting) {
    // Not routed: the files stay where they are until the journal has
    // their batch.
    Held.Names = std::move(read);
    return;
  }
  Archive(read);
}

void TFileInput::Archive(const TStringList& names) {
  MoveFiles(names);
  if (Journaled) Journal->Archived(StuckFiles());
  Journaled = false;
}

bool TFileInput::JournalReady() {
  if (!Journal) return true;
  // A write that failed is tried again (what waits in memory, or a new
  // file) before anything more is taken.
  if (!Journal->Writable()) Journal->Flush();
  if (!Journal->Writable()) {
    SetPaused(true);
    return false;
  }
  SetPaused(false);
  if (Held.Waiting) {
    THeld held = std::move(Held);
    Held = THeld();
    try {
      Channels->Route(held.Texts, held.First);
    } catch (const std::exception& e) {
      TLogger::Instance()->WriteException(kParseTag, e);
    }
    Journaled = held.First != 0;
    Archive(held.Names);
  }
  return true;
}

void TFileInput::SetPaused(bool paused) {
  if (paused == PausedNow.load(std::memory_order_relaxed)) return;
  PausedNow.store(paused, std::memory_order_relaxed);
  if (paused)
    TLogger::Instance()->WriteLine(kInputPaused + Journal->Problem() + " [" + Journal->FilePath() + "]",
                                   kInputPausedCode);
  else
    TLogger::Instance()->WriteLine(kInputResumed + Journal->FilePath() + "]", kInputResumedCode);
}

std::vector<TJournalFile> TFileInput::StuckFiles() const {
  std::vector<TJournalFile> files;
  for (const auto& [name, stuck] : Stuck) files.push_back(stuck.File);
  return files;
}

void TFileInput::RetryStuck(const platform::TFolder& folder) {
  // A file taken away, or another one in its place (its number may be the
  // old one's, given again at once), or one changed since, is no longer
  // stuck.
  std::erase_if(Stuck, [&folder](const auto& stuck) {
    return !folder.Look(stuck.first).SameAs(stuck.second.Entry);
  });
  if (!Stuck.empty() && StuckTried.Elapsed(kStuckRetryMs)) {
    TStringList names;
    for (const auto& [name, stuck] : Stuck) names.push_back(name);
    std::map<std::string, TStuck> before = std::move(Stuck);
    Stuck.clear();
    MoveFiles(names, true);
    for (auto& [name, stuck] : Stuck) stuck.File = before[name].File;
    // The journal keeps the files that still stand there.
    if (Journal && Stuck.size() != before.size()) Journal->Archived(StuckFiles());
  }
  StuckCount.store(Stuck.size(), std::memory_order_relaxed);
}

size_t TFileInput::ArchiveRecovered(const std::vector<TJournalFile>& files) {
  TStringList same;
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  for (const TJournalFile& file : files) {
    std::string data;
    platform::TEntry entry;
    if (!root ||
        root->Read(file.Name, MaxFileSize, data, &entry, nullptr) != platform::ReadStatus::kOk)
      continue;
    // Identity first: a new file of the same name and bytes is another.
    // Zeros: the identity could not be taken when the file was read.
    bool sameIdentity = (file.Device == 0 && file.Inode == 0) ||
                        (entry.Volume == file.Device && entry.Number == file.Inode);
    if (sameIdentity && data.size() == file.Size && Crc32c(data) == file.Crc)
      same.push_back(file.Name);
  }
  Batch = files;
  MoveFiles(same);
  if (Journal && !Stuck.empty()) Journal->Archived(StuckFiles());
  return same.size() - Stuck.size();
}

void TFileInput::ForgetGoneFiles(const platform::TFolder& folder) {
  auto gone = [&folder](const std::string& name) {
    return folder.Look(name).Kind == platform::TEntryKind::kMissing;
  };
  std::erase_if(Unreadable, gone);
  std::erase_if(LeftAlone, [&gone](const auto& entry) { return gone(entry.first); });
}

void TFileInput::Scan(const platform::TFolder* folder, TStringList& names) {
  try {
    TStringList announced;
    bool complete = Watch->TakeNames(announced);
    Waiting.insert(announced.begin(), announced.end());
    if (folder && !complete) ListWholeFolder(*folder);
    if (folder) ListPiece(*folder);
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kScanTag, e);
  }
  names.assign(Waiting.begin(), Waiting.end());
}

// A listing is no snapshot: a file renamed into the folder while it is being
// read may be left out while a later one is in, and the later file would
// then be routed a pass before the earlier one.  The names the watch reports
// after the listing cover every file that came in during it (where the news
// comes a moment late, nearly every one: a listing after lost news is the
// rare case, and the order then holds as far as the news has come).  Where the
// watch cannot tell (it lost news again, or the folder is not watched), the
// folder is listed again until two listings agree; while files keep coming
// too fast for that, what the listings found is taken all the same after a
// few, so that a stream of files never stops the reading.
void TFileInput::ListWholeFolder(const platform::TFolder& folder) {
  TStringList previous;
  for (int i = 1;; ++i) {
    bool ok = false;
    TStringList names = platform::ListFiles(folder, kInputPrefix, kInputSuffix, &ok);
    TStringList announced;
    bool complete = Watch->TakeNames(announced);
    Waiting.insert(names.begin(), names.end());
    Waiting.insert(announced.begin(), announced.end());
    if (complete || i >= kMaxListings) return;
    std::sort(names.begin(), names.end());
    if (names == previous) return;
    previous = std::move(names);
  }
}

// The safety net for files no change report named: one piece of the
// background listing.  Once it is complete, the files it found that the
// listing before it found too are taken in, but for those read since it
// began (a name it saw before they were read and moved).  A file that has
// been there for a whole listing has had all the time in the world to be
// named; one renamed in while a listing runs may be named a moment later
// (where the news comes late), and taking it from the listing first could
// route it before a file that came just before it.
void TFileInput::ListPiece(const platform::TFolder& folder) {
  if (!Listing) {
    if (ListingStarted.Since() < ListingGap) return;
    ListingStarted.Restart();
    ListingCost = 0;
    ListingPieces = 0;
    Listing = folder.List(kInputPrefix, kInputSuffix);
    if (!Listing) return;
  }
  auto start = std::chrono::steady_clock::now();
  TStringList names;
  bool more = Listing->Next(kListingPiece, names);
  ++ListingPieces;
  ListingCost += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Listed.insert(names.begin(), names.end());
  if (more) return;
  Listing.reset();
  for (const std::string& name : Listed)
    if (ListedBefore.count(name) != 0 && ReadSince.count(name) == 0) Waiting.insert(name);
  ListedBefore = std::move(Listed);
  Listed.clear();
  ReadSince.clear();
  // Paced by the entries it went through (all but those of the last piece,
  // which may be few), and by what it cost.
  uint64_t entries = (ListingPieces - 1) * uint64_t{kListingPiece};
  ListingGap = static_cast<unsigned>(std::max<uint64_t>(
      {kPollInterval, entries * 1000 / kListingEntriesPerSecond,
       static_cast<uint64_t>(ListingCost * 1000 * kListingShare)}));
}

void TFileInput::Forget(const platform::TFolder& folder, const TStringList& names,
                        const TStringList& read) {
  for (const std::string& name : read) {
    Waiting.erase(name);
    if (Listing) ReadSince.insert(name);
  }
  // Files not read wait for a later pass (their writer still holds them, or
  // they are locked) as long as they are there.
  if (read.size() < names.size())
    for (const std::string& name : names)
      if (Waiting.count(name) != 0 && folder.Look(name).Kind == platform::TEntryKind::kMissing)
        Waiting.erase(name);
}

void TFileInput::CountRead(size_t files, size_t records) {
  FileCount.fetch_add(files, std::memory_order_relaxed);
  RecordCount.fetch_add(records, std::memory_order_relaxed);
}

void TFileInput::Parse(const platform::TFolder& folder, TStringList& names, TStringList& read) {
  TStringList batch;
  try {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return platform::CompareNames(a, b) < 0;
    });
    Batch.clear();
    for (const std::string& name : names)
      if (ParseFile(folder, name, batch) == TReadResult::kRead) read.push_back(name);
    CountRead(read.size(), batch.size());
    if (batch.empty()) return;
    // Written to the journal before anything of it is routed.
    uint64_t first = Journal ? Journal->Accept(Batch, batch) : 0;
    if (Journal && !Journal->Writable()) {
      // Kept in memory by the journal, which writes it once it can; routed
      // then.  Nothing more is taken meanwhile.
      Held.Waiting = true;
      Held.Texts = std::move(batch);
      Held.First = first;
      SetPaused(true);
      return;
    }
    Journaled = first != 0;
    Channels->Route(batch, first);
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kParseTag, e);
  }
}

TFileInput::TReadResult TFileInput::ParseFile(const platform::TFolder& folder,
                                              const std::string& name, TStringList& batch) {
  // A file that could be neither archived nor removed was routed: never
  // again while it stays.
  auto stuck = Stuck.find(name);
  if (stuck != Stuck.end()) return TReadResult::kLeftAlone;
  // A file left alone costs a look, no more, while it stays as it was.
  auto alone = LeftAlone.find(name);
  if (alone != LeftAlone.end() && folder.Look(name).SameAs(alone->second))
    return TReadResult::kLeftAlone;
  std::string data, error;
  platform::TEntry entry;
  try {
    platform::ReadStatus status = folder.Read(name, MaxFileSize, data, &entry, &error);
    switch (status) {
      case platform::ReadStatus::kOk:
        break;
      case platform::ReadStatus::kBusy:     // its writer has not finished it
      case platform::ReadStatus::kMissing:  // taken away since the scan
        return TReadResult::kNotReadYet;
      case platform::ReadStatus::kNotAFile:
      case platform::ReadStatus::kTooLarge:
        LeaveAlone(name, status, entry);
        return TReadResult::kLeftAlone;
      case platform::ReadStatus::kFailed:
        throw Exception(error);
    }
  } catch (const std::exception& e) {
    // Left in place and read again at a later pass; said once, not at every
    // look.
    if (Unreadable.insert(name).second) TLogger::Instance()->WriteException(kParseFileTag, e);
    return TReadResult::kNotReadYet;
  }
  Unreadable.erase(name);
  LeftAlone.erase(name);
  // The identity as read: device and inode, on Windows the volume and the
  // file number.
  if (Journal) Batch.push_back({name, data.size(), Crc32c(data), entry.Volume, entry.Number});
  ParseData(name, data, batch);
  return TReadResult::kRead;
}

void TFileInput::LeaveAlone(const std::string& name, platform::ReadStatus status,
                            const platform::TEntry& entry) {
  auto before = LeftAlone.find(name);
  bool logged = before != LeftAlone.end() && before->second.Kind == entry.Kind &&
                before->second.Volume == entry.Volume && before->second.Number == entry.Number;
  LeftAlone[name] = entry;
  if (logged) return;
  if (status == platform::ReadStatus::kTooLarge)
    TLogger::Instance()->WriteLine(kTooLarge + name + "]", kTooLargeCode);
  else
    TLogger::Instance()->WriteLine(kNotAPlainFile + name + "]", kNotAPlainFileCode);
}

void TFileInput::ParseData(const std::string& name, const std::string& data, TStringList& batch) {
  TRecordCuts cuts = CutRecords(data);
  for (const TRecordPiece& piece : cuts.Records) {
    try {
      batch.push_back(data.substr(piece.Offset, piece.Length));
    } catch (const std::bad_alloc&) {
      LogParsingError(name, kNoMemoryCode);
      return;
    }
  }
  switch (cuts.Problem) {
    case TRecordCuts::TProblem::kNone:
      break;
    case TRecordCuts::TProblem::kShortHeader:
      LogParsingError(name, kShortHeaderCode);
      break;
    case TRecordCuts::TProblem::kShortPayload:
      LogParsingError(name, kShortPayloadCode);
      break;
  }
}

void TFileInput::MoveFiles(const TStringList& names, bool again) {
  if (names.empty()) return;
  try {
    std::shared_ptr<const platform::TFolder> root = Data->Root();
    // A data folder made again without its archive folder gets it back.
    std::shared_ptr<const platform::TFolder> archive = Data->Open(TDataFolder::TPart::kArchive);
    for (const std::string& name : names) {
      if (root && archive && root->Rename(name, *archive, name, true)) continue;
      // The folder kept open may have been removed since: look again.
      Data->Refresh(TDataFolder::TPart::kArchive);
      archive = Data->Open(TDataFolder::TPart::kArchive);
      if (root && archive && root->Rename(name, *archive, name, true)) continue;
      if (!again)
        TLogger::Instance()->WriteLine(kUnableToMoveFile + name + "]", kUnableToMoveFileCode);
      if (!root || root->Remove(name)) continue;
      platform::TEntry entry = root->Look(name);
      if (entry.Kind == platform::TEntryKind::kMissing) continue;
      TStuck& stuck = Stuck[name];
      stuck.Entry = entry;
      stuck.File = {name, entry.Size, 0, entry.Volume, entry.Number};
      for (const TJournalFile& file : Batch)
        if (file.Name == name) stuck.File = file;
      if (!again)
        TLogger::Instance()->WriteLine(kUnableToArchive + name + "]", kUnableToArchiveCode);
    }
    StuckCount.store(Stuck.size(), std::memory_order_relaxed);
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kMoveFilesTag, e);
  }
}
