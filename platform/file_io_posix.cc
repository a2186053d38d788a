#include "platform/file_io_posix.h"

#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/text.h"

namespace platform {

namespace {

// While a read lease is held, somebody who opens the file for writing waits
// until the lease goes (the file is closed), and the kernel tells the holder
// with SIGIO, whose default action ends the process.  Files are read whole
// and closed at once, which is all the writer needs, so the notice is
// ignored.  A handler that somebody else installed is left in place.
void IgnoreLeaseBreakNotice() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current;
    if (::sigaction(SIGIO, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL)
      ::signal(SIGIO, SIG_IGN);
  });
}

class PosixAppendFile : public TAppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  bool Append(std::string_view data) override { return WriteAll(fd_.get(), data); }
  bool Truncate(uint64_t size) override {
    return ::ftruncate(fd_.get(), static_cast<off_t>(size)) == 0;
  }
  bool RestrictToOwner() override { return ::fchmod(fd_.get(), 0600) == 0; }
  bool Sync() override { return ::fdatasync(fd_.get()) == 0; }

 private:
  ScopedFd fd_;
};

}  // namespace

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

ReadStatus ReadOpenFile(int fd, const std::string& name, uint64_t limit, std::string& data,
                        std::string* error) {
  data.clear();
  // A file that somebody still holds open for writing is not read yet: the
  // kernel grants a read lease only while nobody has the file open for
  // writing, and while the lease is held nobody can open it for writing.
  // Where leases are not available (another owner, a file system without
  // them) the file is read as it is.
  // The lease goes when the file is closed.
  IgnoreLeaseBreakNotice();
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN) {
    if (error) *error = Format("File \"%s\" is open for writing", name.c_str());
    return ReadStatus::kBusy;
  }
  // Never more than limit + 1 bytes: the one beyond tells a file that grew
  // past the limit since it was looked at.
  char buffer[65536];
  for (;;) {
    uint64_t room = limit - std::min<uint64_t>(limit, data.size()) + 1;
    size_t asked = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, room));
    ssize_t n = ::read(fd, buffer, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = Format("Read error on \"%s\". %s", name.c_str(), std::strerror(errno));
      return ReadStatus::kFailed;
    }
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > limit) {
      data.clear();
      return ReadStatus::kTooLarge;
    }
    // A plain file gives less than asked for only at its end; asking again
    // would only confirm it.
    if (static_cast<size_t>(n) < asked) break;
  }
  return ReadStatus::kOk;
}

std::unique_ptr<TAppendFile> AppendFileOn(int fd) { return std::make_unique<PosixAppendFile>(fd); }

bool RenameAt(int fromFd, const std::string& from, int toFd, const std::string& to, bool replace) {
  if (replace) return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0;
  if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without an atomic no-replace rename: link + unlink never
  // replaces either, since link fails with EEXIST when `to` exists.
  if (::linkat(fromFd, from.c_str(), toFd, to.c_str(), 0) != 0) return false;
  ::unlinkat(fromFd, from.c_str(), 0);
  return true;
}

namespace {

class PosixFolderListing : public TFolderListing {
 public:
  PosixFolderListing(DIR* dir, std::string prefix, std::string suffix)
      : dir_(dir), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  ~PosixFolderListing() override { Close(); }
  PosixFolderListing(const PosixFolderListing&) = delete;
  PosixFolderListing& operator=(const PosixFolderListing&) = delete;

  bool Next(size_t entries, std::vector<std::string>& names) override {
    for (size_t i = 0; dir_ && i < entries; ++i) {
      struct dirent* entry = ::readdir(dir_);
      if (!entry) {
        Close();
        break;
      }
      std::string_view name = entry->d_name;
      if (name[0] == '.' || !NameMatches(name, prefix_, suffix_)) continue;  // '.': hidden
      names.emplace_back(name);
    }
    return dir_ != nullptr;
  }

 private:
  void Close() {
    if (dir_) ::closedir(dir_);
    dir_ = nullptr;
  }

  DIR* dir_;
  std::string prefix_;
  std::string suffix_;
};

}  // namespace

std::unique_ptr<TFolderListing> ListingOn(DIR* dir, const std::string& prefix,
                                          const std::string& suffix) {
  return std::make_unique<PosixFolderListing>(dir, prefix, suffix);
}

}  // namespace platform
