/*
 * Keeps one TNode, with one open descriptor, for each backing inode, keyed by device and inode
 * number. Lookup creates or reuses the node and raises its count; Forget lowers the count and at
 * zero closes the descriptor and frees the node, after which its id dangles. Nothing here locks,
 * so calls must not overlap.
 */
#include "tests/faultfs/node_table.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace faultfs {

TNodeTable::TNodeTable(int rootFd) { Root.Fd = rootFd; }

TNodeTable::~TNodeTable() {
  for (auto& [key, node] : Nodes) ::close(node->Fd);
  ::close(Root.Fd);
}

TNode& TNodeTable::Get(fuse_ino_t id) {
  return id == FUSE_ROOT_ID ? Root : *reinterpret_cast<TNode*>(id);
}

int TNodeTable::Lookup(fuse_ino_t parent, const char* name, fuse_entry_param& entry) {
  entry = {};
  int fd = ::openat(Get(parent).Fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  // Stats the descriptor, not the name, so the attributes and key belong to the inode just opened
  // even if the name changes meanwhile.
  if (::fstatat(fd, "", &entry.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  std::unique_ptr<TNode>& node = Nodes[{entry.attr.st_dev, entry.attr.st_ino}];
  // A hard link or a repeated lookup finds its node here; the new descriptor is then surplus, and
  // the id stays the same.
  if (node) {
    ::close(fd);
  } else {
    node = std::make_unique<TNode>();
    node->Fd = fd;
    node->Key = {entry.attr.st_dev, entry.attr.st_ino};
  }
  ++node->Lookups;
  // The kernel asks again every time: names and attributes stay current.
  entry.ino = reinterpret_cast<fuse_ino_t>(node.get());
  entry.attr_timeout = 0;
  entry.entry_timeout = 0;
  return 0;
}

void TNodeTable::Forget(fuse_ino_t id, uint64_t lookups) {
  if (id == FUSE_ROOT_ID) return;
  TNode& node = Get(id);
  // Three lookups forgotten as 2 and then 1 leave 1, then 0; only the 0 frees the node. The count
  // is unsigned, so forgetting more than was looked up would wrap.
  if ((node.Lookups -= lookups) > 0) return;
  ::close(node.Fd);
  Nodes.erase(node.Key);
}

std::string TNodeTable::PathOf(fuse_ino_t id) {
  char path[PATH_MAX];
  ssize_t n = ::readlink(ProcPath(Get(id).Fd).c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string TNodeTable::ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace faultfs
