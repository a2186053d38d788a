#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The entries of one folder with their kind, size and age, taken a piece at
// a time, for housekeeping that removes old files between other work.
// Links are never followed: a link is an entry of its own (not a plain
// file), whatever it points to, and the folder itself must not be a link.
// Like any listing it is no snapshot: an entry added or removed while it
// runs may or may not be in it.
//
// Thread safety: one thread at a time.
class TFolderSweep {
 public:
  struct TEntry {
    std::string Name;
    bool Plain = false;  // a plain file: no link, folder or device
    uint64_t Size = 0;
    int64_t ModifiedSeconds = 0;  // last written, in seconds since 1970 (UTC)
  };

  virtual ~TFolderSweep() = default;
  // Looks at up to `entries` further entries of the folder, of any name, and
  // appends those whose names NameMatches prefix*suffix.  Answers false once
  // the folder is done.
  virtual bool Next(size_t entries, std::vector<TEntry>& found) = 0;
  // Removes the entry `name` of the folder that was opened: a link goes,
  // never what it points to; a folder is never removed.
  virtual bool Remove(const std::string& name) = 0;

  // Null when the folder cannot be opened, or is a link.
  static std::unique_ptr<TFolderSweep> Open(const std::string& folder, const std::string& prefix,
                                            const std::string& suffix);
};

}  // namespace platform
