/*
 * Implements the platform's file functions on the ANSI Win32 calls. Handles needed within one
 * function sit in a ScopedHandle, while the TAppendFile openers hand a raw handle on to
 * AppendFileOn. The share mode given to CreateFileA decides who may have the file open at the same
 * time, so it is part of each function's behaviour. A listing starts in TFolderListing::Open,
 * which makes the first search, and goes on through Next until that returns false.
 */
#include "platform/files.h"

#include <windows.h>

#include <cstdint>

#include "common/text.h"
#include "platform/file_io_win32.h"

namespace platform {

char PathDelimiter() { return '\\'; }
bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

bool FileExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeDirectory(const std::string& path) {
  // Creates one level only: false when the parent is missing or the name is already taken.
  return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
  // MOVEFILE_COPY_ALLOWED is not given, so moving a file to another volume fails.
  DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
  return ::MoveFileExA(from.c_str(), to.c_str(), flags) != FALSE;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != FALSE; }

ReadStatus ReadWholeFile(const std::string& path, std::string& data, std::string* error) {
  data.clear();
  // Share mode read only: a file that its writer still holds open for writing
  // cannot be opened, and nobody can start writing it while it is read.
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Saved at once, since the calls that build the message may change the last error.
    DWORD code = ::GetLastError();
    if (error) *error = Format("Cannot open file \"%s\". %s", path.c_str(), SystemMessage(code).c_str());
    // A missing folder on the way counts as a missing file.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadStatus::kMissing;
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return ReadStatus::kBusy;
    return ReadStatus::kFailed;
  }
  // In effect no limit: Win32 file sizes are signed 64-bit numbers.
  return ReadOpenFile(file.get(), path, UINT64_MAX - 1, data, error);
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  // CREATE_ALWAYS empties an existing file on opening, so a failed write does not bring the old
  // contents back.
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  bool ok = WriteAll(file.get(), data);
  // Close comes first so that it runs, and its result counts, even after a failed write.
  return file.Close() && ok;
}

// Only the final move touches `path`, so a failed write leaves the old contents there. A file
// already at `path`.new is overwritten.
bool ReplaceFileContents(const std::string& path, std::string_view data) {
  std::string temp = path + ".new";
  if (!WriteWholeFile(temp, data)) {
    ::DeleteFileA(temp.c_str());
    return false;
  }
  // WriteWholeFile has closed the temporary file by now; its handle allowed no sharing and would
  // block this move.
  if (!::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

bool OverwriteSameSize(const std::string& path, std::string_view data) {
  ScopedHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size;
  // Checked before writing, so a wrong size leaves the file untouched.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart != static_cast<LONGLONG>(data.size()))
    return false;
  DWORD written = 0;
  // The new handle stands at offset 0, so a full write covers exactly the old bytes.
  return ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
         written == data.size();
}

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& path) {
  // Other writers may have the file open too. While this handle is open, ReadWholeFile, which
  // shares for reading only, answers kBusy.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return AppendFileOn(handle);
}

std::unique_ptr<TAppendFile> TAppendFile::Create(const std::string& path) {
  // Drops existing contents, and with share mode 0 nobody else can open the file until the handle
  // is closed.
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return AppendFileOn(handle);
}

std::unique_ptr<TAppendFile> TAppendFile::CreateOwnerOnly(const std::string& path) {
  return Create(path);
}

namespace {

// Owns the search handle, hence no copies: two objects would close the same one.
// INVALID_HANDLE_VALUE in find_ means the listing is over.
class FindFolderListing : public TFolderListing {
 public:
  FindFolderListing(HANDLE find, const WIN32_FIND_DATAA& first, std::string prefix,
                    std::string suffix)
      : find_(find), data_(first), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  ~FindFolderListing() override { Close(); }
  FindFolderListing(const FindFolderListing&) = delete;
  FindFolderListing& operator=(const FindFolderListing&) = delete;

  // `entries` limits the entries looked at, not the names added, so a call may add none and still
  // return true. With three entries and a limit of 2, the first call returns true and the second
  // looks at the last entry and returns false; names added by that call count too.
  bool Next(size_t entries, std::vector<std::string>& names) override {
    // data_ holds the entry found last and not yet looked at.
    for (size_t i = 0; find_ != INVALID_HANDLE_VALUE && i < entries; ++i) {
      const DWORD skip = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
      // A view into data_, which FindNextFileA overwrites, so it is good only until then.
      std::string_view name = data_.cFileName;
      // The wildcard also matches short 8.3 names; keep only long names that
      // match it themselves.
      if (!(data_.dwFileAttributes & skip) && name != "." && name != ".." &&
          NameMatches(name, prefix_, suffix_))
        names.emplace_back(data_.cFileName);
      if (!::FindNextFileA(find_, &data_)) Close();
    }
    return find_ != INVALID_HANDLE_VALUE;
  }

 private:
  void Close() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
    // Makes Close repeatable: the destructor calls it again after Next has reached the end.
    find_ = INVALID_HANDLE_VALUE;
  }

  HANDLE find_;
  WIN32_FIND_DATAA data_;
  std::string prefix_;
  std::string suffix_;
};

// A folder without a matching file is listed as empty.
class EmptyFolderListing : public TFolderListing {
 public:
  bool Next(size_t, std::vector<std::string>&) override { return false; }
};

}  // namespace

std::unique_ptr<TFolderListing> TFolderListing::Open(const std::string& folder,
                                                     const std::string& prefix,
                                                     const std::string& suffix) {
  WIN32_FIND_DATAA data;
  std::string pattern = folder + prefix + "*" + suffix;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    // The folder is there but nothing matches. Other errors, a missing folder among them, give
    // null.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES)
      return std::make_unique<EmptyFolderListing>();
    return nullptr;
  }
  return std::make_unique<FindFolderListing>(find, data, prefix, suffix);
}

int CompareNames(const std::string& a, const std::string& b) {
  // Returns 1, 2 or 3 for less, equal or greater, and 0 on failure. Subtracting CSTR_EQUAL, which
  // is 2, gives -1, 0 or 1; a failure falls back to byte order. The order follows the user's
  // locale.
  int result = ::CompareStringA(LOCALE_USER_DEFAULT, 0, a.data(), static_cast<int>(a.size()),
                                b.data(), static_cast<int>(b.size()));
  return result == 0 ? a.compare(b) : result - CSTR_EQUAL;
}

std::string ExecutableFolder() {
  char buffer[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // A path that does not fit is cut off and fills the buffer; the current folder is then the
  // answer, as on failure.
  if (n == 0 || n >= sizeof buffer) return ".\\";
  std::string path(buffer, n);
  size_t slash = path.find_last_of("\\/");
  // Keeps the delimiter, so a file name can be appended directly: "C:\app\x.exe" gives the first 7
  // characters, "C:\app\".
  return slash == std::string::npos ? ".\\" : path.substr(0, slash + 1);
}

}  // namespace platform
