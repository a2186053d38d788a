/*
 * Makes links by trying a symbolic link first and, for folders, a junction when that produced
 * nothing. Success of the first try is judged by IsLink reading the path back, not by the call's
 * own result.
 */
#include "tests/support/links.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A junction (a mount point reparse point) at `link` leading to the folder
// `target`: what any user may make, no privilege needed.
bool MakeJunction(const std::string& target, const std::string& link) {
  if (!::CreateDirectoryA(link.c_str(), nullptr)) return false;
  // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS; the other flag opens the reparse point
  // itself instead of following it.
  HANDLE handle = ::CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::path(target).wstring();
  std::wstring print = fs::path(target).wstring();
  // REPARSE_DATA_BUFFER's mount point layout: tag, length, reserved, four
  // offsets and lengths, then both names with their terminating zeros.
  std::vector<char> buffer(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* words = reinterpret_cast<USHORT*>(buffer.data() + 8);
  *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  *reinterpret_cast<USHORT*>(buffer.data() + 4) = static_cast<USHORT>(buffer.size() - 8);
  // Offsets and lengths are in bytes, counted from the start of the names, and lengths leave out
  // the terminating zeros. For the target C:\t the substitute has 8 characters and the print name
  // 4, giving 0, 16, 18 and 8 in a buffer of 44 bytes.
  words[0] = 0;
  words[1] = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  words[2] = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
  words[3] = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  auto* names = reinterpret_cast<wchar_t*>(buffer.data() + 16);
  std::copy(substitute.begin(), substitute.end(), names);
  // The extra 1 steps over the substitute's terminating zero, which the zero-filled buffer already
  // holds.
  std::copy(print.begin(), print.end(), names + substitute.size() + 1);
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                              static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(handle);
  // Takes the new folder away again, so that a failed attempt does not leave a plain folder at the
  // link's path.
  if (!ok) ::RemoveDirectoryA(link.c_str());
  return ok;
}

}  // namespace

bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  ::CreateSymbolicLinkA(link.c_str(), target.c_str(), flags);
  if (IsLink(link)) return true;
  return folder && MakeJunction(target, link);
}

bool IsLink(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a link.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}
