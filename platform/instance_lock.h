#pragma once

#include <memory>
#include <string>

namespace platform {

class TFolder;

// A lock on a file that one process holds for as long as it runs: a second
// process asking for the same file is refused.  The system lets go of it
// when the process ends, however it ends.
class TInstanceLock {
 public:
  enum class TResult { kTaken, kHeldElsewhere, kFailed };

  virtual ~TInstanceLock() = default;

  // Takes the lock on the file `name` in `folder`, making it (with access
  // for this process's user alone) when it is missing.  A link or anything
  // but a plain file there is refused (kFailed).  Answers the lock, or null
  // with the reason in `result`.
  static std::unique_ptr<TInstanceLock> Take(const TFolder& folder, const std::string& name,
                                             TResult& result);

  // Takes the lock on `folder` itself, which cannot be removed while
  // anything is in it (on Windows nothing is taken: a lock file held open
  // there keeps its folders from being removed already; the answer is a lock
  // all the same).
  static std::unique_ptr<TInstanceLock> TakeFolder(const TFolder& folder, TResult& result);

  // Whether a process holds the lock on `path`, without making the file and
  // without holding the lock beyond the look itself: kHeldElsewhere when it
  // is held, kTaken when it is free (a missing file is free), kFailed when
  // the file cannot be looked at.  A process that tries to take the lock in
  // the very moment of the look may be refused (see Take).
  static TResult Probe(const std::string& path);
};

}  // namespace platform
