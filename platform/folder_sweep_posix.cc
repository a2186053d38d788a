#include "platform/folder_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

namespace {

// Every look goes through the descriptor of the folder opened at the start,
// so a folder renamed or replaced by a link meanwhile is never entered.
class PosixFolderSweep : public TFolderSweep {
 public:
  PosixFolderSweep(DIR* dir, std::string prefix, std::string suffix)
      : dir_(dir), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
  ~PosixFolderSweep() override { ::closedir(dir_); }
  PosixFolderSweep(const PosixFolderSweep&) = delete;
  PosixFolderSweep& operator=(const PosixFolderSweep&) = delete;

  bool Next(size_t entries, std::vector<TEntry>& found) override {
    for (size_t i = 0; !done_ && i < entries; ++i) {
      struct dirent* entry = ::readdir(dir_);
      if (!entry) {
        done_ = true;
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == ".." || !NameMatches(name, prefix_, suffix_)) continue;
      struct stat st;
      if (::fstatat(::dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      TEntry item;
      item.Name = entry->d_name;
      item.Plain = S_ISREG(st.st_mode);
      item.Size = static_cast<uint64_t>(st.st_size);
      item.ModifiedSeconds = static_cast<int64_t>(st.st_mtime);
      found.push_back(std::move(item));
    }
    return !done_;
  }

  // unlinkat without AT_REMOVEDIR removes a link itself and refuses a
  // folder.
  bool Remove(const std::string& name) override {
    return ::unlinkat(::dirfd(dir_), name.c_str(), 0) == 0;
  }

 private:
  DIR* dir_;
  bool done_ = false;
  std::string prefix_;
  std::string suffix_;
};

}  // namespace

std::unique_ptr<TFolderSweep> TFolderSweep::Open(const std::string& folder,
                                                 const std::string& prefix,
                                                 const std::string& suffix) {
  // A trailing delimiter would have the link of the last part followed.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  int fd = ::open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFolderSweep>(dir, prefix, suffix);
}

}  // namespace platform
