#pragma once

#include <fuse_lowlevel.h>

#include <mutex>
#include <string>

#include "tests/faultfs/durable_state.h"
#include "tests/faultfs/node_table.h"

namespace faultfs {

enum class TMode { kNormal, kFull, kReadOnly };

// The mounted file system: the backing folder, the nodes the kernel knows,
// what a power cut would leave, and the fault in force.  The FUSE loop and
// the control socket's thread share it under Mutex.
struct TFaultFs {
  // `rootFd` is an O_PATH descriptor of `root`, which the TFaultFs takes.
  TFaultFs(const std::string& root, int rootFd, const std::string& pool)
      : Root(root), Nodes(rootFd), State(root, pool) {}

  const std::string Root;
  TNodeTable Nodes;
  TDurableState State;
  TMode Mode = TMode::kNormal;
  std::mutex Mutex;
};

// The operations of the mount, for fuse_session_new with a TFaultFs as its
// user data (which must outlive the session).  Every operation runs under
// the TFaultFs's mutex.
const fuse_lowlevel_ops& FaultOperations();

}  // namespace faultfs
