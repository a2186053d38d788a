/*
 * Makes and recognises symbolic links through std::filesystem, using error codes instead of
 * exceptions, so a failed call comes back as false.
 */
#include "tests/support/links.h"

#include <filesystem>

namespace fs = std::filesystem;

bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  std::error_code error;
  if (folder)
    fs::create_directory_symlink(target, link, error);
  else
    fs::create_symlink(target, link, error);
  return !error;
}

bool IsLink(const std::string& path) {
  std::error_code error;
  return fs::is_symlink(path, error);
}
