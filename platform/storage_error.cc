/*
 * Turns a storage error into a short fixed text.
 */
#include "platform/storage_error.h"

namespace platform {

const char* StorageErrorText(TStorageError error) {
  switch (error) {
    case TStorageError::kFull:
      return "disk full";
    case TStorageError::kReadOnly:
      return "read-only";
    case TStorageError::kMissing:
      return "folder missing";
    // Leaves the switch for the general text, as a value outside the enum would.
    case TStorageError::kOther:
      break;
  }
  return "write failed";
}

}  // namespace platform
