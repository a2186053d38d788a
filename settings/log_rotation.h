#pragma once

#include <string>

#include "settings/housekeeping_setting.h"

namespace platform {
class TFolder;
}

// Keeps the log within its bound: once the file has reached the bound, it
// is renamed to <name>.1 before the next line, an older <name>.1 to <name>.2
// and so on up to <name>.<Keep>; what would go beyond that is removed.  The
// next line then starts a new file.  A file that cannot be renamed (another
// program holds it) is tried again before the next line and grows
// meanwhile.
//
// The files are the log `name` and its rotated files in `folder`, reached
// without following a link (see platform::TFolder).
//
// Call it under the log's lock, just before a line is appended.
void RotateWhenFull(const platform::TFolder& folder, const std::string& name,
                    const TLogRotation& rotation);

// The name of the n-th rotated file (n from 1).
std::string RotatedLogName(const std::string& fileName, int n);
