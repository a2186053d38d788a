#pragma once

// Pieces of the Win32 file layer shared by its files (not part of the
// platform interface).

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform {

// Owns a file handle and closes it once.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~ScopedHandle() { Close(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  bool Close() {
    if (!valid()) return true;
    BOOL ok = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE handle, std::string_view data);
std::string SystemMessage(DWORD code);

// Reads the open file `handle` (named `name` in messages) whole, at most
// `limit` bytes: kTooLarge when it holds more.
ReadStatus ReadOpenFile(HANDLE handle, const std::string& name, uint64_t limit, std::string& data,
                        std::string* error);

// A TAppendFile on an open handle, which it owns.
std::unique_ptr<TAppendFile> AppendFileOn(HANDLE handle);

}  // namespace platform
