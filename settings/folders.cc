/*
 * Path handling for both delimiter styles, and the creation of a folder with its parents. The
 * splitting and trimming functions work on the text alone. ResolveAgainst climbs with them for
 * "..", and CreateFolderPath recurses with them towards the root, then makes the folders on the
 * way back down.
 */
#include "settings/folders.h"

#include "common/exception.h"
#include "platform/files.h"

std::string ExtractFilePath(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // A colon ends the folder part only on Windows, where "C:x.txt" gives "C:".
    if (platform::IsPathDelimiter(c) || (c == ':' && platform::PathDelimiter() == '\\'))
      return path.substr(0, i);
  }
  return std::string();
}

std::string IncludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && platform::IsPathDelimiter(path.back())) return path;
  return path + platform::PathDelimiter();
}

std::string ExcludeTrailingDelimiter(const std::string& path) {
  if (!path.empty() && platform::IsPathDelimiter(path.back()))
    return path.substr(0, path.size() - 1);
  return path;
}

bool IsAbsolutePath(const std::string& path) {
  if (!path.empty() && platform::IsPathDelimiter(path[0])) return true;
  return platform::PathDelimiter() == '\\' && path.size() >= 2 && path[1] == ':';
}

// From "/srv/app/", the path "../log/x" leads to "/srv/", "/srv/log" and then "/srv/log/x".
std::string ResolveAgainst(const std::string& base, const std::string& path) {
  if (IsAbsolutePath(path)) return path;
  std::string result = base;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !platform::IsPathDelimiter(path[end])) ++end;
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // Up one folder, but never past the root ("/" or "C:\").
      std::string parent = ExtractFilePath(ExcludeTrailingDelimiter(result));
      if (!parent.empty() && platform::IsPathDelimiter(parent.back())) result = parent;
    } else if (!part.empty() && part != ".") {
      result = IncludeTrailingDelimiter(result) + part;
    }
    start = end + 1;
  }
  return result;
}

bool CreateFolderPath(const std::string& path) {
  if (path.empty()) throw Exception("Unable to create directory");
  std::string folder = ExcludeTrailingDelimiter(path);
  if (folder.size() < 3 || platform::DirectoryExists(folder) || ExtractFilePath(folder) == folder)
    return true;
  // Parents come first. The second look accepts a folder that something else made in between, when
  // MakeDirectory fails.
  return CreateFolderPath(ExtractFilePath(folder)) &&
         (platform::MakeDirectory(folder) || platform::DirectoryExists(folder));
}
