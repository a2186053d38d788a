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
