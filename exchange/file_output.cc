#include "exchange/file_output.h"

#include <exception>

#include "common/thread.h"
#include "exchange/messages.h"
#include "platform/folder.h"
#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"
#include "settings/settings.h"
#include "exchange/record_format.h"

namespace {

constexpr char kLineEnd[] = "\r\n";
// How often waiting records are tried again when no record comes.
constexpr unsigned kRetryInterval = 250;

}  // namespace

// Tries the waiting records again every kRetryInterval ms, so that a record
// whose name is taken appears soon after the host application frees the
// name, even when no further record is written.
class TFileOutput::TRetryThread : public TThread {
 public:
  explicit TRetryThread(TFileOutput& owner) : Owner(owner) {}

 protected:
  void Execute() override {
    while (!Terminated()) {
      WaitForWork(kRetryInterval);
      if (Terminated()) break;
      if (!Owner.Waiting->Any() && Owner.HeldCount.load() == 0) continue;
      try {
        Owner.RetryWaiting();
      } catch (const std::exception&) {
        // The writer never throws; what failed here is tried again or lost, never raised.
      }
    }
  }

 private:
  TFileOutput& Owner;
};

TFileOutput::TFileOutput() {
  TSettings* settings = TSettings::Instance();
  int fileNumber = -1, lineNumber = -1;
  try {
    settings->ReadSerialNumbers(fileNumber, lineNumber);
  } catch (const std::exception&) {
    fileNumber = lineNumber = -1;
  }
  {
    TLock lock(Lock);
    FileNumber = fileNumber < 1 || fileNumber > record::kLargestFileNumber ? 1 : fileNumber;
    LineNumber = lineNumber < 1 || lineNumber > record::kLargestRecordNumber ? 1 : lineNumber;
  }
  Data = settings->Data();

  // Records an earlier run could not publish are published first.
  Waiting = std::make_unique<TWaitingRecords>(Data, settings->MaxInputFileSize);
  try {
    Waiting->Adopt();
    RetryWaiting();
  } catch (const std::exception&) {
    // The writer never throws; what failed here is tried again or lost, never raised.
  }
  Retrier = std::make_unique<TRetryThread>(*this);
  Retrier->Resume();
}

TFileOutput::~TFileOutput() {
  Retrier->Terminate();
  Retrier->WaitFor();
  WriteHeld();
  TLock lock(HeldLock);
  for (const THeld& held : Held) LogNotCreated(held.FileNumber);
}

void TFileOutput::WriteRecord(const std::string& channelName, TActionKind action,
                              const std::string& payload) {
  try {
    int fileNumber = 0, lineNumber = 0;
    NextNumbers(fileNumber, lineNumber);
    WriteFile(fileNumber, TCommand::Encode(lineNumber, channelName, action, payload));
    if (Waiting->Any() || HeldCount.load() != 0) RetryWaiting();
  } catch (...) {
    // The writer never throws; a file it could not write is logged by
    // WriteFile, anything else is lost here rather than raised.
  }
}

void TFileOutput::WriteRecord(TActionKind action, const std::string& payload) {
  WriteRecord(std::string(), action, payload);
}

void TFileOutput::NextNumbers(int& fileNumber, int& lineNumber) {
  TLock lock(Lock);
  fileNumber = FileNumber;
  lineNumber = LineNumber;
  if (++FileNumber > record::kLargestFileNumber) FileNumber = 1;
  if (++LineNumber > record::kLargestRecordNumber) LineNumber = 1;
  try {
    TSettings::Instance()->WriteSerialNumbers(FileNumber, LineNumber);
  } catch (const std::exception&) {
    // The writer never throws; what failed here is tried again or lost, never raised.
  }
}

void TFileOutput::LogNotCreated(int fileNumber) {
  TLogger::Instance()->WriteLine(kUnableToCreateFile + OutputFileName(fileNumber) + "]",
                                 kUnableToCreateFileCode);
}

void TFileOutput::WriteFile(int fileNumber, const std::string& text) {
  // A missing in-progress folder is made again (the host application may
  // remove the data folder and make it again without it); a data folder
  // that is gone is not.
  std::shared_ptr<const platform::TFolder> work, root;
  std::string workName;
  std::unique_ptr<platform::TAppendFile> file;
  // A second try where the folder kept open may have been removed since.
  for (int attempt = 0; attempt < 2 && !file; ++attempt) {
    if (attempt > 0) Data->Refresh(TDataFolder::TPart::kInProgress);
    work = Data->Open(TDataFolder::TPart::kInProgress);
    root = Data->Root();
    if (!work || !root) {
      // The data folder is there, its in-progress folder is not usable:
      // the record waits for it.
      if (!root || !Hold(fileNumber, text)) LogNotCreated(fileNumber);
      return;
    }
    workName = Waiting->WorkNameFor(*work, fileNumber);
    file = work->Create(workName, platform::TAccess::kShared);
  }
  bool written = false;
  if (file) {
    // One write of the whole record and its line end.
    std::string data;
    data.reserve(text.size() + 2);
    data.append(text).append(kLineEnd);
    written = file->Append(data);
    file.reset();
    // A record cut short (a full disk) is never published.
    if (!written) work->Remove(workName);
  }
  if (!written) {
    LogNotCreated(fileNumber);
    return;
  }
  // Never over an output file the host application has not taken yet: the
  // record then waits in the in-progress folder.
  if (work->Rename(workName, *root, OutputFileName(fileNumber), /*replace=*/false))
    Published.fetch_add(1, std::memory_order_relaxed);
  else
    Waiting->Add(fileNumber, workName);
}

bool TFileOutput::Hold(int fileNumber, const std::string& text) {
  TLock lock(HeldLock);
  if (Held.size() >= kMaxHeld) return false;
  Held.push_back({fileNumber, text});
  HeldCount.store(Held.size());
  return true;
}

void TFileOutput::WriteHeld() {
  if (HeldCount.load() == 0 || !Data->Open(TDataFolder::TPart::kInProgress, false)) return;
  std::deque<THeld> held;
  {
    TLock lock(HeldLock);
    held.swap(Held);
    HeldCount.store(0);
  }
  // Oldest first; one that still cannot be written is held again.
  for (const THeld& record : held) WriteFile(record.FileNumber, record.Text);
}

uint64_t TFileOutput::PublishedCount() const {
  return Published.load(std::memory_order_relaxed) + Waiting->MovedCount();
}

size_t TFileOutput::WaitingCount() const { return Waiting->WaitingCount() + HeldCount.load(); }

void TFileOutput::RetryWaiting() {
  WriteHeld();
  int next;
  {
    TLock lock(Lock);
    next = FileNumber;
  }
  Waiting->Retry(next);
}
