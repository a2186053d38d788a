/*
 * Serves the mount's requests by making the matching system calls on the backing folder, while the
 * fault in force decides which changes are refused. A change goes through in a fixed order: the
 * refusal check, then word to the durable state while the old contents still exist, then the
 * system call, then the reply. The request handlers, apart from the start-up one, run under the
 * file system's mutex, so a power cut from the control thread falls between requests, not inside
 * one. An open file's handle carries its descriptor and an open folder's a pointer to its reading
 * state, both held until the release request.
 */
#include "tests/faultfs/fault_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace faultfs {

namespace {

// What a change needs: room (a new name or more bytes), or nothing new.
enum class TChange { kAdd, kRemove, kMetadata };

// The fault's answer to a change (an errno), or 0 when it may go ahead.
int Refusal(const TFaultFs& fs, TChange change) {
  // Read-only comes first and refuses all three kinds of change.
  if (fs.Mode == TMode::kReadOnly) return EROFS;
  // A full disk still lets names be removed and metadata be changed, so a client can free room.
  if (fs.Mode == TMode::kFull && change == TChange::kAdd) return ENOSPC;
  return 0;
}

// A system call's errno, or 0 when it went well.
int Error(long result) { return result < 0 ? errno : 0; }

// Runs an operation with the file system locked.
template <auto Op>
struct TLocked;
// The argument types are deduced from the handler itself, so Call gets the handler's signature
// without the leading TFaultFs, which is the shape libfuse expects. A handler must therefore take
// the TFaultFs first and the request second.
template <typename... TArgs, void (*Op)(TFaultFs&, fuse_req_t, TArgs...)>
struct TLocked<Op> {
  static void Call(fuse_req_t req, TArgs... args) {
    auto& fs = *static_cast<TFaultFs*>(fuse_req_userdata(req));
    // Held until the handler returns, its reply included. A handler must not take the mutex again,
    // as std::mutex is not recursive.
    std::lock_guard lock(fs.Mutex);
    Op(fs, req, args...);
  }
};

// The descriptor stays the node table's: callers borrow it and must not close it.
int NodeFd(TFaultFs& fs, fuse_ino_t node) { return fs.Nodes.Get(node).Fd; }

// For calls that need a path, or a newly opened descriptor with its own access mode, where the
// node's own descriptor will not do.
std::string ProcPath(TFaultFs& fs, fuse_ino_t node) {
  return TNodeTable::ProcPath(NodeFd(fs, node));
}

// The backing path of `name` in the folder `parent`, or empty when the
// folder is no longer in the backing tree (removed, perhaps kept in the
// pool): nothing is made or changed there.
std::string Child(TFaultFs& fs, fuse_ino_t parent, const char* name) {
  std::string folder = fs.Nodes.PathOf(parent);
  // The slash in the comparison keeps a sibling with the same beginning out: with root /b/t, the
  // folder /b/t/x matches "/b/t/", but /b/t2 does not.
  if (folder != fs.Root && folder.compare(0, fs.Root.size() + 1, fs.Root + "/") != 0) return {};
  return folder + "/" + name;
}

// Answers a request that made or found an entry: the entry, or the error.
void ReplyEntry(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name,
                int error = 0) {
  fuse_entry_param entry;
  // The lookup runs only when the operation before it went well. Otherwise `entry` stays unfilled
  // and only the error is sent.
  if (!error) error = fs.Nodes.Lookup(parent, name, entry);
  if (error) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_entry(req, &entry);
  }
}

void ReplyAttr(fuse_req_t req, int fd) {
  struct stat st;
  if (::fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
  } else {
    // The timeout of 0 stops the kernel from caching the attributes, so it asks again when it next
    // needs them.
    fuse_reply_attr(req, &st, 0);
  }
}

// With the writeback cache the kernel could hold written bytes back: a refusal would reach the
// writer late, and a cut would not know of those bytes.
void Init(void*, fuse_conn_info* connection) {
  // Every write reaches this process when it is made.
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void Lookup(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name) {
  ReplyEntry(fs, req, parent, name);
}

void Forget(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, uint64_t lookups) {
  fs.Nodes.Forget(node, lookups);
  // A forget has no answer, but the request must still be ended so that libfuse frees it.
  fuse_reply_none(req);
}

void ForgetMany(TFaultFs& fs, fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) fs.Nodes.Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void GetAttr(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, fuse_file_info*) {
  ReplyAttr(req, NodeFd(fs, node));
}

int Truncate(TFaultFs& fs, int fd, off_t size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  // Only growth needs room, so shrinking works on a full disk. Read-only mode has been refused by
  // SetAttr before this is reached.
  if (size > st.st_size && fs.Mode == TMode::kFull) return ENOSPC;
  // Must come before ftruncate, while the bytes can still be read. Cutting 100 bytes to 40 hands
  // over everything from offset 40 on.
  fs.State.BeforeDataChange(fd, size, -1);
  return Error(::ftruncate(fd, size));
}

struct timespec TimeToSet(int valid, int set, int now, const struct timespec& time) {
  // Tested first because a request for the current time can carry both bits, and the time sent
  // along is then not the one wanted.
  if (valid & now) return {0, UTIME_NOW};
  if (valid & set) return time;
  return {0, UTIME_OMIT};
}

// chmod, chown, truncate and utimens, by handle when there is one.
void SetAttr(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, struct stat* attr, int valid,
             fuse_file_info* fi) {
  // -1 stands for no handle; the steps below then go through the node's path or descriptor. They
  // run in order, and the first error skips the rest.
  int fd = fi ? static_cast<int>(fi->fh) : -1;
  std::string proc = ProcPath(fs, node);
  int error = Refusal(fs, TChange::kMetadata);
  if (!error && (valid & FUSE_SET_ATTR_MODE))
    error = Error(fd >= 0 ? ::fchmod(fd, attr->st_mode) : ::chmod(proc.c_str(), attr->st_mode));
  if (!error && (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID))) {
    // An id of -1 tells fchownat to leave that one as it is, so a change of group alone keeps the
    // owner.
    uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
    gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
    error = Error(::fchownat(NodeFd(fs, node), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
  }
  if (!error && (valid & FUSE_SET_ATTR_SIZE)) {
    // Opened for reading too, since the durable state reads the bytes about to be cut off.
    int sizeFd = fd >= 0 ? fd : ::open(proc.c_str(), O_RDWR | O_CLOEXEC);
    error = sizeFd < 0 ? errno : Truncate(fs, sizeFd, attr->st_size);
    // Closes only what was opened here; a descriptor from the handle still belongs to the client's
    // open file.
    if (fd < 0 && sizeFd >= 0) ::close(sizeFd);
  }
  // The times come last because the truncate above sets the modification time itself and would
  // overwrite the one asked for.
  if (!error && (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
    struct timespec times[2] = {
        TimeToSet(valid, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim),
        TimeToSet(valid, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim)};
    error = Error(fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, proc.c_str(), times, 0));
  }
  if (error) {
    fuse_reply_err(req, error);
  } else {
    ReplyAttr(req, NodeFd(fs, node));
  }
}

void Access(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, int mask) {
  // The backing folder is still writable in read-only mode, so access() alone would grant the
  // write.
  bool refused = (mask & W_OK) && fs.Mode == TMode::kReadOnly;
  fuse_reply_err(req, refused ? EROFS : Error(::access(ProcPath(fs, node).c_str(), mask)));
}

void ReadLink(TFaultFs& fs, fuse_req_t req, fuse_ino_t node) {
  char target[PATH_MAX + 1];
  // One byte is held back for the terminator, which readlinkat does not write.
  ssize_t n = ::readlinkat(NodeFd(fs, node), "", target, sizeof target - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[n] = '\0';
  fuse_reply_readlink(req, target);
}

void StatFs(TFaultFs& fs, fuse_req_t req, fuse_ino_t) {
  struct statvfs st;
  if (::statvfs(fs.Root.c_str(), &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Makes the reported free space agree with the ENOSPC that writers get.
  if (fs.Mode == TMode::kFull) st.f_bfree = st.f_bavail = 0;
  if (fs.Mode == TMode::kReadOnly) st.f_flag |= ST_RDONLY;
  fuse_reply_statfs(req, &st);
}

// Opens the backing file for a handle; answers the descriptor or -errno.
// Writers get read access too: the undo log reads what a write is about to
// overwrite.  The kernel has already resolved links and checked O_EXCL.
int OpenBacking(TFaultFs& fs, const std::string& path, int flags, mode_t mode, bool create) {
  // O_TRUNC is taken out so that open does not drop the bytes before they are saved; the
  // truncation is done below. O_NOFOLLOW would fail on a /proc descriptor path, which is itself a
  // link, and O_DIRECT would demand aligned buffers.
  int backingFlags = flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOCTTY | O_NOFOLLOW | O_DIRECT);
  // The access mode is a number, not a set of bits: O_WRONLY (1) joined with O_RDWR (2) would give
  // 3, so the old mode is cleared first.
  if ((backingFlags & O_ACCMODE) == O_WRONLY) backingFlags = (backingFlags & ~O_ACCMODE) | O_RDWR;
  // O_EXCL makes a name that already exists in the backing folder an error, so a created file is
  // always new and has no old bytes to save.
  if (create) backingFlags |= O_CREAT | O_EXCL;
  int fd = ::open(path.c_str(), backingFlags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  if (!create && (flags & O_TRUNC)) {
    fs.State.BeforeDataChange(fd, 0, -1);
    if (::ftruncate(fd, 0) != 0) {
      // Kept before close, which may change errno.
      int error = errno;
      ::close(fd);
      return -error;
    }
  }
  return fd;
}

void Open(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  // Only read-only mode stops an open. On a full disk it succeeds, and the later writes are
  // refused.
  bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC);
  int fd = writes && fs.Mode == TMode::kReadOnly
               ? -EROFS
               : OpenBacking(fs, ProcPath(fs, node), fi->flags, 0, false);
  if (fd < 0) {
    fuse_reply_err(req, -fd);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fuse_reply_open(req, fi);
}

void Create(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
            fuse_file_info* fi) {
  std::string path = Child(fs, parent, name);
  int error = path.empty() ? ENOENT : Refusal(fs, TChange::kAdd);
  // The folder's old entry must be noted before open adds the name.
  if (!error) error = fs.State.BeforeAdd(path);
  int fd = error ? -1 : OpenBacking(fs, path, fi->flags, mode, true);
  if (!error && fd < 0) error = -fd;
  fuse_entry_param entry;
  if (!error) {
    // Comes after the file exists, because only then does the path have an inode number whose
    // leftover records can be dropped.
    fs.State.Added(path);
    error = fs.Nodes.Lookup(parent, name, entry);
  }
  if (error) {
    // No handle reaches the kernel on this path, so no release request would close the descriptor.
    if (fd >= 0) ::close(fd);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fuse_reply_create(req, &entry, fi);
}

void Read(TFaultFs&, fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  std::vector<char> buffer(size);
  // Near the end of the file n is smaller than size, and 0 tells the reader that the file has
  // ended.
  ssize_t n = ::pread(static_cast<int>(fi->fh), buffer.data(), size, offset);
  if (n < 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_buf(req, buffer.data(), static_cast<size_t>(n));
  }
}

void Write(TFaultFs& fs, fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset,
           fuse_file_info* fi) {
  // Checked on every write, so a fault also reaches files opened before it was set. On a full disk
  // even overwriting existing bytes is refused.
  if (int refused = Refusal(fs, TChange::kAdd)) {
    fuse_reply_err(req, refused);
    return;
  }
  int fd = static_cast<int>(fi->fh);
  off_t at = offset;
  struct stat st;
  // With O_APPEND, Linux's pwrite ignores the offset and writes at the end. For a 10-byte file the
  // range to note starts at 10, whatever offset the request names.
  if ((::fcntl(fd, F_GETFL) & O_APPEND) && ::fstat(fd, &st) == 0) at = st.st_size;
  fs.State.BeforeDataChange(fd, at, static_cast<off_t>(size));
  ssize_t n = ::pwrite(fd, data, size, offset);
  if (n < 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_write(req, static_cast<size_t>(n));
  }
}

void Allocate(TFaultFs& fs, fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length,
              fuse_file_info* fi) {
  // Punching a hole frees room, so it is allowed on a full disk; other modes count as additions.
  int error = Refusal(fs, (mode & FALLOC_FL_PUNCH_HOLE) ? TChange::kRemove : TChange::kAdd);
  int fd = static_cast<int>(fi->fh);
  if (!error) {
    bool shifts = mode & (FALLOC_FL_COLLAPSE_RANGE | FALLOC_FL_INSERT_RANGE);
    // Collapsing or inserting a range moves all the bytes behind it, so everything from `offset`
    // to the end is noted, not just `length` bytes.
    fs.State.BeforeDataChange(fd, offset, shifts ? -1 : length);
    error = Error(::fallocate(fd, mode, offset, length));
  }
  fuse_reply_err(req, error);
}

// The unnamed int is the data-only flag: fsync and fdatasync are treated alike. The fault in force
// is not consulted.
void Sync(TFaultFs& fs, fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  // Only the bookkeeping: the backing disk's own durability plays no part.
  fs.State.Synced(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void Release(TFaultFs&, fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

// An open folder, read in pieces: where the kernel is, and an entry read
// that did not fit into the last piece.
struct TFolderHandle {
  // Owns the descriptor it was made from; closedir closes both.
  DIR* Dir;
  // The position after the last entry handed over, compared with the offset of the next request.
  off_t Offset = 0;
  // Points into storage of Dir, so it must be used or dropped before the next readdir, seekdir or
  // closedir.
  struct dirent* Entry = nullptr;
};

TFolderHandle& FolderHandle(fuse_file_info* fi) {
  return *reinterpret_cast<TFolderHandle*>(fi->fh);
}

void OpenFolder(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  int fd = ::open(ProcPath(fs, node).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!dir) {
    int error = errno;
    // fdopendir takes the descriptor over only when it succeeds.
    if (fd >= 0) ::close(fd);
    fuse_reply_err(req, error);
    return;
  }
  // The kernel's handle now holds the only pointer to this object; ReleaseFolder takes it back and
  // frees it.
  fi->fh = reinterpret_cast<uint64_t>(std::make_unique<TFolderHandle>(TFolderHandle{dir}).release());
  fuse_reply_open(req, fi);
}

void ReadFolder(TFaultFs&, fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
                fuse_file_info* fi) {
  TFolderHandle& folder = FolderHandle(fi);
  if (offset != folder.Offset) {
    ::seekdir(folder.Dir, offset);
    folder.Offset = offset;
    // The waiting entry belongs to the old position and would otherwise turn up in the wrong
    // place.
    folder.Entry = nullptr;
  }
  std::vector<char> buffer(size);
  size_t used = 0;
  for (;;) {
    if (!folder.Entry && !(folder.Entry = ::readdir(folder.Dir))) break;
    struct stat st = {};
    st.st_ino = folder.Entry->d_ino;
    st.st_mode = DTTOIF(folder.Entry->d_type);
    // Taken after readdir, so it names the place behind this entry, from which the kernel will go
    // on.
    off_t next = ::telldir(folder.Dir);
    size_t length = fuse_add_direntry(req, buffer.data() + used, size - used,
                                      folder.Entry->d_name, &st, next);
    // fuse_add_direntry answers the size needed even when it does not fit, and then adds nothing.
    // With 4080 of 4096 bytes used, a 32-byte entry stays in Entry; Offset has not moved, so the
    // next request finds it without a seek.
    if (length > size - used) break;  // the entry waits for the next piece
    used += length;
    folder.Entry = nullptr;
    folder.Offset = next;
  }
  // An empty reply tells the kernel that the folder has ended.
  fuse_reply_buf(req, buffer.data(), used);
}

void SyncFolder(TFaultFs& fs, fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  fs.State.Synced(::dirfd(FolderHandle(fi).Dir));
  fuse_reply_err(req, 0);
}

void ReleaseFolder(TFaultFs&, fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  std::unique_ptr<TFolderHandle> folder(&FolderHandle(fi));
  ::closedir(folder->Dir);
  fuse_reply_err(req, 0);
}

// mkdir and symlink.
template <typename TMake>
void MakeEntry(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name, TMake make) {
  // The order matters: the entry is noted, then made, then reported as new. A refusal or failure
  // skips the steps after it.
  std::string path = Child(fs, parent, name);
  int error = path.empty() ? ENOENT : Refusal(fs, TChange::kAdd);
  if (!error) error = fs.State.BeforeAdd(path);
  if (!error) error = Error(make(path.c_str()));
  if (!error) fs.State.Added(path);
  ReplyEntry(fs, req, parent, name, error);
}

void MakeFolder(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  MakeEntry(fs, req, parent, name, [mode](const char* path) { return ::mkdir(path, mode); });
}

void SymLink(TFaultFs& fs, fuse_req_t req, const char* target, fuse_ino_t parent,
             const char* name) {
  MakeEntry(fs, req, parent, name, [target](const char* path) { return ::symlink(target, path); });
}

void Link(TFaultFs& fs, fuse_req_t req, fuse_ino_t node, fuse_ino_t parent, const char* name) {
  std::string path = Child(fs, parent, name);
  int error = path.empty() ? ENOENT : Refusal(fs, TChange::kAdd);
  if (!error) error = fs.State.BeforeAdd(path);
  if (!error)
    error = Error(::linkat(NodeFd(fs, node), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH));
  // Added is not called, unlike in MakeEntry: the new name leads to a node that already exists, so
  // its inode number is not a reused one.
  ReplyEntry(fs, req, parent, name, error);
}

void Remove(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name, bool folder) {
  std::string path = Child(fs, parent, name);
  int error = path.empty() ? ENOENT : Refusal(fs, TChange::kRemove);
  // The durable state does the removal itself, as it may have to move the node to the pool instead
  // of deleting it.
  fuse_reply_err(req, error ? error : fs.State.Remove(path, folder));
}

void Unlink(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name) {
  Remove(fs, req, parent, name, false);
}

void RemoveFolder(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name) {
  Remove(fs, req, parent, name, true);
}

void Rename(TFaultFs& fs, fuse_req_t req, fuse_ino_t parent, const char* name,
            fuse_ino_t newParent, const char* newName, unsigned flags) {
  std::string from = Child(fs, parent, name);
  std::string to = Child(fs, newParent, newName);
  // Both folders must still be in the backing tree. A rename counts as an addition because it
  // makes a new name, so a full disk refuses it although it allows removals.
  int error = from.empty() || to.empty() ? ENOENT : Refusal(fs, TChange::kAdd);
  fuse_reply_err(req, error ? error : fs.State.Rename(from, to, flags));
}

}  // namespace

// There are no lock operations: the kernel then keeps the flock and fcntl
// locks of the mount itself, which is right while every user of the mount is
// on this machine.  No readdirplus either: the kernel looks names up.
const fuse_lowlevel_ops& FaultOperations() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    // Not wrapped in TLocked: it gets the user data directly, has no request, and touches only the
    // connection's settings.
    ops.init = Init;
    ops.lookup = TLocked<Lookup>::Call;
    ops.forget = TLocked<Forget>::Call;
    ops.forget_multi = TLocked<ForgetMany>::Call;
    ops.getattr = TLocked<GetAttr>::Call;
    ops.setattr = TLocked<SetAttr>::Call;
    ops.access = TLocked<Access>::Call;
    ops.readlink = TLocked<ReadLink>::Call;
    ops.statfs = TLocked<StatFs>::Call;
    ops.open = TLocked<Open>::Call;
    ops.create = TLocked<Create>::Call;
    ops.read = TLocked<Read>::Call;
    ops.write = TLocked<Write>::Call;
    ops.fallocate = TLocked<Allocate>::Call;
    ops.fsync = TLocked<Sync>::Call;
    ops.release = TLocked<Release>::Call;
    ops.opendir = TLocked<OpenFolder>::Call;
    ops.readdir = TLocked<ReadFolder>::Call;
    ops.fsyncdir = TLocked<SyncFolder>::Call;
    ops.releasedir = TLocked<ReleaseFolder>::Call;
    ops.mkdir = TLocked<MakeFolder>::Call;
    ops.symlink = TLocked<SymLink>::Call;
    ops.link = TLocked<Link>::Call;
    ops.unlink = TLocked<Unlink>::Call;
    ops.rmdir = TLocked<RemoveFolder>::Call;
    ops.rename = TLocked<Rename>::Call;
    return ops;
  }();
  return operations;
}

}  // namespace faultfs
