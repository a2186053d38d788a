#pragma once

#include <string>

// Creates the folder `path` together with its missing parent folders.
// Throws Exception("Unable to create directory") for an empty path.
// Answers true when the folder exists afterwards (or the path is too short
// to be created, or is a root).
bool CreateFolderPath(const std::string& path);

// The folder part of a path: everything up to and including the last path
// delimiter or drive colon; empty when there is none.
std::string ExtractFilePath(const std::string& path);
// `path` with one path delimiter added at the end when it has none.
std::string IncludeTrailingDelimiter(const std::string& path);
// `path` without its trailing path delimiter.
std::string ExcludeTrailingDelimiter(const std::string& path);

// True for a path that does not depend on the working folder: one that
// starts with a path delimiter, or on Windows with a drive letter.
bool IsAbsolutePath(const std::string& path);
// `path` taken relative to `base` (a folder ending in a path delimiter)
// unless it is absolute.  "." and ".." components of the relative part are
// resolved against `base`, never above its root.
std::string ResolveAgainst(const std::string& base, const std::string& path);
