#pragma once

#include <cstdint>
#include <string>

// What the system tells about a file and about the disk it lives on.  Never
// throws.
namespace platform {

// The size of the file (a link: of the file it points to).  False when it
// cannot be looked at.
bool FileSize(const std::string& path, uint64_t& size);

// The bytes this process may still write on the disk that holds `folder`.
// False when the system cannot tell.
bool FreeDiskSpace(const std::string& folder, uint64_t& bytes);

// What tells a file from every other file on the machine, whatever its name:
// device and inode number on POSIX, volume serial number and file ID on
// Windows.  A file keeps it when it is renamed; a new file of the same name
// has another.
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool operator==(const TFileIdentity& other) const = default;
};
// The identity of the file at `path` (following a link); all zeros when it
// cannot be looked at.
TFileIdentity FileIdentity(const std::string& path);

}  // namespace platform
