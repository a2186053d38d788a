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

}  // namespace platform
