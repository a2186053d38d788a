/*
 * Creates files whose bytes can be forced to disk and moves a finished file to a name that must be
 * free. A caller writes through the object from Create and syncs it, then moves the file and syncs
 * the folder, so that the new name lasts as well as the bytes. Failures come back as false, null
 * or a TMoveResult.
 */
#include "platform/durable.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

class PosixNewFile : public TNewFile {
 public:
  explicit PosixNewFile(int fd) : fd_(fd) {}
  ~PosixNewFile() override { ::close(fd_); }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  bool Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      // A signal may interrupt the call before any byte is written, so the same bytes are tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // write may take less than it was given: after 4096 of 10000 bytes the loop goes on with
      // 5904.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool Sync() override { return ::fdatasync(fd_) == 0; }

 private:
  int fd_;
};

// fsync of whatever `path` names, opened with `flags`.
bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::unique_ptr<TNewFile> TNewFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixNewFile>(fd);
}

bool SyncFile(const std::string& path) { return SyncPath(path, O_RDONLY); }

bool SyncFolder(const std::string& folder) { return SyncPath(folder, O_RDONLY | O_DIRECTORY); }

TMoveResult MoveToFreeName(const std::string& from, const std::string& to, bool /*writeThrough*/) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return TMoveResult::kMoved;
  if (errno == EINVAL || errno == ENOSYS) {
    // No atomic rename without replace here: a link fails the same way when
    // the name is taken.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return TMoveResult::kMoved;
    }
  }
  // errno comes from whichever call failed last, the rename or the link, so a taken name gives
  // kTaken either way.
  return errno == EEXIST ? TMoveResult::kTaken : TMoveResult::kFailed;
}

}  // namespace platform
