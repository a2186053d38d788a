/*
 * Finds the path of the running executable, loads its version resource and splits the fixed part
 * into four numbers.
 */
#include "platform/version.h"

#include <windows.h>

#include <vector>

namespace platform {

void ReadOwnVersion(int& major, int& minor, int& release, int& build) {
  // Set first, so each early return leaves all four at -1.
  major = minor = release = build = -1;
  char path[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A result equal to the buffer size means the path was cut.
  if (n == 0 || n >= sizeof path) return;
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
  if (size == 0) return;
  std::vector<char> buffer(size);
  if (!::GetFileVersionInfoA(path, 0, size, buffer.data())) return;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!::VerQueryValueA(buffer.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return;
  // 0x00020005 gives major 2 and minor 5.
  major = HIWORD(info->dwFileVersionMS);
  minor = LOWORD(info->dwFileVersionMS);
  release = HIWORD(info->dwFileVersionLS);
  build = LOWORD(info->dwFileVersionLS);
}

}  // namespace platform
