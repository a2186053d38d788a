#include "exchange/waiting_records.h"

#include <algorithm>

#include "common/text.h"
#include "exchange/command.h"
#include "exchange/messages.h"
#include "exchange/record_format.h"
#include "platform/folder.h"
#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// Reads "in%.6d.txt" and "in%.6d-%d.txt" (an extra name); false for any
// other name.
bool ParseWorkName(const std::string& name, int& fileNumber, int& copy) {
  std::string_view text(name);
  if (text.size() < 12 || text.substr(0, 2) != "in" || !AllDigits(text.substr(2, 6)) ||
      text.substr(text.size() - 4) != ".txt")
    return false;
  fileNumber = std::stoi(std::string(text.substr(2, 6)));
  std::string_view rest = text.substr(8, text.size() - 12);
  copy = 0;
  if (!rest.empty()) {
    if (rest[0] != '-' || rest.size() > 6 || !AllDigits(rest.substr(1))) return false;
    copy = std::stoi(std::string(rest.substr(1)));
  }
  return fileNumber >= 1 && fileNumber <= record::kLargestFileNumber;
}

// True when `data` holds one whole record and its line end, as written.
bool IsCompleteRecord(const std::string& data) {
  if (data.size() < record::kHeaderSize + 2 || data.compare(data.size() - 2, 2, kLineEnd) != 0)
    return false;
  TCommand command;
  std::string error;
  if (!command.Decode(data.substr(0, data.size() - 2), error)) return false;
  return command.PayloadLength >= 0 &&
         data.size() == record::kHeaderSize + static_cast<size_t>(command.PayloadLength) + 2;
}

void LogMoveFailure(int fileNumber) {
  TLogger::Instance()->WriteLine(kUnableToMoveFile + OutputFileName(fileNumber) + "]",
                                 kUnableToMoveFileCode);
}

}  // namespace

std::string OutputFileName(int fileNumber) { return Format("in%.6d.txt", fileNumber); }

TWaitingRecords::TWaitingRecords(TDataFolder* data, uint64_t readLimit)
    : Data(data), ReadLimit(readLimit) {}

void TWaitingRecords::Adopt() {
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  std::shared_ptr<const platform::TFolder> work = Data->Open(TDataFolder::TPart::kInProgress);
  if (!root || !work) return;
  std::vector<std::string> names = platform::ListFiles(*work, "in", ".txt", nullptr);
  TLock lock(ListLock);
  for (const std::string& name : names) {
    int fileNumber = 0, copy = 0;
    if (!ParseWorkName(name, fileNumber, copy) || IsWaiting(name)) continue;
    std::string data, published;
    if (work->Read(name, ReadLimit, data, nullptr, nullptr) != platform::ReadStatus::kOk ||
        !IsCompleteRecord(data))
      continue;
    if (root->Read(OutputFileName(fileNumber), ReadLimit, published, nullptr, nullptr) ==
            platform::ReadStatus::kOk &&
        published == data) {
      work->Remove(name);
      continue;
    }
    List.push_back({fileNumber, copy, name, false});
  }
  Changed();
}

bool TWaitingRecords::IsWaiting(const std::string& workName) const {
  return std::any_of(List.begin(), List.end(),
                     [&](const TWaiting& w) { return w.WorkName == workName; });
}

void TWaitingRecords::Changed() { Count.store(List.size(), std::memory_order_release); }

std::string TWaitingRecords::WorkNameFor(const platform::TFolder& work, int fileNumber) {
  std::string name = OutputFileName(fileNumber);
  if (!Any()) return name;
  TLock lock(ListLock);
  if (!IsWaiting(name)) return name;
  // The numbering came round to a record that still waits.
  for (int copy = 1;; ++copy) {
    std::string extra = Format("in%.6d-%d.txt", fileNumber, copy);
    if (!IsWaiting(extra) && work.Look(extra).Kind == platform::TEntryKind::kMissing) return extra;
  }
}

void TWaitingRecords::Add(int fileNumber, const std::string& workName) {
  LogMoveFailure(fileNumber);
  int parsedNumber = 0, copy = 0;
  ParseWorkName(workName, parsedNumber, copy);
  TLock lock(ListLock);
  List.push_back({fileNumber, copy, workName, true});
  Changed();
}

void TWaitingRecords::Retry(int nextFileNumber) {
  TLock lock(ListLock);
  if (List.empty()) return;
  std::shared_ptr<const platform::TFolder> root = Data->Root();
  // While the in-progress folder cannot be used, they wait on.
  std::shared_ptr<const platform::TFolder> work = Data->Open(TDataFolder::TPart::kInProgress);
  if (!root || !work) return;
  auto age = [nextFileNumber](const TWaiting& w) {
    return (nextFileNumber - w.FileNumber + record::kLargestFileNumber - 1) % record::kLargestFileNumber;
  };
  std::stable_sort(List.begin(), List.end(), [&](const TWaiting& a, const TWaiting& b) {
    if (age(a) != age(b)) return age(a) > age(b);
    return a.Copy < b.Copy;
  });
  std::vector<TWaiting> still;
  for (TWaiting& w : List) {
    if (work->Rename(w.WorkName, *root, OutputFileName(w.FileNumber), false)) {
      Moved.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // Somebody removed it from the in-progress folder: nothing left to move.
    if (work->Look(w.WorkName).Kind == platform::TEntryKind::kMissing) continue;
    if (!w.Logged) {
      LogMoveFailure(w.FileNumber);
      w.Logged = true;
    }
    still.push_back(std::move(w));
  }
  List = std::move(still);
  Changed();
}
