#include "service/data_folder_lock.h"

#include "settings/data_folder.h"
#include "settings/log_codes.h"
#include "settings/logger.h"

namespace {

bool SameFile(const platform::TEntry& a, const platform::TEntry& b) {
  return a.Kind == platform::TEntryKind::kFile && a.Kind == b.Kind && a.Volume == b.Volume &&
         a.Number == b.Number;
}

}  // namespace

TDataFolderLock::TDataFolderLock(TDataFolder& data, std::string name)
    : Data(data), Name(std::move(name)) {}

TDataFolderLock::~TDataFolderLock() = default;

platform::TInstanceLock::TResult TDataFolderLock::Take() {
  using TResult = platform::TInstanceLock::TResult;
  TResult result = TResult::kFailed;
  Root = Data.Root();
  if (!Root) return result;
  FolderLock = platform::TInstanceLock::TakeFolder(*Root, result);
  if (!FolderLock) return result;
  std::shared_ptr<const platform::TFolder> config = Data.Open(TDataFolder::TPart::kConfig);
  return config ? TakeFile(*config) : TResult::kFailed;
}

platform::TInstanceLock::TResult TDataFolderLock::TakeFile(const platform::TFolder& config) {
  platform::TInstanceLock::TResult result = platform::TInstanceLock::TResult::kFailed;
  std::unique_ptr<platform::TInstanceLock> lock =
      platform::TInstanceLock::Take(config, Name, result);
  if (!lock) return result;
  FileLock = std::move(lock);
  FileEntry = config.Look(Name);
  return result;
}

void TDataFolderLock::Keep() {
  using TResult = platform::TInstanceLock::TResult;
  TResult result = TResult::kTaken;
  std::shared_ptr<const platform::TFolder> root = Data.Root();
  if (root && root != Root) {
    // The data folder was made anew (TDataFolder opened it again).
    std::unique_ptr<platform::TInstanceLock> lock =
        platform::TInstanceLock::TakeFolder(*root, result);
    if (lock) {
      FolderLock = std::move(lock);
      Root = root;
    }
  }
  std::shared_ptr<const platform::TFolder> config =
      result == TResult::kTaken ? Data.Open(TDataFolder::TPart::kConfig) : nullptr;
  if (config && !SameFile(config->Look(Name), FileEntry)) {
    // Config/ or the lock file went away: the kept lock holds a file nobody
    // can find any more.
    FileLock.reset();
    result = TakeFile(*config);
  }
  // A Config/ that cannot be used is logged by the data folder; the lock on
  // the data folder itself holds meanwhile.
  if (result == TResult::kTaken) {
    FailureLogged = false;
  } else if (!FailureLogged) {
    FailureLogged = true;
    TLogger::Instance()->WriteLine(kLockFailed + Data.Path() + "]", kLockFailedCode);
  }
}
