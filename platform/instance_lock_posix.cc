#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io_posix.h"
#include "platform/folder.h"

namespace platform {

namespace {

// flock belongs to the open file: another process, or another open of the
// file in this one, is refused while it is held.
class TFlockLock : public TInstanceLock {
 public:
  explicit TFlockLock(int fd) : Fd(fd) {}

 private:
  ScopedFd Fd;
};

}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::Take(const TFolder& folder, const std::string& name,
                                                   TResult& result) {
  result = TResult::kFailed;
  // O_NOFOLLOW: a link at the name is refused, never followed to create or
  // open a file elsewhere.
  ScopedFd fd(::openat(FolderDescriptor(folder), name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) result = TResult::kHeldElsewhere;
    return nullptr;
  }
  result = TResult::kTaken;
  return std::make_unique<TFlockLock>(fd.release());
}

}  // namespace platform
