/*
 * Answers questions about files and disks through Win32 calls, joining the 32-bit halves that
 * Windows reports into 64-bit values. Outputs are set only on success.
 */
#include "platform/file_info.h"

#include <windows.h>

namespace platform {

bool FileSize(const std::string& path, uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  // The high half counts units of 4 GiB: high 1 and low 5 make 4294967301 bytes.
  size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

bool FreeDiskSpace(const std::string& folder, uint64_t& bytes) {
  ULARGE_INTEGER available;
  // Null stands for the current folder's disk. The first output is what this caller may use, which
  // a quota can make less than the free space.
  if (!::GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &available, nullptr,
                             nullptr))
    return false;
  bytes = available.QuadPart;
  return true;
}

TFileIdentity FileIdentity(const std::string& path) {
  // No access asked for: only the file's attributes are read.  Backup
  // semantics let a folder be opened too.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(file, &info) != FALSE;
  ::CloseHandle(file);
  // The handle is already closed here, so neither outcome leaks it.
  if (!ok) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace platform
