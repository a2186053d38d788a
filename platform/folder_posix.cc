#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "platform/file_io_posix.h"

namespace platform {

namespace {

// The file systems whose syncfs() puts every file's bytes and every
// folder's entries on the disk and confirms it with one flush of the disk's
// cache.  Elsewhere (FUSE, network file systems, unknown ones) nothing
// says it does.
bool SyncsWholly(const struct statfs& fs) {
  constexpr unsigned long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E,
                          kF2fs = 0xF2F52010, kTmpfs = 0x01021994;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case kExt4:
    case kXfs:
    case kBtrfs:
    case kF2fs:
    case kTmpfs:
      return true;
    default:
      return false;
  }
}

// Every descriptor of a folder entry: not inherited by a child process, and
// the entry itself, never what a link leads to.
constexpr int kEntryFlags = O_CLOEXEC | O_NOFOLLOW;

mode_t FileMode(TAccess access) {
  switch (access) {
    case TAccess::kShared:
      return 0666;
    case TAccess::kGroupRead:
      return 0640;
    case TAccess::kOwnerOnly:
      return 0600;
  }
  return 0600;
}

// A folder may be searched wherever it may be read.
mode_t FolderMode(TAccess access) {
  mode_t mode = FileMode(access);
  return mode | ((mode & 0444) >> 2);
}

// A name of an entry directly in the folder: no path, no "." or "..".
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

TEntry EntryOf(const struct stat& st) {
  TEntry entry;
  if (S_ISREG(st.st_mode))
    entry.Kind = TEntryKind::kFile;
  else if (S_ISDIR(st.st_mode))
    entry.Kind = TEntryKind::kFolder;
  else if (S_ISLNK(st.st_mode))
    entry.Kind = TEntryKind::kLink;
  else
    entry.Kind = TEntryKind::kOther;
  entry.Size = static_cast<uint64_t>(st.st_size);
  entry.Volume = static_cast<uint64_t>(st.st_dev);
  entry.Number = static_cast<uint64_t>(st.st_ino);
  entry.Modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return entry;
}

// A plain file with this one name: safe to write in place.
bool IsSoleFile(int fd, struct stat& st) {
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

class PosixFolder : public TFolder {
 public:
  PosixFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd() const { return fd_.get(); }

  const std::string& Path() const override { return path_; }

  bool IsAt(const std::string& path) const override {
    struct stat here, there;
    return ::fstat(fd(), &here) == 0 && ::stat(path.c_str(), &there) == 0 &&
           here.st_dev == there.st_dev && here.st_ino == there.st_ino;
  }

  TEntry Look(const std::string& name) const override {
    struct stat st;
    if (!IsEntryName(name) || ::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return TEntry();
    return EntryOf(st);
  }

  std::unique_ptr<TFolder> OpenFolder(const std::string& name, TEntry* found) const override {
    if (found) *found = TEntry();
    if (!IsEntryName(name)) return nullptr;
    int fd = ::openat(this->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | kEntryFlags);
    if (fd < 0) {
      // A link or a file: say which (a missing one stays kMissing).
      if (found && errno != ENOENT) *found = Look(name);
      return nullptr;
    }
    // O_DIRECTORY | O_NOFOLLOW: a folder itself, nothing else.
    if (found) found->Kind = TEntryKind::kFolder;
    return std::make_unique<PosixFolder>(fd, path_ + name + '/');
  }

  bool MakeFolder(const std::string& name, TAccess access) const override {
    return IsEntryName(name) && ::mkdirat(fd(), name.c_str(), FolderMode(access)) == 0;
  }

  bool Restrict(TAccess access) const override {
    struct stat st;
    if (::fstat(fd(), &st) != 0) return false;
    mode_t allowed = FolderMode(access) | S_ISGID | S_ISVTX;
    if ((st.st_mode & ~allowed & 07777) == 0) return true;
    if (st.st_uid != ::geteuid()) return false;
    return ::fchmod(fd(), st.st_mode & allowed & 07777) == 0;
  }

  ReadStatus Read(const std::string& name, uint64_t limit, std::string& data, TEntry* entry,
                  std::string* error) const override {
    data.clear();
    if (entry) *entry = TEntry();
    std::string shown = path_ + name;
    // Not blocking: a FIFO would wait in open() for a writer.  Not a
    // controlling terminal either, should a device stand there.
    ScopedFd file(IsEntryName(name) ? ::openat(fd(), name.c_str(),
                                               O_RDONLY | O_NONBLOCK | O_NOCTTY | kEntryFlags)
                                    : -1);
    if (file.get() < 0) {
      int e = IsEntryName(name) ? errno : EINVAL;
      TEntry there = Look(name);
      if (entry) *entry = there;
      if (there.Kind != TEntryKind::kFile && there.Kind != TEntryKind::kMissing)
        return ReadStatus::kNotAFile;
      if (error) *error = Format("Cannot open file \"%s\". %s", shown.c_str(), std::strerror(e));
      return e == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0) {
      if (error) *error = Format("Cannot open file \"%s\". %s", shown.c_str(), std::strerror(errno));
      return ReadStatus::kFailed;
    }
    TEntry found = EntryOf(st);
    if (entry) *entry = found;
    if (found.Kind != TEntryKind::kFile) return ReadStatus::kNotAFile;
    if (found.Size > limit) return ReadStatus::kTooLarge;
    data.reserve(static_cast<size_t>(found.Size) + 1);
    return ReadOpenFile(file.get(), shown, limit, data, error);
  }

  std::unique_ptr<TAppendFile> Create(const std::string& name, TAccess access) const override {
    int fd = CreateNew(name, access);
    if (fd < 0) return nullptr;
    return AppendFileOn(fd);
  }

  std::unique_ptr<TAppendFile> OpenAppend(const std::string& name) const override {
    if (!IsEntryName(name)) return nullptr;
    ScopedFd file(::openat(fd(), name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | kEntryFlags));
    struct stat st;
    if (file.get() < 0 || !IsSoleFile(file.get(), st)) return nullptr;
    return AppendFileOn(file.release());
  }

  bool Write(const std::string& name, std::string_view data, TAccess access) const override {
    ScopedFd file(CreateNew(name, access));
    if (file.get() < 0) return false;
    bool ok = WriteAll(file.get(), data);
    return ::close(file.release()) == 0 && ok;
  }

  bool Replace(const std::string& name, std::string_view data, TAccess access) const override {
    std::string temp = name + ".new";
    if (Write(temp, data, access) && Rename(temp, *this, name, true)) return true;
    ::unlinkat(fd(), temp.c_str(), 0);
    return false;
  }

  bool OverwriteSameSize(const std::string& name, std::string_view data) const override {
    if (!IsEntryName(name)) return false;
    ScopedFd file(::openat(fd(), name.c_str(), O_WRONLY | O_NONBLOCK | kEntryFlags));
    struct stat st;
    if (file.get() < 0 || !IsSoleFile(file.get(), st) ||
        st.st_size != static_cast<off_t>(data.size()))
      return false;
    ssize_t n = ::pwrite(file.get(), data.data(), data.size(), 0);
    return n == static_cast<ssize_t>(data.size());
  }

  bool Rename(const std::string& name, const TFolder& to, const std::string& toName,
              bool replace) const override {
    // A rename never follows a link: it moves the entry, and replaces the
    // entry at the other name.
    return IsEntryName(name) && IsEntryName(toName) &&
           RenameAt(fd(), name, FolderDescriptor(to), toName, replace);
  }

  TMoveResult Move(const std::string& name, const TFolder& to, const std::string& toName,
                   bool /*writeThrough*/) const override {
    if (!IsEntryName(name) || !IsEntryName(toName)) return TMoveResult::kFailed;
    if (RenameAt(fd(), name, FolderDescriptor(to), toName, /*replace=*/false))
      return TMoveResult::kMoved;
    return errno == EEXIST ? TMoveResult::kTaken : TMoveResult::kFailed;
  }

  bool SyncFile(const std::string& name) const override {
    if (!IsEntryName(name)) return false;
    ScopedFd file(::openat(fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | kEntryFlags));
    struct stat st;
    return file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::fdatasync(file.get()) == 0;
  }

  bool SyncEntries() const override { return ::fsync(fd()) == 0; }

  TSyncAll SyncFileSystem() const override {
    struct statfs fs;
    if (::fstatfs(fd(), &fs) != 0 || !SyncsWholly(fs)) return TSyncAll::kUnsupported;
    // Since Linux 5.8 a write-back that failed anywhere on the file system
    // fails the call too.
    return ::syncfs(fd()) == 0 ? TSyncAll::kDone : TSyncAll::kFailed;
  }

  bool Remove(const std::string& name) const override {
    return IsEntryName(name) && ::unlinkat(fd(), name.c_str(), 0) == 0;
  }

  std::unique_ptr<TFolderListing> List(const std::string& prefix,
                                       const std::string& suffix) const override {
    // A descriptor of its own: one shared with this object would share its
    // place in the listing too.
    int fd = ::openat(this->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return nullptr;
    }
    return ListingOn(dir, prefix, suffix);
  }

 private:
  // A new plain file at `name`, after whatever stood there (a file or a
  // link, never a folder) is removed: O_EXCL refuses anything that stands
  // there, a link included, and a file with another name (a hard link to a
  // file elsewhere) is never truncated.
  int CreateNew(const std::string& name, TAccess access) const {
    if (!IsEntryName(name)) return -1;
    auto create = [&] {
      return ::openat(fd(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | kEntryFlags,
                      FileMode(access));
    };
    int file = create();
    if (file >= 0 || errno != EEXIST) return file;
    if (::unlinkat(fd(), name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    return create();
  }

  ScopedFd fd_;
  std::string path_;
};

}  // namespace

bool KeepFoldersOpen() { return true; }

int FolderDescriptor(const TFolder& folder) {
  return static_cast<const PosixFolder&>(folder).fd();
}

std::unique_ptr<TFolder> TFolder::Open(const std::string& path) {
  int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::string shown = path;
  if (!shown.empty() && shown.back() != '/') shown += '/';
  return std::make_unique<PosixFolder>(fd, shown);
}

}  // namespace platform
