#include "tests/faultfs/fault_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace faultfs {

namespace {

// What a change needs: room (a new name or more bytes), or nothing new.
enum class TChange { kAdd, kRemove, kMetadata };

// The fault's answer to a change, or 0 when it may go ahead.
int Refusal(const TFaultFs& fs, TChange change) {
  if (fs.Mode == TMode::kReadOnly) return -EROFS;
  if (fs.Mode == TMode::kFull && change == TChange::kAdd) return -ENOSPC;
  return 0;
}

// A system call's result as FUSE wants it.
int Answer(long result) { return result < 0 ? -errno : static_cast<int>(result); }

std::string Backing(const TFaultFs& fs, const char* path) { return fs.Root + path; }

// Runs an operation with the file system locked.
template <auto Op>
struct TLocked;
template <typename... TArgs, int (*Op)(TFaultFs&, TArgs...)>
struct TLocked<Op> {
  static int Call(TArgs... args) {
    auto& fs = *static_cast<TFaultFs*>(fuse_get_context()->private_data);
    std::lock_guard lock(fs.Mutex);
    return Op(fs, args...);
  }
};

void* Init(fuse_conn_info* connection, fuse_config* config) {
  // Names and attributes are asked for every time, so that stat and inotify
  // users see the backing folder as it is (also right after a cut); file
  // data goes through the page cache, which an open empties.
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  config->direct_io = 0;
  config->kernel_cache = 0;
  config->auto_cache = 0;
  // Inode numbers are the backing folder's: a file keeps its number across a
  // cut.
  config->use_ino = 1;
  // An open file that is removed is removed at once (no .fuse_hidden files);
  // its operations go by handle.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  // Every write reaches this process when it is made.
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  return fuse_get_context()->private_data;
}

int GetAttr(TFaultFs& fs, const char* path, struct stat* st, fuse_file_info* fi) {
  return Answer(fi ? ::fstat(static_cast<int>(fi->fh), st)
                   : ::lstat(Backing(fs, path).c_str(), st));
}

int Access(TFaultFs& fs, const char* path, int mask) {
  if ((mask & W_OK) && fs.Mode == TMode::kReadOnly) return -EROFS;
  return Answer(::access(Backing(fs, path).c_str(), mask));
}

int ReadLink(TFaultFs& fs, const char* path, char* buffer, size_t size) {
  ssize_t n = ::readlink(Backing(fs, path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int StatFs(TFaultFs& fs, const char*, struct statvfs* st) {
  if (::statvfs(fs.Root.c_str(), st) != 0) return -errno;
  if (fs.Mode == TMode::kFull) st->f_bfree = st->f_bavail = 0;
  if (fs.Mode == TMode::kReadOnly) st->f_flag |= ST_RDONLY;
  return 0;
}

// Opens the backing file for the handle.  Writers get read access too: the
// undo log reads what a write is about to overwrite.
int OpenBacking(TFaultFs& fs, const std::string& backing, fuse_file_info* fi, bool create,
                mode_t mode) {
  int flags = fi->flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY | O_DIRECT);
  if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
  if (create) flags |= O_CREAT | O_EXCL;
  int fd = ::open(backing.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  if (create) {
    fs.State.Added(backing);
  } else if (fi->flags & O_TRUNC) {
    fs.State.BeforeDataChange(fd, 0, -1);
    if (::ftruncate(fd, 0) != 0) {
      int error = errno;
      ::close(fd);
      return -error;
    }
  }
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(TFaultFs& fs, const char* path, fuse_file_info* fi) {
  bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC);
  if (writes && fs.Mode == TMode::kReadOnly) return -EROFS;
  return OpenBacking(fs, Backing(fs, path), fi, false, 0);
}

int Create(TFaultFs& fs, const char* path, mode_t mode, fuse_file_info* fi) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  std::string backing = Backing(fs, path);
  if (int error = fs.State.BeforeAdd(backing)) return error;
  return OpenBacking(fs, backing, fi, true, mode);
}

int Read(TFaultFs&, const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return Answer(::pread(static_cast<int>(fi->fh), buffer, size, offset));
}

int Write(TFaultFs& fs, const char*, const char* data, size_t size, off_t offset,
          fuse_file_info* fi) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  int fd = static_cast<int>(fi->fh);
  off_t at = offset;
  struct stat st;
  if ((::fcntl(fd, F_GETFL) & O_APPEND) && ::fstat(fd, &st) == 0) at = st.st_size;
  fs.State.BeforeDataChange(fd, at, static_cast<off_t>(size));
  return Answer(::pwrite(fd, data, size, offset));
}

int Truncate(TFaultFs& fs, const char* path, off_t size, fuse_file_info* fi) {
  if (fs.Mode == TMode::kReadOnly) return -EROFS;
  int fd = fi ? static_cast<int>(fi->fh)
              : ::open(Backing(fs, path).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat st;
  int result = Answer(::fstat(fd, &st));
  if (result == 0 && size > st.st_size && fs.Mode == TMode::kFull) result = -ENOSPC;
  if (result == 0) {
    fs.State.BeforeDataChange(fd, size, -1);
    result = Answer(::ftruncate(fd, size));
  }
  if (!fi) ::close(fd);
  return result;
}

int Allocate(TFaultFs& fs, const char*, int mode, off_t offset, off_t length,
             fuse_file_info* fi) {
  if (fs.Mode == TMode::kReadOnly) return -EROFS;
  if (fs.Mode == TMode::kFull && !(mode & FALLOC_FL_PUNCH_HOLE)) return -ENOSPC;
  int fd = static_cast<int>(fi->fh);
  bool shifts = mode & (FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE);
  fs.State.BeforeDataChange(fd, offset, shifts ? -1 : length);
  return Answer(::fallocate(fd, mode, offset, length));
}

int Sync(TFaultFs& fs, const char*, int, fuse_file_info* fi) {
  // Only the bookkeeping: the backing disk's own durability plays no part.
  fs.State.Synced(static_cast<int>(fi->fh));
  return 0;
}

int Release(TFaultFs&, const char*, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

int OpenFolder(TFaultFs& fs, const char* path, fuse_file_info* fi) {
  int fd = ::open(Backing(fs, path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int ReadFolder(TFaultFs&, const char*, void* buffer, fuse_fill_dir_t fill, off_t,
               fuse_file_info* fi, fuse_readdir_flags) {
  // The whole folder in one go (offsets 0): libfuse hands it out in pieces.
  int fd = ::dup(static_cast<int>(fi->fh));
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return -error;
  }
  ::rewinddir(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    struct stat st{};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      st.st_ino = entry->d_ino;
      st.st_mode = DTTOIF(entry->d_type);
    }
    if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  ::closedir(dir);
  return 0;
}

int MakeFolder(TFaultFs& fs, const char* path, mode_t mode) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  std::string backing = Backing(fs, path);
  if (int error = fs.State.BeforeAdd(backing)) return error;
  if (::mkdir(backing.c_str(), mode) != 0) return -errno;
  fs.State.Added(backing);
  return 0;
}

int SymLink(TFaultFs& fs, const char* target, const char* path) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  std::string backing = Backing(fs, path);
  if (int error = fs.State.BeforeAdd(backing)) return error;
  if (::symlink(target, backing.c_str()) != 0) return -errno;
  fs.State.Added(backing);
  return 0;
}

int Link(TFaultFs& fs, const char* from, const char* to) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  std::string backing = Backing(fs, to);
  if (int error = fs.State.BeforeAdd(backing)) return error;
  return Answer(::link(Backing(fs, from).c_str(), backing.c_str()));
}

int Unlink(TFaultFs& fs, const char* path) {
  if (int refused = Refusal(fs, TChange::kRemove)) return refused;
  return fs.State.Remove(Backing(fs, path), false);
}

int RemoveFolder(TFaultFs& fs, const char* path) {
  if (int refused = Refusal(fs, TChange::kRemove)) return refused;
  return fs.State.Remove(Backing(fs, path), true);
}

int Rename(TFaultFs& fs, const char* from, const char* to, unsigned flags) {
  if (int refused = Refusal(fs, TChange::kAdd)) return refused;
  return fs.State.Rename(Backing(fs, from), Backing(fs, to), flags);
}

int ChangeMode(TFaultFs& fs, const char* path, mode_t mode, fuse_file_info* fi) {
  if (int refused = Refusal(fs, TChange::kMetadata)) return refused;
  return Answer(fi ? ::fchmod(static_cast<int>(fi->fh), mode)
                   : ::chmod(Backing(fs, path).c_str(), mode));
}

int ChangeOwner(TFaultFs& fs, const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (int refused = Refusal(fs, TChange::kMetadata)) return refused;
  return Answer(fi ? ::fchown(static_cast<int>(fi->fh), uid, gid)
                   : ::lchown(Backing(fs, path).c_str(), uid, gid));
}

int UpdateTimes(TFaultFs& fs, const char* path, const struct timespec times[2],
                fuse_file_info* fi) {
  if (int refused = Refusal(fs, TChange::kMetadata)) return refused;
  return Answer(fi ? ::futimens(static_cast<int>(fi->fh), times)
                   : ::utimensat(AT_FDCWD, Backing(fs, path).c_str(), times,
                                 AT_SYMLINK_NOFOLLOW));
}

}  // namespace

// There are no lock operations: the kernel then keeps the flock and fcntl
// locks of the mount itself, which is right while every user of the mount is
// on this machine.
const fuse_operations& FaultOperations() {
  static const fuse_operations operations = [] {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = TLocked<GetAttr>::Call;
    ops.access = TLocked<Access>::Call;
    ops.readlink = TLocked<ReadLink>::Call;
    ops.statfs = TLocked<StatFs>::Call;
    ops.open = TLocked<Open>::Call;
    ops.create = TLocked<Create>::Call;
    ops.read = TLocked<Read>::Call;
    ops.write = TLocked<Write>::Call;
    ops.truncate = TLocked<Truncate>::Call;
    ops.fallocate = TLocked<Allocate>::Call;
    ops.fsync = TLocked<Sync>::Call;
    ops.release = TLocked<Release>::Call;
    ops.opendir = TLocked<OpenFolder>::Call;
    ops.readdir = TLocked<ReadFolder>::Call;
    ops.fsyncdir = TLocked<Sync>::Call;
    ops.releasedir = TLocked<Release>::Call;
    ops.mkdir = TLocked<MakeFolder>::Call;
    ops.symlink = TLocked<SymLink>::Call;
    ops.link = TLocked<Link>::Call;
    ops.unlink = TLocked<Unlink>::Call;
    ops.rmdir = TLocked<RemoveFolder>::Call;
    ops.rename = TLocked<Rename>::Call;
    ops.chmod = TLocked<ChangeMode>::Call;
    ops.chown = TLocked<ChangeOwner>::Call;
    ops.utimens = TLocked<UpdateTimes>::Call;
    return ops;
  }();
  return operations;
}

}  // namespace faultfs
