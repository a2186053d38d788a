#pragma once

namespace platform {

// The file version of the running executable: from its version resource on
// Windows, compiled in elsewhere.  All four are -1 when it cannot be read.
void ReadOwnVersion(int& major, int& minor, int& release, int& build);

}  // namespace platform
