// pavok_faultfs: a fault file system for the black-box tests.  It mounts a
// backing folder at a mount point and, on command through a control socket,
// answers changes with ENOSPC or EROFS, or cuts the power.  See README.md.

#include <fcntl.h>
#include <ftw.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/faultfs/control_socket.h"
#include "tests/faultfs/fault_ops.h"

namespace {

using faultfs::TFaultFs;
using faultfs::TMode;

constexpr char kUsage[] = "usage: pavok_faultfs BACKING MOUNTPOINT CONTROL_SOCKET [-d]\n";

const char* ModeName(TMode mode) {
  switch (mode) {
    case TMode::kFull:
      return "full";
    case TMode::kReadOnly:
      return "readonly";
    case TMode::kNormal:
      break;
  }
  return "normal";
}

std::string Command(TFaultFs& fs, const std::string& command) {
  std::lock_guard lock(fs.Mutex);
  if (command == "normal") {
    fs.Mode = TMode::kNormal;
  } else if (command == "full") {
    fs.Mode = TMode::kFull;
  } else if (command == "readonly") {
    fs.Mode = TMode::kReadOnly;
  } else if (command == "cut") {
    // The fault in force stays: a full disk is still full after the restart.
    std::string error = fs.State.Cut();
    if (!error.empty()) return "error " + error;
  } else if (command != "status") {
    return "error unknown command \"" + command + "\"";
  }
  return std::string("ok ") + ModeName(fs.Mode);
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void RemoveTree(const std::string& path) {
  ::nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

// The pool sits beside the backing folder: on the same file system, and out
// of the mount's sight.
std::string PoolFor(const std::string& root) {
  size_t slash = root.rfind('/');
  return root.substr(0, slash) + "/." + root.substr(slash + 1) + ".faultfs-pool";
}

bool Fail(const std::string& text) {
  ::fprintf(stderr, "pavok_faultfs: %s\n", text.c_str());
  return false;
}

// Every node the kernel knows holds a descriptor: as many as the system
// allows a process.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  FILE* file = ::fopen("/proc/sys/fs/nr_open", "r");
  unsigned long most = 0;
  if (file && ::fscanf(file, "%lu", &most) == 1 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max = std::max<rlim_t>(limit.rlim_max, most);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  if (file) ::fclose(file);
}

bool MakePool(const std::string& root, const std::string& pool) {
  // A pool left by a run that was killed holds nothing anybody needs.
  RemoveTree(pool);
  struct stat rootStat, poolStat;
  if (::mkdir(pool.c_str(), 0700) != 0 || ::stat(root.c_str(), &rootStat) != 0 ||
      ::stat(pool.c_str(), &poolStat) != 0)
    return Fail("cannot make " + pool);
  if (rootStat.st_dev != poolStat.st_dev)
    return Fail(pool + " is not on the backing folder's file system");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "-d")) {
    ::fputs(kUsage, stderr);
    return 2;
  }
  char real[PATH_MAX];
  if (!::realpath(argv[1], real)) {
    Fail(std::string("no backing folder ") + argv[1]);
    return 2;
  }
  std::string root = real;
  std::string pool = PoolFor(root);
  int rootFd = ::open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0 || !MakePool(root, pool)) return 1;
  RaiseDescriptorLimit();
  // Files and folders get the modes their creators asked for (the kernel
  // applied the creator's umask already).
  ::umask(0);

  TFaultFs fs(root, rootFd, pool);
  // auto_unmount: the mount goes with this process, even when it is killed.
  std::vector<std::string> options = {argv[0], "-o",
                                      "fsname=pavok_faultfs,subtype=faultfs,auto_unmount"};
  if (argc == 5) options.push_back("-d");
  std::vector<char*> pointers;
  for (std::string& option : options) pointers.push_back(option.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(pointers.size()), pointers.data());
  fuse_session* session =
      fuse_session_new(&args, &faultfs::FaultOperations(), sizeof(fuse_lowlevel_ops), &fs);
  fuse_opt_free_args(&args);
  if (!session) return 1;
  if (fuse_session_mount(session, argv[2]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  fuse_set_signal_handlers(session);

  // The socket answers once the mount is up: its first answer says "ready".
  std::string error;
  auto control = faultfs::TControlSocket::Open(argv[3], error);
  int result = 1;
  if (control) {
    control->Serve([&fs](const std::string& command) { return Command(fs, command); });
    // One thread serves the mount; the control socket waits for it between
    // operations.
    result = fuse_session_loop(session);
    control.reset();
  } else {
    Fail(error);
  }
  fuse_remove_signal_handlers(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  RemoveTree(pool);
  return result == 0 ? 0 : 1;
}
