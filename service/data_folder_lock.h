#pragma once

#include <memory>
#include <string>

#include "platform/folder.h"
#include "platform/instance_lock.h"

class TDataFolder;

// One service per data folder.  Held on the data folder itself, which
// cannot be removed from under it while the service's folders are in it,
// and on the lock file in Config/, which pavokctl looks at
// (TInstanceLock::Probe).  Config/ may be removed while the service runs:
// Keep then makes it and the lock file again and takes the lock anew.
//
// Threads: the service thread only.
class TDataFolderLock {
 public:
  // `name` is the lock file's name in Config/.
  TDataFolderLock(TDataFolder& data, std::string name);
  ~TDataFolderLock();

  // Takes both locks: kTaken, kHeldElsewhere (another service runs on the
  // folder) or kFailed (Config/ or the lock file cannot be made or opened).
  platform::TInstanceLock::TResult Take();
  // Takes the lock file again when it is gone or replaced, and the folder
  // lock when the data folder itself was made anew; a failure is logged
  // once (code 232) and tried again at the next call.
  void Keep();

 private:
  platform::TInstanceLock::TResult TakeFile(const platform::TFolder& config);

  TDataFolder& Data;
  const std::string Name;
  std::shared_ptr<const platform::TFolder> Root;
  std::unique_ptr<platform::TInstanceLock> FolderLock;
  std::unique_ptr<platform::TInstanceLock> FileLock;
  platform::TEntry FileEntry;
  bool FailureLogged = false;
};
