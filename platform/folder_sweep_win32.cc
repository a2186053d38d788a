#include "platform/folder_sweep.h"

#include <windows.h>

#include "platform/files.h"

namespace platform {

namespace {

// Seconds between 1601, where file times count from, and 1970.
constexpr int64_t kEpochGapSeconds = 11644473600LL;

int64_t SecondsSince1970(const FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<int64_t>(ticks / 10000000) - kEpochGapSeconds;
}

// A link or junction is a reparse point: neither followed nor taken for a
// plain file.
constexpr DWORD kNotPlain =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

class FindFolderSweep : public TFolderSweep {
 public:
  FindFolderSweep(std::string folder, HANDLE find, const WIN32_FIND_DATAA& first,
                  std::string prefix, std::string suffix)
      : folder_(std::move(folder)),
        find_(find),
        data_(first),
        prefix_(std::move(prefix)),
        suffix_(std::move(suffix)) {}
  ~FindFolderSweep() override { Close(); }
  FindFolderSweep(const FindFolderSweep&) = delete;
  FindFolderSweep& operator=(const FindFolderSweep&) = delete;

  bool Next(size_t entries, std::vector<TEntry>& found) override {
    // data_ holds the entry found last and not yet looked at.
    for (size_t i = 0; find_ != INVALID_HANDLE_VALUE && i < entries; ++i) {
      // The wildcard also matches short 8.3 names; keep only long names that
      // match themselves.
      if (NameMatches(data_.cFileName, prefix_, suffix_)) {
        TEntry item;
        item.Name = data_.cFileName;
        item.Plain = (data_.dwFileAttributes & kNotPlain) == 0;
        item.Size = (static_cast<uint64_t>(data_.nFileSizeHigh) << 32) | data_.nFileSizeLow;
        item.ModifiedSeconds = SecondsSince1970(data_.ftLastWriteTime);
        found.push_back(std::move(item));
      }
      if (!::FindNextFileA(find_, &data_)) Close();
    }
    return find_ != INVALID_HANDLE_VALUE;
  }

  // Removes a file, or a file link itself; never a folder or junction.
  bool Remove(const std::string& name) override {
    std::string path = folder_ + name;
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return false;
    return ::DeleteFileA(path.c_str()) != FALSE;
  }

 private:
  void Close() {
    if (find_ != INVALID_HANDLE_VALUE) ::FindClose(find_);
    find_ = INVALID_HANDLE_VALUE;
  }

  std::string folder_;
  HANDLE find_;
  WIN32_FIND_DATAA data_;
  std::string prefix_;
  std::string suffix_;
};

// A folder without a matching entry.
class EmptyFolderSweep : public TFolderSweep {
 public:
  bool Next(size_t, std::vector<TEntry>&) override { return false; }
  bool Remove(const std::string&) override { return false; }
};

}  // namespace

std::unique_ptr<TFolderSweep> TFolderSweep::Open(const std::string& folder,
                                                 const std::string& prefix,
                                                 const std::string& suffix) {
  std::string path = folder;
  while (path.size() > 3 && IsPathDelimiter(path.back())) path.pop_back();
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return nullptr;
  std::string base = path;
  if (!IsPathDelimiter(base.back())) base += '\\';
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA((base + prefix + "*" + suffix).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES)
      return std::make_unique<EmptyFolderSweep>();
    return nullptr;
  }
  return std::make_unique<FindFolderSweep>(base, find, data, prefix, suffix);
}

}  // namespace platform
