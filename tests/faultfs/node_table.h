#pragma once

#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace faultfs {

// A file or folder the kernel knows, held by an O_PATH descriptor of its
// backing inode: it can be looked at and reopened even after it lost its
// last name.
struct TNode {
  int Fd = -1;
  uint64_t Lookups = 0;
  std::pair<dev_t, ino_t> Key;  // in the table
};

// The kernel's node ids and the backing inodes they stand for.  Ids are the
// TNode's address; the root is FUSE_ROOT_ID.
class TNodeTable {
 public:
  // Takes `rootFd`, an O_PATH descriptor of the backing folder.
  explicit TNodeTable(int rootFd);
  ~TNodeTable();
  TNodeTable(const TNodeTable&) = delete;
  TNodeTable& operator=(const TNodeTable&) = delete;

  TNode& Get(fuse_ino_t id);
  // Looks up `name` in the folder `parent` and counts one more lookup of
  // its node.  Answers 0 or an errno.
  int Lookup(fuse_ino_t parent, const char* name, fuse_entry_param& entry);
  void Forget(fuse_ino_t id, uint64_t lookups);

  // The backing path of a node as it is now (what /proc shows of its
  // descriptor).
  std::string PathOf(fuse_ino_t id);
  // The descriptor's /proc path, to reopen the node.
  static std::string ProcPath(int fd);

 private:
  TNode Root;
  std::map<std::pair<dev_t, ino_t>, std::unique_ptr<TNode>> Nodes;
};

}  // namespace faultfs
