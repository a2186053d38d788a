#pragma once

// Why the last file operation of this thread failed, as far as the system
// says: read right after the failure (errno on POSIX, GetLastError on
// Windows), before anything else touches it.
namespace platform {

enum class TStorageError {
  kFull,      // no room left (ENOSPC, EDQUOT; ERROR_DISK_FULL)
  kReadOnly,  // the file system or the file takes no changes (EROFS, EACCES)
  kMissing,   // the folder or the file is gone (ENOENT, ENOTDIR)
  kOther,
};

TStorageError LastStorageError();

// "disk full", "read-only", "folder missing", "write failed".
const char* StorageErrorText(TStorageError error);

}  // namespace platform
