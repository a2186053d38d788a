/*
 * Answers questions about files and disks with one stat or statvfs call each, and leaves the
 * output argument alone on failure.
 */
#include "platform/file_info.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace platform {

bool FileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FreeDiskSpace(const std::string& folder, uint64_t& bytes) {
  struct statvfs fs;
  // statvfs fails on an empty path, so an empty folder name is taken as the current folder.
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) return false;
  // The blocks left to a process without the privilege of the reserve.
  bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  return true;
}

TFileIdentity FileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace platform
