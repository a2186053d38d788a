/*
 * Does the reading, writing and appending on open Win32 handles. WriteAll carries the appends, and
 * ReadOpenFile collects a file in pieces up to a limit. An append file owns its handle through
 * ScopedHandle, while WriteAll and ReadOpenFile leave the handle open for their caller.
 */
#include "platform/file_io_win32.h"

#include <algorithm>

#include "common/text.h"

namespace platform {

namespace {

class WinAppendFile : public TAppendFile {
 public:
  explicit WinAppendFile(HANDLE handle) : handle_(handle) {}
  bool Append(std::string_view data) override {
    LARGE_INTEGER zero{};
    // The position is set before each write, because Truncate moves it and another writer may have
    // moved the end.
    if (!::SetFilePointerEx(handle_.get(), zero, nullptr, FILE_END)) return false;
    return WriteAll(handle_.get(), data);
  }
  bool Truncate(uint64_t size) override {
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the current position, so the seek must come first.
    return ::SetFilePointerEx(handle_.get(), offset, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(handle_.get());
  }
  bool RestrictToOwner() override { return true; }
  bool Sync() override { return ::FlushFileBuffers(handle_.get()) != FALSE; }

 private:
  ScopedHandle handle_;
};

}  // namespace

bool WriteAll(HANDLE handle, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(data.size() - done > 0x40000000 ? 0x40000000 : data.size() - done);
    DWORD written = 0;
    if (!::WriteFile(handle, data.data() + done, chunk, &written, nullptr)) return false;
    if (written == 0) return false;
    done += written;
  }
  return true;
}

std::string SystemMessage(DWORD code) {
  char buffer[512];
  // Inserts such as %1 stay as text, since no arguments are passed for them. A code without a
  // message gives n = 0 and so an empty string.
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' || buffer[n - 1] == ' ')) --n;
  return std::string(buffer, n);
}

ReadStatus ReadOpenFile(HANDLE handle, const std::string& name, uint64_t limit, std::string& data,
                        std::string* error) {
  data.clear();
  // Never more than limit + 1 bytes: the one beyond tells a file that grew
  // past the limit since it was looked at.
  char buffer[65536];
  for (;;) {
    // With limit 100 the first read asks for 101 bytes; once 100 are held it asks for 1, and
    // getting it means kTooLarge. The limit must be below the largest uint64_t, or the + 1 wraps
    // to 0.
    uint64_t room = limit - std::min<uint64_t>(limit, data.size()) + 1;
    DWORD asked = static_cast<DWORD>(std::min<uint64_t>(sizeof buffer, room));
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, asked, &n, nullptr)) {
      if (error) *error = Format("Read error on \"%s\". %s", name.c_str(), SystemMessage(::GetLastError()).c_str());
      return ReadStatus::kFailed;
    }
    data.append(buffer, n);
    if (data.size() > limit) {
      data.clear();
      return ReadStatus::kTooLarge;
    }
    // Only a read of no bytes ends the loop; a short one is followed by another.
    if (n == 0) break;
  }
  return ReadStatus::kOk;
}

std::unique_ptr<TAppendFile> AppendFileOn(HANDLE handle) {
  return std::make_unique<WinAppendFile>(handle);
}

}  // namespace platform
