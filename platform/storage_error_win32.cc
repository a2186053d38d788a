/*
 * Sorts the calling thread's last Windows error into the few storage errors; a code not listed
 * becomes kOther, so the caller gets an answer for each one.
 */
#include "platform/storage_error.h"

#include <windows.h>

namespace platform {

TStorageError LastStorageError() {
  switch (::GetLastError()) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return TStorageError::kFull;
    case ERROR_WRITE_PROTECT:
    case ERROR_ACCESS_DENIED:
      return TStorageError::kReadOnly;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TStorageError::kMissing;
    default:
      return TStorageError::kOther;
  }
}

}  // namespace platform
