/*
 * Sorts the calling thread's errno into the few storage errors, leaving errno as it was.
 */
#include "platform/storage_error.h"

#include <cerrno>

namespace platform {

TStorageError LastStorageError() {
  switch (errno) {
    case ENOSPC:
    case EDQUOT:
      return TStorageError::kFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return TStorageError::kReadOnly;
    case ENOENT:
    case ENOTDIR:
    // A stale network file handle counts as a file gone.
    case ESTALE:
      return TStorageError::kMissing;
    default:
      return TStorageError::kOther;
  }
}

}  // namespace platform
