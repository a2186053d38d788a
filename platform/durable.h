#pragma once

#include <memory>
#include <string>
#include <string_view>

// Files that must survive a loss of power: a file's bytes are put on the
// disk before the file is published, and the folder entries that publish it
// after.  Paths are 8-bit texts, as in files.h; nothing here throws.
namespace platform {

// A new file being written, closed by the destructor.
class TNewFile {
 public:
  virtual ~TNewFile() = default;
  // Writes all of `data` after what was written before.  False on failure
  // (a full disk): the file may then hold a part of it.
  virtual bool Write(std::string_view data) = 0;
  // Returns once the file's bytes are on the disk (fdatasync on POSIX,
  // FlushFileBuffers on Windows).
  virtual bool Sync() = 0;

  // Creates the file, replacing one of that name; null on failure.
  static std::unique_ptr<TNewFile> Create(const std::string& path);
};

// Puts the bytes of an existing file on the disk.
bool SyncFile(const std::string& path);

// Puts the entries of a folder on the disk: files created in it, moved into
// it or out of it.  POSIX: an fsync of the folder.  Windows keeps no such
// thing apart: its moves are written through (MoveToFreeName), and the
// answer is true.
bool SyncFolder(const std::string& folder);

enum class TMoveResult { kMoved, kTaken, kFailed };

// Moves a file to a name that must be free: never replaces, and answers
// kTaken when `to` exists.  With `writeThrough` the move is on the disk when
// it returns on Windows (MOVEFILE_WRITE_THROUGH); on POSIX a SyncFolder of
// either folder does that.
TMoveResult MoveToFreeName(const std::string& from, const std::string& to, bool writeThrough);

}  // namespace platform
