/*
 * Keeps the list of record files that wait in the in-progress folder and moves them to the root
 * folder under their output names, from the front of the list. Adopt rebuilds the list from files
 * found on disk, Add puts a record at its end, and MoveOldest works until the list is empty or a
 * file stays behind. Names holds the work names of the listed records, so that WorkNameFor does
 * not give one out twice.
 */
#include "exchange/waiting_records.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/text.h"
#include "exchange/command.h"
#include "exchange/record_format.h"
#include "platform/folder.h"
#include "settings/data_folder.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

bool AllDigits(std::string_view text) {
  // Empty text is refused, so "in000001-.txt" is no work name.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Reads "in%.6d.txt" and "in%.6d-%d.txt" (an extra name); false for any
// other name.
bool ParseWorkName(const std::string& name, int& fileNumber, int& copy) {
  std::string_view text(name);
  // 12 is the length of "in000001.txt". Testing it first keeps the substr positions in range and
  // text.size() - 12 from wrapping.
  if (text.size() < 12 || text.substr(0, 2) != "in" || !AllDigits(text.substr(2, 6)) ||
      text.substr(text.size() - 4) != ".txt")
    return false;
  fileNumber = std::stoi(std::string(text.substr(2, 6)));
  std::string_view rest = text.substr(8, text.size() - 12);
  copy = 0;
  if (!rest.empty()) {
    // At most five digits may follow the dash, which keeps std::stoi within int.
    if (rest[0] != '-' || rest.size() > 6 || !AllDigits(rest.substr(1))) return false;
    copy = std::stoi(std::string(rest.substr(1)));
  }
  return fileNumber >= 1 && fileNumber <= record::kLargestFileNumber;
}

// True when `data` holds one whole record and its line end, as written;
// `channel` is then its channel.
bool IsCompleteRecord(const std::string& data, std::string& channel) {
  if (data.size() < record::kHeaderSize + 2 || data.compare(data.size() - 2, 2, kLineEnd) != 0)
    return false;
  TCommand command;
  std::string error;
  if (!command.Decode(data.substr(0, data.size() - 2), error)) return false;
  channel = command.ChannelName;
  // A payload length of 5 needs exactly 100 + 5 + 2 = 107 bytes. A negative length is ruled out
  // before the cast would make it huge.
  return command.PayloadLength >= 0 &&
         data.size() == record::kHeaderSize + static_cast<size_t>(command.PayloadLength) + 2;
}

}  // namespace

std::string OutputFileName(int fileNumber) { return Format("in%.6d.txt", fileNumber); }

TWaitingRecords::TWaitingRecords(TDataFolder* data, uint64_t readLimit)
    : Data(data), ReadLimit(readLimit) {}

void TWaitingRecords::Adopt(int nextFileNumber) {
  struct TFound {
    int Age;
    int Copy;
    TRecord Record;
  };
  std::vector<TFound> found;
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  std::shared_ptr<const platform::TFolder> work = Data->Open(TDataFolder::TPart::kInProgress);
  if (!root || !work) return;
  // Files still being made when the last run ended answer nothing yet: the
  // journal still holds their commands open.
  for (const std::string& name : platform::ListFiles(*work, "in", ".part", nullptr))
    work->Remove(name);
  for (const std::string& name : platform::ListFiles(*work, "in", ".txt", nullptr)) {
    int fileNumber = 0, copy = 0;
    if (!ParseWorkName(name, fileNumber, copy) || Names.count(name) != 0) continue;
    std::string data, published, channel;
    if (work->Read(name, ReadLimit, data, nullptr, nullptr) != platform::ReadStatus::kOk ||
        !IsCompleteRecord(data, channel))
      continue;
    // The same bytes already stand under the output name, so the work copy is removed instead of
    // being listed to move again.
    if (root->Read(OutputFileName(fileNumber), ReadLimit, published, nullptr, nullptr) ==
            platform::ReadStatus::kOk &&
        published == data) {
      work->Remove(name);
      continue;
    }
    // Counts how many numbers back from the latest one the file is, across the wrap. With
    // nextFileNumber 3, file 2 has age 0, file 1 has age 1 and file 999999 has age 2; file 3
    // itself comes out oldest, at 999998.
    int age = (nextFileNumber - fileNumber + record::kLargestFileNumber - 1) %
              record::kLargestFileNumber;
    found.push_back({age, copy, {fileNumber, name, channel}});
  }
  // The greatest age goes first, since MoveOldest takes from the front; files of one number go by
  // rising copy.
  std::stable_sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) {
    return a.Age != b.Age ? a.Age > b.Age : a.Copy < b.Copy;
  });
  for (TFound& f : found) Add(std::move(f.Record));
}

std::string TWaitingRecords::WorkNameFor(const platform::TFolder& work, int fileNumber) const {
  std::string name = OutputFileName(fileNumber);
  if (Names.count(name) == 0) return name;
  // The numbering came round to a record that still waits.
  for (int copy = 1;; ++copy) {
    std::string extra = Format("in%.6d-%d.txt", fileNumber, copy);
    // The folder is asked too, because Adopt leaves files it cannot use in place without entering
    // them in Names.
    if (Names.count(extra) == 0 && work.Look(extra).Kind == platform::TEntryKind::kMissing)
      return extra;
  }
}

void TWaitingRecords::Add(TRecord record) {
  // The name is entered before the record is moved into List.
  Names.insert(record.WorkName);
  List.push_back(std::move(record));
  Changed();
}

size_t TWaitingRecords::MoveOldest(bool writeThrough, platform::TMoveResult& stopped) {
  size_t moved = 0;
  stopped = platform::TMoveResult::kMoved;
  if (List.empty()) return 0;
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  std::shared_ptr<const platform::TFolder> work = Data->Open(TDataFolder::TPart::kInProgress);
  if (!root || !work) {
    stopped = platform::TMoveResult::kFailed;
    return 0;
  }
  while (!List.empty()) {
    // Refers into List, so the name must be erased from Names before pop_front destroys the
    // record.
    const TRecord& oldest = List.front();
    Moves.fetch_add(1, std::memory_order_relaxed);
    platform::TMoveResult result =
        work->Move(oldest.WorkName, *root, OutputFileName(oldest.FileNumber), writeThrough);
    if (result == platform::TMoveResult::kMoved) {
      ++moved;
    } else if (work->Look(oldest.WorkName).Kind != platform::TEntryKind::kMissing) {
      // The file is still there and could not be moved. Stopping here keeps later records from
      // overtaking it. A file that has vanished is taken off the list instead, without counting as
      // moved.
      stopped = result;
      break;
    }
    // Moved, or somebody removed it from the in-progress folder: nothing
    // left to move.
    Names.erase(oldest.WorkName);
    List.pop_front();
  }
  // The in-progress folder kept open may have gone meanwhile.
  if (stopped == platform::TMoveResult::kFailed) Data->Refresh(TDataFolder::TPart::kInProgress);
  Changed();
  return moved;
}
