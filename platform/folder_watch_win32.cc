#include "platform/folder_watch.h"

#include <windows.h>

#include "platform/files.h"

namespace platform {

namespace {

// A file renamed or moved into the folder is "renamed, new name"; a file
// created there is "added", and "modified" once its writer has written.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;
// Room for the news of some 15,000 files between two reads; a folder on
// another machine takes at most 64 KiB.
constexpr DWORD kBufferSize = 512 * 1024;
constexpr DWORD kRemoteBufferSize = 64 * 1024;

// The names come from directory change reports read into a buffer while the
// thread waits (overlapped).  Between two reads the system keeps the changes
// of an open folder handle; when they do not fit, it says so and the names
// count as lost.
class DirectoryChangesWatch : public TFolderWatch {
 public:
  DirectoryChangesWatch(std::string folder, std::string prefix, std::string suffix,
                        bool departures)
      : folder_(std::move(folder)),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)),
        departures_(departures),
        wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        buffer_(kBufferSize / sizeof(DWORD)) {
    Open();
  }

  ~DirectoryChangesWatch() override {
    Close();
    if (wake_) ::CloseHandle(wake_);
    if (done_) ::CloseHandle(done_);
  }

  DirectoryChangesWatch(const DirectoryChangesWatch&) = delete;
  DirectoryChangesWatch& operator=(const DirectoryChangesWatch&) = delete;

  bool Wait(unsigned ms) override {
    if (folder_handle_ == INVALID_HANDLE_VALUE) Open();
    DWORD start = ::GetTickCount();
    for (;;) {
      DWORD spent = ::GetTickCount() - start;
      DWORD left = spent < ms ? ms - spent : 0;
      HANDLE handles[2] = {wake_, done_};
      DWORD count = folder_handle_ != INVALID_HANDLE_VALUE ? 2 : 1;
      DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, left);
      if (result == WAIT_OBJECT_0) return true;
      if (result != WAIT_OBJECT_0 + 1) return false;
      // Only watched names end the wait; the service's own output files do
      // not.
      if (Collect()) return true;
      if (left == 0) return false;
    }
  }

  void Wake() override { ::SetEvent(wake_); }

  bool TakeNames(std::vector<std::string>& names) override {
    if (folder_handle_ == INVALID_HANDLE_VALUE) Open();
    // A completed read is taken and the next one started; the system hands
    // over what it kept meanwhile.
    while (folder_handle_ != INVALID_HANDLE_VALUE &&
           ::WaitForSingleObject(done_, 0) == WAIT_OBJECT_0)
      Collect();
    names.insert(names.end(), names_.begin(), names_.end());
    names_.clear();
    bool complete = !lost_;
    lost_ = folder_handle_ == INVALID_HANDLE_VALUE;
    return complete;
  }

 private:
  // Opens the folder (others may still rename or remove it) and starts the
  // first read.  Whatever appeared before is unknown.
  void Open() {
    lost_ = true;
    folder_handle_ =
        ::CreateFileA(folder_.c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder_handle_ != INVALID_HANDLE_VALUE) Read();
  }

  void Close() {
    if (folder_handle_ == INVALID_HANDLE_VALUE) return;
    ::CancelIo(folder_handle_);
    DWORD ignored;
    ::GetOverlappedResult(folder_handle_, &overlapped_, &ignored, TRUE);
    ::CloseHandle(folder_handle_);
    folder_handle_ = INVALID_HANDLE_VALUE;
    ::ResetEvent(done_);
    lost_ = true;
  }

  void Read() {
    ZeroMemory(&overlapped_, sizeof overlapped_);
    overlapped_.hEvent = done_;
    ::ResetEvent(done_);
    if (::ReadDirectoryChangesW(folder_handle_, buffer_.data(), size_, FALSE, kFilter, nullptr,
                                &overlapped_, nullptr))
      return;
    if (::GetLastError() == ERROR_INVALID_PARAMETER && size_ > kRemoteBufferSize) {
      size_ = kRemoteBufferSize;
      Read();
      return;
    }
    Close();
  }

  // Takes in a completed read and starts the next; answers whether it named
  // a watched file or lost news.  A folder that went away is let go at once
  // (an open handle would keep it from being created again) and watched
  // again once it exists.
  bool Collect() {
    DWORD bytes = 0;
    if (!::GetOverlappedResult(folder_handle_, &overlapped_, &bytes, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return false;
      bool overflow = ::GetLastError() == ERROR_NOTIFY_ENUM_DIR;
      lost_ = true;
      if (overflow && FolderExists())
        Read();
      else
        Close();
      return true;
    }
    bool changed = bytes == 0;  // the changes did not fit: nobody knows which
    if (changed) lost_ = true;
    for (DWORD offset = 0; bytes > 0;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(
          reinterpret_cast<const char*>(buffer_.data()) + offset);
      if (Wanted(info->Action))
        changed = Keep(info->FileName, info->FileNameLength / sizeof(WCHAR)) || changed;
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
    if (FolderExists())
      Read();
    else
      Close();
    return changed;
  }

  bool Wanted(DWORD action) const {
    if (departures_)
      return action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME;
    return action == FILE_ACTION_ADDED || action == FILE_ACTION_MODIFIED ||
           action == FILE_ACTION_RENAMED_NEW_NAME;
  }

  // Keeps a reported name, in the code page of the 8-bit file functions, when
  // it is a watched one.
  bool Keep(const WCHAR* wide, DWORD length) {
    int size = ::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), nullptr, 0, nullptr,
                                     nullptr);
    if (size <= 0) return false;
    std::string name(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), name.data(), size, nullptr,
                          nullptr);
    if (!NameMatches(name, prefix_, suffix_)) return false;
    if (departures_) {
      names_.push_back(std::move(name));
      return true;
    }
    // Folders, hidden and system files are no input, as in a listing.
    DWORD attributes = ::GetFileAttributesA((folder_ + name).c_str());
    const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & skip)) return false;
    names_.push_back(std::move(name));
    return true;
  }

  bool FolderExists() const {
    DWORD attributes = ::GetFileAttributesA(folder_.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::string folder_;
  std::string prefix_;
  std::string suffix_;
  bool departures_;
  HANDLE wake_;
  HANDLE done_;
  HANDLE folder_handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;       // DWORD-aligned, as the reports must be
  DWORD size_ = kBufferSize;        // bytes of it in use
  std::vector<std::string> names_;  // watched names not yet taken
  bool lost_ = true;                // names_ may miss some
};

}  // namespace

std::unique_ptr<TFolderWatch> TFolderWatch::Create(const std::string& folder,
                                                   const std::string& prefix,
                                                   const std::string& suffix,
                                                   TEvents events) {
  return std::make_unique<DirectoryChangesWatch>(folder, prefix, suffix,
                                                 events == TEvents::kDepartures);
}

}  // namespace platform
