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

std::unique_ptr<TInstanceLock> TInstanceLock::TakeFolder(const TFolder& folder,
                                                         TResult& result) {
  result = TResult::kFailed;
  // An open of its own: flock belongs to the open file, so the folder's own
  // descriptor, which others in this process share, is left alone.
  ScopedFd fd(::openat(FolderDescriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return nullptr;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) result = TResult::kHeldElsewhere;
    return nullptr;
  }
  result = TResult::kTaken;
  return std::make_unique<TFlockLock>(fd.release());
}

TInstanceLock::TResult TInstanceLock::Probe(const std::string& path) {
  // Read access is enough for flock, so somebody who may not write the
  // service's files can look too.  A shared lock conflicts with the holder's
  // exclusive one and with nothing else: two lookers never refuse each
  // other.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TResult::kTaken : TResult::kFailed;
  TResult result = TResult::kTaken;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
    result = errno == EWOULDBLOCK ? TResult::kHeldElsewhere : TResult::kFailed;
  // Closing lets the shared lock go.
  ::close(fd);
  return result;
}

}  // namespace platform
