/*
 * Opens or creates a file for appending and hands it out as a TAppendFile that owns the handle. A
 * link, or a name that shares its file with another hard link, is deleted and created anew, so
 * appends do not reach that other file. A failure to open comes back as null with the system's
 * text; the later operations answer only true or false.
 */
#include "platform/plain_append.h"

#include <windows.h>

#include "platform/system_error.h"

namespace platform {

namespace {

class PlainAppendFile : public TAppendFile {
 public:
  explicit PlainAppendFile(HANDLE handle) : handle_(handle) {}
  ~PlainAppendFile() override { ::CloseHandle(handle_); }
  PlainAppendFile(const PlainAppendFile&) = delete;
  PlainAppendFile& operator=(const PlainAppendFile&) = delete;

  // A failure midway leaves the chunks already written in the file; empty data succeeds without a
  // write.
  bool Append(std::string_view data) override {
    // Seeks each time, since Truncate moves the position and the share mode lets other handles
    // lengthen the file.
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle_, zero, nullptr, FILE_END)) return false;
    while (!data.empty()) {
      // WriteFile counts in a DWORD, so 2.5 GiB is offered as 1, 1 and 0.5 GiB.
      DWORD chunk = static_cast<DWORD>(data.size() > 0x40000000 ? 0x40000000 : data.size());
      DWORD written = 0;
      if (!::WriteFile(handle_, data.data(), chunk, &written, nullptr) || written == 0)
        return false;
      data.remove_prefix(written);
    }
    return true;
  }
  bool Truncate(uint64_t size) override {
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(handle_, offset, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_);
  }
  // The file keeps the permissions of its folder.
  bool RestrictToOwner() override { return true; }
  bool Sync() override { return ::FlushFileBuffers(handle_) != FALSE; }

 private:
  HANDLE handle_;
};

constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the name itself, a reparse point (a link, a junction) included.
HANDLE OpenName(const std::string& path, DWORD disposition) {
  return ::CreateFileA(path.c_str(), kAccess, kShare, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::unique_ptr<TAppendFile> OpenPlainAppend(const std::string& path, uint64_t& size,
                                             std::string& error) {
  size = 0;
  HANDLE handle = OpenName(path, OPEN_ALWAYS);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastSystemErrorText();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD notPlain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  // With a second hard link, appends would change a file known under another name too.
  if (::GetFileInformationByHandle(handle, &info) && !(info.dwFileAttributes & notPlain) &&
      info.nNumberOfLinks == 1) {
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return std::make_unique<PlainAppendFile>(handle);
  }
  ::CloseHandle(handle);
  // Something other than a plain file of its own stands there: it goes (a
  // link goes itself, not what it leads to).
  if (!::DeleteFileA(path.c_str())) {
    error = LastSystemErrorText();
    return nullptr;
  }
  // CREATE_NEW fails if something took the name since the delete; `size` is still the 0 set above.
  handle = OpenName(path, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) {
    error = LastSystemErrorText();
    return nullptr;
  }
  return std::make_unique<PlainAppendFile>(handle);
}

}  // namespace platform
