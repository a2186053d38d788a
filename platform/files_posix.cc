#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/text.h"

namespace platform {

namespace {

// Closes a file descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

 private:
  ScopedFd fd_;
};

}  // namespace

char PathDelimiter() { return '/'; }
bool IsPathDelimiter(char c) { return c == '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without an atomic no-replace rename: link + unlink never
  // replaces either, since link fails with EEXIST when `to` exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

ReadStatus ReadWholeFile(const std::string& path, std::string& data, std::string* error) {
  data.clear();
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int e = errno;
    if (error) *error = Format("Cannot open file \"%s\". %s", path.c_str(), std::strerror(e));
    return e == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  // A file that somebody still holds open for writing is not read yet: the
  // kernel grants a read lease only while nobody has the file open for
  // writing, and while the lease is held nobody can open it for writing.
  // Where leases are not available (another owner, a file system without
  // them) the file is read as it is.
  // The lease goes when the file is closed.
  IgnoreLeaseBreakNotice();
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN) {
    if (error) *error = Format("File \"%s\" is open for writing", path.c_str());
    return ReadStatus::kBusy;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = Format("Read error on \"%s\". %s", path.c_str(), std::strerror(errno));
      return ReadStatus::kFailed;
    }
    data.append(buffer, static_cast<size_t>(n));
    // A plain file gives less than asked for only at its end; asking again
    // would only confirm it.
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  return ReadStatus::kOk;
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  bool ok = WriteAll(fd.get(), data);
  return ::close(fd.release()) == 0 && ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view data) {
  std::string temp = path + ".new";
  if (!WriteWholeFile(temp, data)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool OverwriteSameSize(const std::string& path, std::string_view data) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_size != static_cast<off_t>(data.size())) return false;
  ssize_t n = ::pwrite(fd.get(), data.data(), data.size(), 0);
  return n == static_cast<ssize_t>(data.size());
}

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixAppendFile>(fd);
}

std::unique_ptr<TAppendFile> TAppendFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixAppendFile>(fd);
}

std::unique_ptr<TAppendFile> TAppendFile::CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto file = std::make_unique<PosixAppendFile>(fd);
  // The mode given to open applies only to a file it creates.
  if (!file->RestrictToOwner()) return nullptr;
  return file;
}

namespace {

class PosixFolderListing : public TFolderListing {
 public:
  PosixFolderListing(DIR* dir, std::string folder, std::string prefix, std::string suffix)
      : dir_(dir),
        folder_(std::move(folder)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)) {}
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
      // The folder entry tells a plain file without a look at the file
      // itself; a link, or a file system that does not tell, needs the look.
      if (entry->d_type != DT_REG) {
        struct stat st;
        std::string full = folder_ + entry->d_name;
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      }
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
  std::string folder_;
  std::string prefix_;
  std::string suffix_;
};

}  // namespace

std::unique_ptr<TFolderListing> TFolderListing::Open(const std::string& folder,
                                                     const std::string& prefix,
                                                     const std::string& suffix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return nullptr;
  return std::make_unique<PosixFolderListing>(dir, folder, prefix, suffix);
}

int CompareNames(const std::string& a, const std::string& b) {
  // The order of the Windows user locale for names of this service: letters
  // compare alphabetically without regard to case, and where two names differ
  // only in case, the lower-case letter comes first.
  int folded = CompareText(a, b);
  if (folded != 0) return folded;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return (a[i] >= 'a' && a[i] <= 'z') ? -1 : 1;
  }
  return 0;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace platform
