#include "platform/folder_watch.h"

#include <windows.h>

namespace platform {

namespace {

class ChangeNotificationWatch : public TFolderWatch {
 public:
  explicit ChangeNotificationWatch(std::string folder)
      : folder_(std::move(folder)), wake_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    Open();
  }

  ~ChangeNotificationWatch() override {
    if (change_ != INVALID_HANDLE_VALUE) ::FindCloseChangeNotification(change_);
    if (wake_) ::CloseHandle(wake_);
  }

  bool Wait(unsigned ms) override {
    if (change_ == INVALID_HANDLE_VALUE) Open();
    HANDLE handles[2] = {wake_, change_};
    DWORD count = change_ != INVALID_HANDLE_VALUE ? 2 : 1;
    DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, ms);
    if (result == WAIT_OBJECT_0) return true;
    if (result == WAIT_OBJECT_0 + 1) {
      // Arm the notification for the next change.  A folder that went away
      // is let go at once (an open notification would keep it from being
      // created again) and watched again once it exists.
      DWORD attributes = ::GetFileAttributesA(folder_.c_str());
      bool gone = attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY);
      if (gone || !::FindNextChangeNotification(change_)) {
        ::FindCloseChangeNotification(change_);
        change_ = INVALID_HANDLE_VALUE;
      }
      return true;
    }
    return false;
  }

  void Wake() override { ::SetEvent(wake_); }

 private:
  void Open() {
    change_ = ::FindFirstChangeNotificationA(
        folder_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  }

  std::string folder_;
  HANDLE wake_;
  HANDLE change_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<TFolderWatch> TFolderWatch::Create(const std::string& folder,
                                                   const std::string& /*prefix*/,
                                                   const std::string& /*suffix*/) {
  // The change notification names no file, so every change counts.
  return std::make_unique<ChangeNotificationWatch>(folder);
}

}  // namespace platform
