#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Files and folders.  Paths are 8-bit texts; on Windows the A functions are
// used.  Every operation answers false (or an empty result) on failure and
// never throws.
namespace platform {

// The path delimiter of this platform: '\\' on Windows, '/' elsewhere.
char PathDelimiter();
// True for a character that separates path components here (on Windows
// both '\\' and '/').
bool IsPathDelimiter(char c);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates one folder; its parent must exist.
bool MakeDirectory(const std::string& path);
// Moves a file.  With replace false the move fails when `to` exists, so an
// existing file is never overwritten.
bool RenameFile(const std::string& from, const std::string& to, bool replace);
bool RemoveFile(const std::string& path);

// Reads a whole file, opened so that nobody may write it meanwhile.  For
// files a person names (links are followed); files in the data folder are
// read with TFolder::Read, which also answers kNotAFile and kTooLarge.
enum class ReadStatus { kOk, kMissing, kBusy, kFailed, kNotAFile, kTooLarge };
ReadStatus ReadWholeFile(const std::string& path, std::string& data, std::string* error);

// Creates the file (replacing one of that name), writes data, closes it.
bool WriteWholeFile(const std::string& path, std::string_view data);

// Replaces the file's contents so that a crash at any moment leaves either
// the old or the new contents: the new contents are written beside the file
// and renamed over it.
bool ReplaceFileContents(const std::string& path, std::string_view data);

// Overwrites an existing file of exactly data.size() bytes with one write at
// offset 0 and no truncation.  For files that fit in one disk sector this
// never leaves a torn file.  False when the file is missing or of another
// size (nothing is written then).
bool OverwriteSameSize(const std::string& path, std::string_view data);

// A file opened for appending, closed by the destructor.  Others may read,
// write, rename and delete the file while it is open.
class TAppendFile {
 public:
  virtual ~TAppendFile() = default;
  // One write call of the whole text at the end of the file.
  virtual bool Append(std::string_view data) = 0;
  // Cuts the file to its first `size` bytes (what a failed Append left
  // beyond them goes).
  virtual bool Truncate(uint64_t size) = 0;
  // Makes the file readable and writable by its owner only (mode 0600 on
  // POSIX).  On Windows the file keeps the permissions of its folder, and
  // this does nothing.
  virtual bool RestrictToOwner() = 0;
  // Returns once the file's bytes are on the disk (fdatasync on POSIX,
  // FlushFileBuffers on Windows).
  virtual bool Sync() = 0;

  // Opens an existing file; null when it does not exist or cannot be opened.
  static std::unique_ptr<TAppendFile> OpenExisting(const std::string& path);
  // Creates the file, replacing one of that name; null on failure.
  static std::unique_ptr<TAppendFile> Create(const std::string& path);
  // Create, for a file that only the service's account may read or write:
  // created with mode 0600 on POSIX (a file of that name that stood there is
  // given it too), so that nobody else can open it at any moment.  On
  // Windows the same as Create.
  static std::unique_ptr<TAppendFile> CreateOwnerOnly(const std::string& path);
};

// True when `name` starts with `prefix` and ends with `suffix`, compared
// without regard to letter case, as the wildcard prefix*suffix matches it.
bool NameMatches(std::string_view name, std::string_view prefix, std::string_view suffix);

// A listing of a folder taken a piece at a time, so that a folder of many
// entries can be listed between other work.  Names (without folder) of the
// entries that NameMatches prefix*suffix, of every kind (plain files,
// folders, links, FIFOs...: what a name stands for is for the caller to look
// at, without following a link); hidden and system entries are left out.
// Like any listing it is no snapshot: a file added or removed while it runs
// may or may not be in it; a file present throughout is.
class TFolderListing {
 public:
  virtual ~TFolderListing() = default;
  // Looks at up to `entries` further entries of the folder, of any name, and
  // appends the names that match.  Answers false once the folder is done.
  virtual bool Next(size_t entries, std::vector<std::string>& names) = 0;

  // Null when the folder cannot be listed.
  static std::unique_ptr<TFolderListing> Open(const std::string& folder, const std::string& prefix,
                                              const std::string& suffix);
};

// The whole listing at once.  ok is false when the folder cannot be listed.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& prefix,
                                   const std::string& suffix, bool* ok);

// The platform's locale-aware, case-sensitive text comparison for names:
// negative, 0 or positive.
int CompareNames(const std::string& a, const std::string& b);

// The folder of the running executable, ending in a path delimiter.
std::string ExecutableFolder();

}  // namespace platform
