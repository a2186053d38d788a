#pragma once

#include <string>

// The file version from the version resource of the file at `path`; all four
// numbers are -1 when it cannot be read.
void ReadVersion(const std::string& path, int& major, int& minor, int& release, int& build);

// Full path of the running program.
std::string OwnExecutablePath();
// The folder of `path` with its trailing backslash ("" when it has none).
std::string ExtractFolder(const std::string& path);
