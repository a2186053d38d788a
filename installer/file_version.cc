/*
 * Reads a file's version numbers from its version resource, and finds the running program's path
 * and the folder part of a path.
 */
#include "installer/file_version.h"

#include <windows.h>

#include <vector>

void ReadVersion(const std::string& path, int& major, int& minor, int& release, int& build) {
  // Set first, so that every early return leaves -1 in all four.
  major = minor = release = build = -1;
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
  if (size == 0) return;
  std::vector<char> buffer(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, buffer.data())) return;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(buffer.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return;
  // Each 32-bit half packs two numbers: 0x00020005 gives major 2, minor 5.
  major = HIWORD(info->dwFileVersionMS);
  minor = LOWORD(info->dwFileVersionMS);
  release = HIWORD(info->dwFileVersionLS);
  build = LOWORD(info->dwFileVersionLS);
}

std::string OwnExecutablePath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    // A length equal to the buffer size means the path was cut, so the loop retries with twice the
    // room.
    if (n < path.size()) return std::string(path.data(), n);
    path.resize(path.size() * 2);
  }
}

std::string ExtractFolder(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
