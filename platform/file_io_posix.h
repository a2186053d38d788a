#pragma once

// Pieces of the POSIX file layer shared by its files (not part of the
// platform interface).

#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform {

// Closes a file descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data);

// Reads the open file `fd` (named `name` in messages) whole, at most
// `limit` bytes: kTooLarge when it holds more, kBusy when its writer still
// holds it open (see ReadWholeFile).
ReadStatus ReadOpenFile(int fd, const std::string& name, uint64_t limit, std::string& data,
                        std::string* error);

// Moves `from` (relative to fromFd, or AT_FDCWD) to `to`; with replace false
// never over an existing entry.
bool RenameAt(int fromFd, const std::string& from, int toFd, const std::string& to, bool replace);

// A listing of the open folder `dir`, which it owns.
std::unique_ptr<TFolderListing> ListingOn(DIR* dir, const std::string& prefix,
                                          const std::string& suffix);

// A TAppendFile on an open descriptor, which it owns.
std::unique_ptr<TAppendFile> AppendFileOn(int fd);

// The descriptor of a TFolder of this platform (valid while it lives).
class TFolder;
int FolderDescriptor(const TFolder& folder);

}  // namespace platform
