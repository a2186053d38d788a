/*
 * Runs socat as a child process that joins two pseudo-terminals and links them under the given
 * folder. The constructor waits until both links lead to something, and the destructor ends the
 * child and reaps it.
 */
#include "tests/support/pty_pair.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace {

bool Exists(const std::string& path) {
  struct stat info;
  // stat follows links, so a link whose device is gone counts as absent.
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

// The names are appended directly, so the folder must end with a separator.
TPtyPair::TPtyPair(const std::string& folder) : A(folder + "pty-a"), B(folder + "pty-b") {
  std::string endA = "pty,raw,echo=0,link=" + A;
  std::string endB = "pty,raw,echo=0,link=" + B;
  std::vector<char*> args = {const_cast<char*>("socat"), endA.data(), endB.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, args.data(), environ) != 0) {
    Why = "socat could not be started";
    return;
  }
  Pid = pid;
  IsReady = PollUntil([&] { return Exists(A) && Exists(B); });
  if (!IsReady) Why = "socat made no pseudo-terminals";
}

TPtyPair::~TPtyPair() {
  // Pid is still -1 when socat was not started, and kill with -1 would signal every process it may
  // reach.
  if (Pid <= 0) return;
  kill(Pid, SIGTERM);
  int status = 0;
  waitpid(Pid, &status, 0);
}

// A name of the machine's serial ports that no driver gives.
std::string TPtyPair::MissingPort(const std::string&) { return "/dev/ttyS-no-such-port"; }
