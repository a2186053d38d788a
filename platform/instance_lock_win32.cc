#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/folder.h"

namespace platform {

namespace {

// A file opened with no sharing at all: nobody else can open it while the
// handle is open.
class THandleLock : public TInstanceLock {
 public:
  explicit THandleLock(HANDLE handle) : Handle(handle) {}
  ~THandleLock() override { CloseHandle(Handle); }

 private:
  HANDLE Handle;
};

class TNoLock : public TInstanceLock {};

}  // namespace

std::unique_ptr<TInstanceLock> TInstanceLock::TakeFolder(const TFolder&, TResult& result) {
  result = TResult::kTaken;
  return std::make_unique<TNoLock>();
}

std::unique_ptr<TInstanceLock> TInstanceLock::Take(const TFolder& folder, const std::string& name,
                                                   TResult& result) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link or junction at the name is opened
  // itself (and refused below), never followed.
  HANDLE handle = CreateFileA((folder.Path() + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    result = GetLastError() == ERROR_SHARING_VIOLATION ? TResult::kHeldElsewhere
                                                       : TResult::kFailed;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(handle);
    result = TResult::kFailed;
    return nullptr;
  }
  result = TResult::kTaken;
  return std::make_unique<THandleLock>(handle);
}

TInstanceLock::TResult TInstanceLock::Probe(const std::string& path) {
  // The holder opened the file with no sharing at all, so any open that
  // asks to read it is refused while the holder runs.  This one shares
  // everything, so lookers never refuse each other.
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_SHARING_VIOLATION:
        return TResult::kHeldElsewhere;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return TResult::kTaken;
      default:
        return TResult::kFailed;
    }
  }
  CloseHandle(handle);
  return TResult::kTaken;
}

}  // namespace platform
