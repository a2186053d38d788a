#include "platform/folder.h"

#include <windows.h>

#include "common/text.h"
#include "platform/file_io_win32.h"

namespace platform {

namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or a junction itself
// instead of what it leads to; every entry is opened so and looked at.
constexpr DWORD kEntryFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// A name of an entry directly in the folder: no path, no drive, no stream,
// no wildcard, no "." or "..".
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?") == std::string::npos && name.find('\0') == std::string::npos;
}

uint64_t Join(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

// The file itself as the file system knows it, whatever its name or times:
// its volume and file number.
void SetIdentity(TEntry& entry, const BY_HANDLE_FILE_INFORMATION& info) {
  entry.Volume = info.dwVolumeSerialNumber;
  entry.Number = Join(info.nFileIndexHigh, info.nFileIndexLow);
}

class WinFolder : public TFolder {
 public:
  // `guard`: a handle on the folder that keeps it in place, or none.
  WinFolder(std::string path, HANDLE guard) : path_(std::move(path)), guard_(guard) {}

  const std::string& Path() const override { return path_; }

  bool IsAt(const std::string& path) const override { return DirectoryExists(path); }

  // The entry's own attributes (a link's, never what it leads to), read
  // by path without opening it: much cheaper than asking an open handle.
  // Where the entry is open here without delete sharing, nobody can rename
  // or replace it meanwhile, so this tells what was opened.  The time the
  // file was created stands for its number.
  TEntry Look(const std::string& name) const override {
    TEntry entry = LookByName(name);
    if (entry.Kind == TEntryKind::kMissing) return entry;
    // The identity is asked of a handle of the entry itself, opened for its
    // attributes only: that binds no share mode, so it opens even a file
    // someone holds exclusively.  By its name alone a file is known only by
    // its times, and one made again under a recent name gets the old one's
    // creation time.
    ScopedHandle handle(OpenEntry(name, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle.valid() && ::GetFileInformationByHandle(handle.get(), &info)) SetIdentity(entry, info);
    return entry;
  }

  std::unique_ptr<TFolder> OpenFolder(const std::string& name, TEntry* found) const override {
    // No delete sharing: while this handle is open nobody can rename or
    // remove the folder, so its path names this folder throughout.  (Share
    // modes bind only handles with data access, hence FILE_LIST_DIRECTORY.)
    ScopedHandle folder(OpenEntry(name, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS));
    TEntry entry = Look(name);
    if (found) *found = entry;
    if (!folder.valid() || entry.Kind != TEntryKind::kFolder) return nullptr;
    return std::make_unique<WinFolder>(path_ + name + '\\', folder.release());
  }

  bool MakeFolder(const std::string& name, TAccess) const override {
    return IsEntryName(name) && ::CreateDirectoryA((path_ + name).c_str(), nullptr) != FALSE;
  }

  bool Restrict(TAccess) const override { return true; }

  ReadStatus Read(const std::string& name, uint64_t limit, std::string& data, TEntry* entry,
                  std::string* error) const override {
    data.clear();
    if (entry) *entry = TEntry();
    std::string shown = path_ + name;
    // Share mode read only: a file that its writer still holds open for
    // writing cannot be opened, and nobody can start writing it while it is
    // read.
    ScopedHandle file(OpenEntry(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0));
    if (!file.valid()) {
      DWORD code = IsEntryName(name) ? ::GetLastError() : ERROR_INVALID_NAME;
      if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return ReadStatus::kBusy;
      TEntry there = Look(name);
      if (entry) *entry = there;
      if (there.Kind != TEntryKind::kFile && there.Kind != TEntryKind::kMissing)
        return ReadStatus::kNotAFile;
      if (error)
        *error = Format("Cannot open file \"%s\". %s", shown.c_str(), SystemMessage(code).c_str());
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadStatus::kMissing;
      return ReadStatus::kFailed;
    }
    // The kind as the folder shows it (Wine shows a Unix link as a reparse
    // point only there), the identity as the handle read from knows it.
    TEntry found = LookByName(name);
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(file.get(), &info)) SetIdentity(found, info);
    if (entry) *entry = found;
    if (found.Kind != TEntryKind::kFile) return ReadStatus::kNotAFile;
    if (found.Size > limit) return ReadStatus::kTooLarge;
    data.reserve(static_cast<size_t>(found.Size) + 1);
    return ReadOpenFile(file.get(), shown, limit, data, error);
  }

  std::unique_ptr<TAppendFile> Create(const std::string& name, TAccess) const override {
    HANDLE handle = CreateNew(name);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return AppendFileOn(handle);
  }

  std::unique_ptr<TAppendFile> OpenAppend(const std::string& name) const override {
    ScopedHandle file(
        OpenEntry(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0));
    if (!file.valid() || Look(name).Kind != TEntryKind::kFile) return nullptr;
    return AppendFileOn(file.release());
  }

  bool Write(const std::string& name, std::string_view data, TAccess) const override {
    ScopedHandle file(CreateNew(name));
    if (!file.valid()) return false;
    bool ok = WriteAll(file.get(), data);
    return file.Close() && ok;
  }

  bool Replace(const std::string& name, std::string_view data, TAccess access) const override {
    std::string temp = name + ".new";
    if (Write(temp, data, access) && Rename(temp, *this, name, true)) return true;
    ::DeleteFileA((path_ + temp).c_str());
    return false;
  }

  bool OverwriteSameSize(const std::string& name, std::string_view data) const override {
    ScopedHandle file(OpenEntry(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0));
    TEntry entry = file.valid() ? Look(name) : TEntry();
    if (entry.Kind != TEntryKind::kFile || entry.Size != data.size()) return false;
    DWORD written = 0;
    return ::WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written,
                       nullptr) &&
           written == data.size();
  }

  bool Rename(const std::string& name, const TFolder& to, const std::string& toName,
              bool replace) const override {
    // A move never follows a link: it moves the entry, and replaces the
    // entry at the other name.  Both folders stay in place meanwhile (see
    // OpenFolder).
    DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return IsEntryName(name) && IsEntryName(toName) &&
           ::MoveFileExA((path_ + name).c_str(), (to.Path() + toName).c_str(), flags) != FALSE;
  }

  TMoveResult Move(const std::string& name, const TFolder& to, const std::string& toName,
                   bool writeThrough) const override {
    if (!IsEntryName(name) || !IsEntryName(toName)) return TMoveResult::kFailed;
    if (::MoveFileExA((path_ + name).c_str(), (to.Path() + toName).c_str(),
                      writeThrough ? MOVEFILE_WRITE_THROUGH : 0))
      return TMoveResult::kMoved;
    DWORD code = ::GetLastError();
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? TMoveResult::kTaken
                                                                     : TMoveResult::kFailed;
  }

  bool SyncFile(const std::string& name) const override {
    // FlushFileBuffers wants a handle opened for writing.
    ScopedHandle file(OpenEntry(name, GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                OPEN_EXISTING, 0));
    return file.valid() && Look(name).Kind == TEntryKind::kFile &&
           ::FlushFileBuffers(file.get()) != FALSE;
  }

  bool SyncEntries() const override { return true; }

  // A volume is flushed as a whole only through a handle of the volume
  // itself, and only by an administrator: each file is synced instead.
  TSyncAll SyncFileSystem() const override { return TSyncAll::kUnsupported; }

  bool Remove(const std::string& name) const override {
    return IsEntryName(name) && ::DeleteFileA((path_ + name).c_str()) != FALSE;
  }

  std::unique_ptr<TFolderListing> List(const std::string& prefix,
                                       const std::string& suffix) const override {
    return TFolderListing::Open(path_, prefix, suffix);
  }

 private:
  // The entry as its folder shows it: its kind, size and times.  For its
  // identity only the time it was made (volume 0); see Look.
  TEntry LookByName(const std::string& name) const {
    TEntry entry;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!IsEntryName(name) ||
        !::GetFileAttributesExA((path_ + name).c_str(), GetFileExInfoStandard, &data))
      return entry;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      entry.Kind = TEntryKind::kLink;
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      entry.Kind = TEntryKind::kFolder;
    else
      entry.Kind = TEntryKind::kFile;
    entry.Size = Join(data.nFileSizeHigh, data.nFileSizeLow);
    entry.Number = Join(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
    entry.Modified = static_cast<int64_t>(
        Join(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime));
    return entry;
  }

  HANDLE OpenEntry(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) const {
    if (!IsEntryName(name)) {
      ::SetLastError(ERROR_INVALID_NAME);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileA((path_ + name).c_str(), access, share, nullptr, disposition,
                         kEntryFlags | flags, nullptr);
  }

  // A new plain file at `name`, after whatever file or link stood there is
  // removed (DeleteFileA removes a link itself and refuses a folder or a
  // junction): CREATE_NEW then refuses anything that appeared meanwhile.
  HANDLE CreateNew(const std::string& name) const {
    if (!IsEntryName(name)) return INVALID_HANDLE_VALUE;
    ::DeleteFileA((path_ + name).c_str());
    return OpenEntry(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  }

  std::string path_;
  ScopedHandle guard_;
};

}  // namespace

bool KeepFoldersOpen() { return false; }

std::unique_ptr<TFolder> TFolder::Open(const std::string& path) {
  // The administrator's path, links and all; only a folder will do.
  if (!DirectoryExists(path)) return nullptr;
  std::string shown = path;
  if (shown.empty() || !IsPathDelimiter(shown.back())) shown += '\\';
  // The data folder is not held open: the host application may remove it
  // and make it again (an open handle would keep its name taken).
  return std::make_unique<WinFolder>(shown, INVALID_HANDLE_VALUE);
}

}  // namespace platform
