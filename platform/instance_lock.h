#pragma once

#include <memory>
#include <string>

namespace platform {

// A lock on a file that one process holds for as long as it runs: a second
// process asking for the same file is refused.  The system lets go of it
// when the process ends, however it ends.
class TInstanceLock {
 public:
  enum class TResult { kTaken, kHeldElsewhere, kFailed };

  virtual ~TInstanceLock() = default;

  // Takes the lock on `path`, making the file when it is missing.  Answers
  // the lock, or null with the reason in `result`.
  static std::unique_ptr<TInstanceLock> Take(const std::string& path, TResult& result);
};

}  // namespace platform
