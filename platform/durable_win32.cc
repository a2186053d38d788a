/*
 * Creates files that can be flushed to disk and moves them to free names through the Win32 calls.
 * Data goes out through the object from Create, which owns its handle. The move can itself be
 * asked to wait for the disk, while syncing a folder does nothing here.
 */
#include "platform/durable.h"

#include <windows.h>

namespace platform {

namespace {

class Win32NewFile : public TNewFile {
 public:
  explicit Win32NewFile(HANDLE handle) : handle_(handle) {}
  ~Win32NewFile() override { ::CloseHandle(handle_); }
  Win32NewFile(const Win32NewFile&) = delete;
  Win32NewFile& operator=(const Win32NewFile&) = delete;

  bool Write(std::string_view data) override {
    while (!data.empty()) {
      DWORD written = 0;
      // WriteFile takes a 32-bit count, so at most 1 GiB goes out at a time: 2.5 GiB is written as
      // 1, 1 and 0.5 GiB.
      DWORD size = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
      // A successful write of no bytes counts as a failure, otherwise the loop would never end.
      if (!::WriteFile(handle_, data.data(), size, &written, nullptr) || written == 0) return false;
      data.remove_prefix(written);
    }
    return true;
  }

  bool Sync() override { return ::FlushFileBuffers(handle_) != FALSE; }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<TNewFile> TNewFile::Create(const std::string& path) {
  // Others may read the file while it is open, but not write or delete it. A file already there is
  // emptied.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32NewFile>(handle);
}

bool SyncFile(const std::string& path) {
  // FlushFileBuffers wants a handle opened for writing.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = ::FlushFileBuffers(handle) != FALSE;
  ::CloseHandle(handle);
  return ok;
}

bool SyncFolder(const std::string& /*folder*/) { return true; }

TMoveResult MoveToFreeName(const std::string& from, const std::string& to, bool writeThrough) {
  // Without the replace flag the move fails when the target exists, which is what keeps an
  // existing file.
  if (::MoveFileExA(from.c_str(), to.c_str(), writeThrough ? MOVEFILE_WRITE_THROUGH : 0))
    return TMoveResult::kMoved;
  DWORD code = ::GetLastError();
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? TMoveResult::kTaken
                                                                   : TMoveResult::kFailed;
}

}  // namespace platform
