#include "exchange/file_output.h"

#include <exception>

#include "common/thread.h"
#include "exchange/messages.h"
#include "platform/files.h"
#include "settings/folders.h"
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
      if (!Owner.Waiting->Any()) continue;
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
  DataFolder = settings->DataFolder;
  WorkFolder = settings->InProgressFolder;

  // Records an earlier run could not publish are published first.
  Waiting = std::make_unique<TWaitingRecords>(WorkFolder, DataFolder);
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
}

void TFileOutput::WriteRecord(const std::string& channelName, TActionKind action,
                              const std::string& payload) {
  try {
    int fileNumber = 0, lineNumber = 0;
    NextNumbers(fileNumber, lineNumber);
    WriteFile(fileNumber, TCommand::Encode(lineNumber, channelName, action, payload));
    if (Waiting->Any()) RetryWaiting();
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

bool TFileOutput::RestoreWorkFolder() {
  // The host application may remove the data folder and create it again
  // without the service's own subfolder; the in-progress folder is made
  // again then, so that records are not lost until the next start.  A data
  // folder that is gone is not made again here.
  if (platform::DirectoryExists(WorkFolder) || !platform::DirectoryExists(DataFolder)) return false;
  try {
    return CreateFolderPath(WorkFolder);
  } catch (const std::exception&) {
    return false;
  }
}

void TFileOutput::WriteFile(int fileNumber, const std::string& text) {
  std::string name = OutputFileName(fileNumber);
  std::string workName = Waiting->WorkNameFor(fileNumber);
  bool written = false;
  {
    std::unique_ptr<platform::TAppendFile> file =
        platform::TAppendFile::Create(WorkFolder + workName);
    if (!file && RestoreWorkFolder()) file = platform::TAppendFile::Create(WorkFolder + workName);
    if (file) {
      // One write of the whole record and its line end.
      std::string data;
      data.reserve(text.size() + 2);
      data.append(text).append(kLineEnd);
      written = file->Append(data);
      // A record cut short (a full disk) is never published.
      if (!written) {
        file.reset();
        platform::RemoveFile(WorkFolder + workName);
      }
    }
  }
  if (!written) {
    TLogger::Instance()->WriteLine(kUnableToCreateFile + name + "]", kUnableToCreateFileCode);
    return;
  }
  // Never over an output file the host application has not taken yet: the
  // record then waits in the in-progress folder.
  if (platform::RenameFile(WorkFolder + workName, DataFolder + name, /*replace=*/false))
    Published.fetch_add(1, std::memory_order_relaxed);
  else
    Waiting->Add(fileNumber, workName);
}

uint64_t TFileOutput::PublishedCount() const {
  return Published.load(std::memory_order_relaxed) + Waiting->MovedCount();
}

size_t TFileOutput::WaitingCount() const { return Waiting->WaitingCount(); }

void TFileOutput::RetryWaiting() {
  int next;
  {
    TLock lock(Lock);
    next = FileNumber;
  }
  Waiting->Retry(next);
}
