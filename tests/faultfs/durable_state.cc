#include "tests/faultfs/durable_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace faultfs {

namespace {

std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The entries of a folder with what lstat tells of each; false with errno
// set when the folder cannot be read.
bool List(const std::string& folder, std::map<std::string, struct stat>& entries) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      entries.emplace(name, st);
  }
  ::closedir(dir);
  return true;
}

// rmdir's answer (an errno, or 0) for a folder that is about to be moved to
// the pool instead of being removed.
int CheckEmpty(const std::string& folder) {
  std::map<std::string, struct stat> entries;
  if (!List(folder, entries)) return errno;
  return entries.empty() ? 0 : ENOTEMPTY;
}

void Note(std::string& error, const char* what, const std::string& path) {
  if (!error.empty()) error += "; ";
  error += what;
  error += " " + path + ": " + std::strerror(errno);
}

}  // namespace

TDurableState::TDurableState(std::string root, std::string pool)
    : Root(std::move(root)), Pool(std::move(pool)) {
  struct stat st;
  if (::lstat(Root.c_str(), &st) == 0) RootNode = st.st_ino;
}

int TDurableState::BeforeAdd(const std::string& path) {
  return BeforeEntryChange(path) ? 0 : errno;
}

void TDurableState::Added(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) Forget(st.st_ino);
}

void TDurableState::BeforeDataChange(int fd, off_t offset, off_t length) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  auto [it, fresh] = Files.try_emplace(st.st_ino);
  TFileUndo& file = it->second;
  if (fresh) file.DurableSize = st.st_size;
  if (offset >= file.DurableSize) return;  // beyond the durable end: cut off at the cut
  off_t end = length < 0 ? file.DurableSize : std::min(file.DurableSize, offset + length);
  std::string old(static_cast<size_t>(end - offset), '\0');
  // Bytes already cut off by a truncation are in that truncation's record.
  ssize_t n = ::pread(fd, old.data(), old.size(), offset);
  old.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (!old.empty()) file.Undo.emplace_back(offset, std::move(old));
}

int TDurableState::Remove(const std::string& path, bool folder) {
  if (!BeforeEntryChange(path)) return errno;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (folder != S_ISDIR(st.st_mode)) return folder ? ENOTDIR : EISDIR;
  if (!NeedsKeeping(st)) {
    if ((folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return errno;
    if (folder || st.st_nlink == 1) Forget(st.st_ino);
  } else {
    if (folder) {
      if (int empty = CheckEmpty(path)) return empty;
    }
    if (::rename(path.c_str(), PoolPath(st.st_ino).c_str()) != 0) return errno;
    Pooled.insert(st.st_ino);
  }
  Collect();
  return 0;
}

int TDurableState::Rename(const std::string& from, const std::string& to, unsigned flags) {
  ino_t fromFolder = BeforeEntryChange(from);
  if (!fromFolder) return errno;
  ino_t toFolder = BeforeEntryChange(to);
  if (!toFolder) return errno;
  struct stat source, target{};
  if (::lstat(from.c_str(), &source) != 0) return errno;
  bool hasTarget = ::lstat(to.c_str(), &target) == 0;
  if (hasTarget && target.st_ino == source.st_ino && !(flags & RENAME_EXCHANGE)) {
    // Two names of one file: rename changes nothing.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0 ? 0 : errno;
  }
  bool replaces = hasTarget && !(flags & (RENAME_NOREPLACE | RENAME_EXCHANGE));
  bool kept = replaces && NeedsKeeping(target);
  std::string pooled = PoolPath(target.st_ino);
  if (kept) {
    if (S_ISDIR(target.st_mode)) {
      if (!S_ISDIR(source.st_mode)) return EISDIR;
      if (int empty = CheckEmpty(to)) return empty;
      if (::rename(to.c_str(), pooled.c_str()) != 0) return errno;
    } else if (::link(to.c_str(), pooled.c_str()) != 0) {
      return errno;
    }
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) {
    int error = errno;
    if (kept && S_ISDIR(target.st_mode)) ::rename(pooled.c_str(), to.c_str());
    if (kept && !S_ISDIR(target.st_mode)) ::unlink(pooled.c_str());
    return error;
  }
  if (kept) {
    Pooled.insert(target.st_ino);
  } else if (replaces && (S_ISDIR(target.st_mode) || target.st_nlink == 1)) {
    Forget(target.st_ino);
  }
  Moves.push_back({fromFolder, NameOf(from), toFolder, NameOf(to), source.st_ino});
  Ref(source.st_ino);
  if ((flags & RENAME_EXCHANGE) && hasTarget) {
    Moves.push_back({toFolder, NameOf(to), fromFolder, NameOf(from), target.st_ino});
    Ref(target.st_ino);
  }
  Collect();
  return 0;
}

void TDurableState::Synced(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    FolderSynced(st.st_ino);
  } else {
    Files.erase(st.st_ino);
  }
  Collect();
}

ino_t TDurableState::BeforeEntryChange(const std::string& path) {
  struct stat folder;
  if (::lstat(ParentOf(path).c_str(), &folder) != 0) return 0;
  TListing& kept = Folders[folder.st_ino];
  if (std::string name = NameOf(path); !kept.count(name)) {
    struct stat st;
    ino_t node = ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    kept.emplace(name, node);
    if (node) Ref(node);
  }
  return folder.st_ino;
}

void TDurableState::FolderSynced(ino_t folder) {
  if (auto it = Folders.find(folder); it != Folders.end()) {
    for (auto& [name, node] : it->second) Unref(node);
    Folders.erase(it);
  }
  // The moves in or out of the folder are durable now, and so are the
  // earlier moves of the same nodes: a journal commits them in order.
  std::vector<bool> durable(Moves.size());
  std::set<ino_t> moved;
  for (size_t i = Moves.size(); i-- > 0;) {
    const TMove& move = Moves[i];
    durable[i] = move.FromFolder == folder || move.ToFolder == folder || moved.count(move.Node);
    if (durable[i]) moved.insert(move.Node);
  }
  std::vector<TMove> pending;
  for (size_t i = 0; i < Moves.size(); ++i) {
    if (!durable[i]) {
      pending.push_back(std::move(Moves[i]));
      continue;
    }
    ApplyMove(Moves[i]);
    Unref(Moves[i].Node);
  }
  Moves = std::move(pending);
}

void TDurableState::ApplyMove(const TMove& move) {
  // Both names were kept when the move was made, unless their folder has
  // been synced since (then there is nothing to change).
  if (auto from = Folders.find(move.FromFolder); from != Folders.end()) {
    if (auto entry = from->second.find(move.FromName);
        entry != from->second.end() && entry->second == move.Node)
      SetDurable(from->second, move.FromName, 0);
  }
  if (auto to = Folders.find(move.ToFolder); to != Folders.end())
    SetDurable(to->second, move.ToName, move.Node);
}

void TDurableState::SetDurable(TListing& listing, const std::string& name, ino_t node) {
  ino_t& entry = listing[name];
  if (node) Ref(node);
  if (entry) Unref(entry);
  entry = node;
}

bool TDurableState::NeedsKeeping(const struct stat& st) const {
  return (S_ISDIR(st.st_mode) || st.st_nlink == 1) && Refs.count(st.st_ino);
}

void TDurableState::Forget(ino_t node) {
  Files.erase(node);
  if (auto it = Folders.find(node); it != Folders.end()) {
    for (auto& [name, child] : it->second) Unref(child);
    Folders.erase(it);
  }
  // A move out of or into a folder that is gone still counts in the other
  // folder; the number may come back as another folder's.
  for (TMove& move : Moves) {
    if (move.FromFolder == node) move.FromFolder = 0;
    if (move.ToFolder == node) move.ToFolder = 0;
  }
}

void TDurableState::Unref(ino_t node) {
  auto it = Refs.find(node);
  if (it == Refs.end()) return;
  if (--it->second == 0) {
    Refs.erase(it);
    Unnamed.push_back(node);
  }
}

void TDurableState::Collect() {
  while (!Unnamed.empty()) {
    ino_t node = Unnamed.back();
    Unnamed.pop_back();
    if (Refs.count(node) || !Pooled.count(node)) continue;
    Pooled.erase(node);
    // Pooled folders are empty: they were empty when removed.
    std::string path = PoolPath(node);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::rmdir(path.c_str());
    } else {
      ::unlink(path.c_str());
    }
    Forget(node);
  }
}

std::string TDurableState::PoolPath(ino_t node) const {
  return Pool + "/" + std::to_string(node);
}

std::string TDurableState::Cut() {
  // Every node goes to the pool under its inode number, the durable files
  // are rolled back there, and the durable tree is put together again from
  // the pool by renames (folders) and links (the rest): inode numbers stay.
  std::string error;
  std::map<ino_t, TListing> live;
  Flatten(Root, RootNode, live, error);
  RollBack(error);
  std::set<ino_t> placed;
  Rebuild(Root, RootNode, live, placed, error);
  EmptyPool(error);
  Files.clear();
  Folders.clear();
  Moves.clear();
  Refs.clear();
  Pooled.clear();
  Unnamed.clear();
  return error;
}

void TDurableState::Flatten(const std::string& folder, ino_t node,
                            std::map<ino_t, TListing>& live, std::string& error) {
  std::map<std::string, struct stat> entries;
  if (!List(folder, entries)) return Note(error, "cannot list", folder);
  TListing& listing = live[node];
  for (auto& [name, st] : entries) {
    listing.emplace(name, st.st_ino);
    std::string path = folder + "/" + name;
    if (S_ISDIR(st.st_mode)) Flatten(path, st.st_ino, live, error);
    std::string pooled = PoolPath(st.st_ino);
    struct stat there;
    bool secondName = ::lstat(pooled.c_str(), &there) == 0;
    if ((secondName ? ::unlink(path.c_str()) : ::rename(path.c_str(), pooled.c_str())) != 0)
      Note(error, "cannot move to the pool", path);
  }
}

void TDurableState::RollBack(std::string& error) {
  for (auto& [node, file] : Files) {
    int fd = ::open(PoolPath(node).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;  // gone, or no longer a file: nothing durable names it
    bool ok = true;
    for (auto undo = file.Undo.rbegin(); undo != file.Undo.rend(); ++undo) {
      ok = ::pwrite(fd, undo->second.data(), undo->second.size(), undo->first) ==
               static_cast<ssize_t>(undo->second.size()) &&
           ok;
    }
    ok = ::ftruncate(fd, file.DurableSize) == 0 && ok;
    if (!ok) Note(error, "cannot roll back", PoolPath(node));
    ::close(fd);
  }
}

void TDurableState::Rebuild(const std::string& folder, ino_t node,
                            const std::map<ino_t, TListing>& live, std::set<ino_t>& placed,
                            std::string& error) {
  // The durable entries: the live ones but for the names changed since the
  // last sync.  A pooled folder has no live ones.
  TListing listing;
  if (auto seen = live.find(node); seen != live.end()) listing = seen->second;
  if (auto kept = Folders.find(node); kept != Folders.end()) {
    for (auto& [name, child] : kept->second) {
      if (child) {
        listing[name] = child;
      } else {
        listing.erase(name);
      }
    }
  }
  for (auto& [name, child] : listing) {
    std::string path = folder + "/" + name;
    std::string pooled = PoolPath(child);
    struct stat st;
    if (::lstat(pooled.c_str(), &st) != 0) {
      // A folder has one place; a second durable entry for it is dropped.
      if (!placed.count(child)) Note(error, "lost", path);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::link(pooled.c_str(), path.c_str()) != 0) Note(error, "cannot link", path);
      continue;
    }
    if (::rename(pooled.c_str(), path.c_str()) != 0) {
      Note(error, "cannot place", path);
      continue;
    }
    placed.insert(child);
    Rebuild(path, child, live, placed, error);
  }
}

void TDurableState::EmptyPool(std::string& error) {
  std::map<std::string, struct stat> entries;
  if (!List(Pool, entries)) return Note(error, "cannot list", Pool);
  for (auto& [name, st] : entries) {
    std::string path = Pool + "/" + name;
    if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0)
      Note(error, "cannot remove", path);
  }
}

}  // namespace faultfs
