#pragma once

#include <fuse.h>

#include <mutex>
#include <string>

#include "tests/faultfs/durable_state.h"

namespace faultfs {

enum class TMode { kNormal, kFull, kReadOnly };

// The mounted file system: the backing folder, what a power cut would leave
// of it, and the fault in force.  The FUSE loop and the control socket's
// thread share it under Mutex.
struct TFaultFs {
  TFaultFs(const std::string& root, const std::string& pool) : Root(root), State(root, pool) {}

  const std::string Root;
  TDurableState State;
  TMode Mode = TMode::kNormal;
  std::mutex Mutex;
};

// The operations of the mount, for fuse_new with a TFaultFs as its user data
// (which must outlive the FUSE loop).  Every operation runs under the
// TFaultFs's mutex.
const fuse_operations& FaultOperations();

}  // namespace faultfs
