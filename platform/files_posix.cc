/*
 * Implements the path-based file operations with POSIX calls. Opening happens here, while the
 * reading, writing, renaming and listing of what was opened is mostly handed to the helpers of
 * file_io_posix. Descriptors are held by ScopedFd or passed on to an append file that owns them.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "platform/file_io_posix.h"

namespace platform {

char PathDelimiter() { return '/'; }
bool IsPathDelimiter(char c) { return c == '/'; }

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a plain file counts as one, and a dangling link does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool RenameFile(const std::string& from, const std::string& to, bool replace) {
  return RenameAt(AT_FDCWD, from, AT_FDCWD, to, replace);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

ReadStatus ReadWholeFile(const std::string& path, std::string& data, std::string* error) {
  data.clear();
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Saved first, because building the message may change errno.
    int e = errno;
    if (error) *error = Format("Cannot open file \"%s\". %s", path.c_str(), std::strerror(e));
    return e == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  }
  // In effect no limit; one less than the maximum, because ReadOpenFile adds 1 to the limit.
  return ReadOpenFile(fd.get(), path, std::numeric_limits<uint64_t>::max() - 1, data, error);
}

bool WriteWholeFile(const std::string& path, std::string_view data) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  bool ok = WriteAll(fd.get(), data);
  // close can report a write error that came late, so its result counts. release keeps the
  // destructor from closing the same number again, and close stands first so that it runs even
  // when the write failed.
  return ::close(fd.release()) == 0 && ok;
}

bool ReplaceFileContents(const std::string& path, std::string_view data) {
  // The temporary file stands in the same folder because rename cannot cross file systems. A
  // leftover of that name is overwritten.
  std::string temp = path + ".new";
  if (!WriteWholeFile(temp, data)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool OverwriteSameSize(const std::string& path, std::string_view data) {
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  // The size is checked on the open descriptor, so it belongs to the very file that is written
  // even if the name changes hands meanwhile.
  if (::fstat(fd.get(), &st) != 0 || st.st_size != static_cast<off_t>(data.size())) return false;
  // A short write is reported as failure and not continued, as a second write would break the
  // single-write rule.
  ssize_t n = ::pwrite(fd.get(), data.data(), data.size(), 0);
  return n == static_cast<ssize_t>(data.size());
}

std::unique_ptr<TAppendFile> TAppendFile::OpenExisting(const std::string& path) {
  // O_APPEND makes the kernel put each write at the current end, so appending after Truncate needs
  // no seek.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return AppendFileOn(fd);
}

std::unique_ptr<TAppendFile> TAppendFile::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return AppendFileOn(fd);
}

std::unique_ptr<TAppendFile> TAppendFile::CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::unique_ptr<TAppendFile> file = AppendFileOn(fd);
  // The mode given to open applies only to a file it creates.
  if (!file->RestrictToOwner()) return nullptr;
  return file;
}

std::unique_ptr<TFolderListing> TFolderListing::Open(const std::string& folder,
                                                     const std::string& prefix,
                                                     const std::string& suffix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return nullptr;
  return ListingOn(dir, prefix, suffix);
}

int CompareNames(const std::string& a, const std::string& b) {
  // The order of the Windows user locale for names of this service: letters
  // compare alphabetically without regard to case, and where two names differ
  // only in case, the lower-case letter comes first.
  int folded = CompareText(a, b);
  if (folded != 0) return folded;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Reached only when the names are equal apart from case: "ab" against "aB" gives -1, and the
    // reverse gives 1.
    if (a[i] != b[i]) return (a[i] >= 'a' && a[i] <= 'z') ? -1 : 1;
  }
  return 0;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // The slash is kept: "/opt/app/server" gives "/opt/app/".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace platform
