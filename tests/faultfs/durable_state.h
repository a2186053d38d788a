#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace faultfs {

// What a power cut would leave of a backing folder, kept beside the live
// files that the mount serves.
//
// The live tree is the backing folder itself.  A file or folder that has not
// changed since it was last made durable needs nothing more; for the others
// this keeps what the disk would hold:
// - a file's bytes: before bytes that were durable are overwritten or cut
//   off, the old bytes are saved (an undo log), and the durable size is
//   kept; an fsync or fdatasync of the file empties the log.  A file made
//   since the mount started has durable size 0 until its first sync.
// - a folder's entries: before a name in it changes for the first time
//   after a sync, the name's durable entry (inode number, or none) is kept;
//   an fsync of the folder drops what was kept.
// - a rename is one change of both its folders, as a journaling file system
//   commits it: an fsync of either folder makes it durable in both, together
//   with the earlier renames of the same node (a journal commits in order).
//   The other changes of the other folder stay as they were.
// - a file or folder that loses its last entry while a durable entry still
//   names it is moved to the pool (a hidden folder on the same file system,
//   outside the mount) instead of being deleted, so that a power cut brings
//   it back as the same inode.  It leaves the pool once nothing durable
//   names it.
// Everything present when the mount starts counts as durable.  Modes, owners
// and times are not tracked: they stay as they are at the cut.
//
// Paths are full backing paths.  Not thread safe: the caller serialises.
class TDurableState {
 public:
  // `pool` is an empty folder on the same file system as `root`.
  TDurableState(std::string root, std::string pool);

  // Call before a new entry is added at `path` (create, mkdir, symlink,
  // link).  Answers 0 or an errno.
  int BeforeAdd(const std::string& path);
  // Call after a new file, folder or link was made at `path`: the inode
  // number may have belonged to a node removed earlier.
  void Added(const std::string& path);
  // Call before the bytes from `offset` on (`length` of them, or all up to
  // the end when negative) of the open file `fd` change or are cut off.
  // `fd` must be open for reading.
  void BeforeDataChange(int fd, off_t offset, off_t length);

  // unlink (folder false) and rmdir (folder true).  Answers 0 or an errno.
  int Remove(const std::string& path, bool folder);
  // rename with renameat2's flags.  Answers 0 or an errno.
  int Rename(const std::string& from, const std::string& to, unsigned flags);

  // An fsync or fdatasync of the open file or folder `fd`.
  void Synced(int fd);

  // The power cut: the backing folder is made what the disk would hold, and
  // everything counts as durable again.  Surviving files and folders keep
  // their inode numbers.  Answers an empty text, or what went wrong.
  std::string Cut();

 private:
  // Folder entries: name -> inode number (0: no entry).
  using TListing = std::map<std::string, ino_t>;
  struct TFileUndo {
    off_t DurableSize = 0;
    std::vector<std::pair<off_t, std::string>> Undo;  // in the order saved
  };
  struct TMove {
    ino_t FromFolder;
    std::string FromName;
    ino_t ToFolder;
    std::string ToName;
    ino_t Node;
  };

  // Keeps the durable entry of `path` if it changes for the first time since
  // its folder's sync; answers the folder's inode number, or 0 with errno set.
  ino_t BeforeEntryChange(const std::string& path);
  void FolderSynced(ino_t folder);
  // Applies a move to the kept durable entries of its folders.
  void ApplyMove(const TMove& move);
  void SetDurable(TListing& listing, const std::string& name, ino_t node);
  // Whether losing this entry would lose a node that a durable entry names.
  bool NeedsKeeping(const struct stat& st) const;
  // Drops what is known of a node that no longer exists.
  void Forget(ino_t node);
  void Ref(ino_t node) { ++Refs[node]; }
  void Unref(ino_t node);
  // Deletes pooled nodes that nothing durable names any more.
  void Collect();
  std::string PoolPath(ino_t node) const;

  // Steps of the cut.
  void Flatten(const std::string& folder, ino_t node, std::map<ino_t, TListing>& live,
               std::string& error);
  void RollBack(std::string& error);
  void Rebuild(const std::string& folder, ino_t node, const std::map<ino_t, TListing>& live,
               std::set<ino_t>& placed, std::string& error);
  void EmptyPool(std::string& error);

  std::string Root;
  std::string Pool;
  ino_t RootNode = 0;
  std::unordered_map<ino_t, TFileUndo> Files;   // files changed since durable
  std::unordered_map<ino_t, TListing> Folders;  // durable entries of changed names
  std::vector<TMove> Moves;                     // renames not yet durable, oldest first
  std::unordered_map<ino_t, int> Refs;          // names of a node in Folders and Moves
  std::set<ino_t> Pooled;
  std::vector<ino_t> Unnamed;  // nodes whose last durable name went
};

}  // namespace faultfs
