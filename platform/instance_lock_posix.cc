#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// flock belongs to the open file: another process, or another open of the
// file in this one, is refused while it is held.
class TFlockLock : public TInstanceLock {
 public:
  explicit TFlockLock(int fd) : Fd(fd) {}
  ~TFlockLock() override { ::close(Fd); }

 private:
  int Fd;
};

}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::Take(const std::string& path, TResult& result) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    result = TResult::kFailed;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? TResult::kHeldElsewhere : TResult::kFailed;
    ::close(fd);
    return nullptr;
  }
  result = TResult::kTaken;
  return std::make_unique<TFlockLock>(fd);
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
