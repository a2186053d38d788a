#include "exchange/file_input.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include "common/exception.h"
#include "common/text.h"
#include "exchange/record_cutter.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "settings/folders.h"
#include "settings/logger.h"
#include "settings/settings.h"

namespace {

// Input files are out*.txt in the data folder.
constexpr char kInputPrefix[] = "out";
constexpr char kInputSuffix[] = ".txt";
constexpr short kMoveErrorCode = 200;
constexpr short kShortPayloadCode = 206;
constexpr short kNoMemoryCode = 207;
constexpr short kShortHeaderCode = 208;
// Listings of the folder in one pass at most, waiting for two that agree.
constexpr int kMaxListings = 8;
constexpr char kScanTag[] = "TFileInput::Scan";
constexpr char kParseTag[] = "TFileInput::Parse";
constexpr char kParseFileTag[] = "TFileInput::ParseFile";
constexpr char kMoveFilesTag[] = "TFileInput::MoveFiles";

// The input files in `folder`, as one consistent listing.  A listing is no
// snapshot: a file renamed into the folder while it is being read may be
// left out while a later one is in, and the later file would then be routed
// a pass before the earlier one.  So the folder is listed again until two
// listings agree: every file that was there before the first of them ended
// is then in it.  While files keep coming too fast for that, none are taken
// in this pass.
TStringList ListInputFiles(const std::string& folder, platform::TFolderWatch& watch) {
  auto list = [&folder] {
    bool ok = false;
    TStringList names = platform::ListFiles(folder, kInputPrefix, kInputSuffix, &ok);
    std::sort(names.begin(), names.end());
    return names;
  };
  // A listing during which no input file appeared holds every file that was
  // there before it began; only a listing that files came in during can miss
  // an earlier one while holding a later one.  Where the watch cannot tell,
  // the folder is listed until two listings agree.
  uint64_t before = 0, after = 0;
  bool counted = watch.CountChanges(before);
  TStringList names = list();
  if (counted && watch.CountChanges(after) && after == before) return names;
  for (int i = 0; i < kMaxListings && !names.empty(); ++i) {
    TStringList again = list();
    if (again == names) return names;
    names = std::move(again);
  }
  return names.empty() ? names : TStringList();
}

void LogParsingError(const std::string& name, short code) {
  TLogger::Instance()->WriteLine("File parsing error [" + name + "]", code);
}

}  // namespace

TFileInput::TFileInput(TRouter* router)
    : Channels(router),
      DataFolder(TSettings::Instance()->DataFolder),
      ArchiveFolder(TSettings::Instance()->ArchiveFolder),
      Watch(platform::TFolderWatch::Create(DataFolder, kInputPrefix, kInputSuffix)) {}

TFileInput::~TFileInput() {
  Terminate();
  WaitFor();
}

void TFileInput::Execute() {
  while (!Terminated()) {
    Poll();
    // Four looks a second, and one at once whenever a file appears.
    Watch->Wait(kPollInterval);
  }
}

void TFileInput::OnWake() { Watch->Wake(); }

void TFileInput::Poll() {
  TStringList names, read;
  Scan(names);
  ForgetGoneFiles();
  if (names.empty()) return;
  Parse(names, read);
  MoveFiles(read);
}

void TFileInput::ForgetGoneFiles() {
  std::erase_if(Unreadable,
                [this](const std::string& name) { return !platform::FileExists(DataFolder + name); });
}

void TFileInput::Scan(TStringList& names) {
  try {
    names = ListInputFiles(DataFolder, *Watch);
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kScanTag, e);
  }
}

void TFileInput::CountRead(size_t files, size_t records) {
  FileCount.fetch_add(files, std::memory_order_relaxed);
  RecordCount.fetch_add(records, std::memory_order_relaxed);
}

void TFileInput::Parse(TStringList& names, TStringList& read) {
  TStringList batch;
  try {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return platform::CompareNames(a, b) < 0;
    });
    for (const std::string& name : names)
      if (ParseFile(name, batch) == TReadResult::kRead) read.push_back(name);
    CountRead(read.size(), batch.size());
    if (!batch.empty()) Channels->Route(batch);
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kParseTag, e);
  }
}

TFileInput::TReadResult TFileInput::ParseFile(const std::string& name, TStringList& batch) {
  std::string data, error;
  try {
    switch (platform::ReadWholeFile(DataFolder + name, data, &error)) {
      case platform::ReadStatus::kOk:
        break;
      case platform::ReadStatus::kBusy:     // its writer has not finished it
      case platform::ReadStatus::kMissing:  // taken away since the scan
        return TReadResult::kNotReadYet;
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
  ParseData(name, data, batch);
  return TReadResult::kRead;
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

void TFileInput::MoveFiles(const TStringList& names) {
  try {
    for (const std::string& name : names) {
      if (platform::RenameFile(DataFolder + name, ArchiveFolder + name, true)) continue;
      // A data folder made again without its archive folder gets it back.
      if (!platform::DirectoryExists(ArchiveFolder) && CreateFolderPath(ArchiveFolder) &&
          platform::RenameFile(DataFolder + name, ArchiveFolder + name, true))
        continue;
      TLogger::Instance()->WriteLine("Unable to move file [" + name + "]", kMoveErrorCode);
      platform::RemoveFile(DataFolder + name);
    }
  } catch (const std::exception& e) {
    TLogger::Instance()->WriteException(kMoveFilesTag, e);
  }
}
