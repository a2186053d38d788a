#pragma once

#include <string>

#include "settings/housekeeping_setting.h"

// Keeps the log within its bound: once the file has reached the bound, it
// is renamed to <name>.1 before the next line, an older <name>.1 to <name>.2
// and so on up to <name>.<Keep>; what would go beyond that is removed.  The
// next line then starts a new file.  A file that cannot be renamed (another
// program holds it) is tried again before the next line and grows
// meanwhile.
//
// Call it under the log's lock, just before a line is appended.
void RotateWhenFull(const std::string& fileName, const TLogRotation& rotation);

// The name of the n-th rotated file (n from 1).
std::string RotatedLogName(const std::string& fileName, int n);
