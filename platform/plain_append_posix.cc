/*
 * Opens a file for appending in up to two tries and hands the descriptor to an object that closes
 * it when destroyed. The first try keeps a regular file with a single name; a link, a FIFO or a
 * file with further names is unlinked, and a second, exclusive open makes a new one. Other errors
 * end the call with the system's text.
 */
#include "platform/plain_append.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace platform {

namespace {

class PlainAppendFile : public TAppendFile {
 public:
  explicit PlainAppendFile(int fd) : fd_(fd) {}
  ~PlainAppendFile() override { ::close(fd_); }
  PlainAppendFile(const PlainAppendFile&) = delete;
  PlainAppendFile& operator=(const PlainAppendFile&) = delete;

  // write may take only part: of 10 bytes with 4 taken, the loop goes on with the other 6. After
  // false, some of the data may already be in the file.
  bool Append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }
  bool RestrictToOwner() override { return ::fchmod(fd_, 0600) == 0; }
  bool Sync() override { return ::fdatasync(fd_) == 0; }

 private:
  int fd_;
};

constexpr mode_t kMode = 0640;

}  // namespace

std::unique_ptr<TAppendFile> OpenPlainAppend(const std::string& path, uint64_t& size,
                                             std::string& error) {
  size = 0;
  // Without waiting: a FIFO under the name must not hold the writer.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  kMode);
  if (fd >= 0) {
    struct stat info;
    // A hard link is a regular file too; only a name count above 1 gives it away.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      size = static_cast<uint64_t>(info.st_size);
      return std::make_unique<PlainAppendFile>(fd);
    }
    ::close(fd);
  } else if (errno != ELOOP && errno != ENXIO && errno != EMLINK) {
    // ELOOP (Linux) or EMLINK (some BSDs): a link; ENXIO: a FIFO nobody reads.
    error = LastSystemErrorText();
    return nullptr;
  }
  // Something other than a plain file of its own stands there: it goes.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = LastSystemErrorText();
    return nullptr;
  }
  // O_EXCL fails if anything took the name since the unlink, so `size` is rightly still 0.
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMode);
  if (fd < 0) {
    error = LastSystemErrorText();
    return nullptr;
  }
  return std::make_unique<PlainAppendFile>(fd);
}

}  // namespace platform
