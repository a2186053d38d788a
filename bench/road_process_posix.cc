/*
 * Starts, watches and stops the measured processes, and holds the code that the bare baselines run
 * as children. The parent binds a datagram socket, spawns the child with its path in
 * NOTIFY_SOCKET, and WaitReady listens there; in a baseline, ServeUntilStopped sends the message
 * once the sockets and threads exist. CPU time, memory and thread counts are read from /proc by
 * Pid, which is above 0 only while there is a child to signal and reap.
 */
#include "bench/road_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "bench/road_net.h"

extern char** environ;

namespace {

sockaddr_un UnixAddress(const std::string& path, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // The length covers the path without its terminator. A path too long for sun_path is cut, and
  // cut alike for the parent's bind and the child's sendto, as both come through here.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path));
  return address;
}

sigset_t StopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  return stopSignals;
}

// Tells the process that started us (NOTIFY_SOCKET) that we are ready.
void NotifyReady() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  // Started by hand, without a parent that listens, the baseline simply runs on.
  if (!path) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length;
  sockaddr_un address = UnixAddress(path, length);
  ::sendto(fd, "READY=1", 7, 0, reinterpret_cast<sockaddr*>(&address), length);
  ::close(fd);
}

// Runs `count` threads, each waiting on its own socket (made by `open`)
// until the stop comes: a listener's connections are taken and held, a
// client's bytes are read and dropped.  The sockets go with the process.
int WaitOnSockets(int count, bool listening, const std::function<int()>& open) {
  // Must come before the threads are made: they inherit the blocked mask, so a stop signal is left
  // for sigwait in the main thread instead of ending the process.
  HoldStopSignals();
  int stopFd = ::eventfd(0, EFD_CLOEXEC);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    int fd = open();
    if (fd < 0) continue;  // the parent sees one fewer
    // Captured by value, since `fd` is gone at the end of each pass while the thread goes on using
    // it.
    threads.emplace_back([fd, stopFd, listening] {
      char buffer[1024];
      for (;;) {
        pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        if (!fds[1].revents) continue;
        if (listening) ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        else if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
      }
    });
  }
  ServeUntilStopped();
  // No thread reads the eventfd, so it stays readable and this one write wakes them all.
  uint64_t one = 1;
  ssize_t ignored = ::write(stopFd, &one, sizeof one);
  (void)ignored;
  for (std::thread& t : threads) t.join();
  return 0;
}

}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& notifyPath,
                             const std::string& outputFile)
    : NotifyPath(notifyPath) {
  ::unlink(notifyPath.c_str());
  // Bound before the child is spawned, so that its message finds the socket however early it
  // comes.
  NotifySocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  socklen_t length;
  sockaddr_un address = UnixAddress(notifyPath, length);
  ::bind(NotifySocket, reinterpret_cast<sockaddr*>(&address), length);

  std::vector<std::string> env;
  // An inherited NOTIFY_SOCKET is left out, so the child sees just the one added below and does
  // not report to our own parent.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
  env.push_back("NOTIFY_SOCKET=" + notifyPath);
  // These arrays point into the strings of `env` and `argCopy`, which must not change or go away
  // before posix_spawn returns.
  std::vector<char*> envp, args;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (std::string& a : argCopy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The actions run in order: descriptor 1 is opened on the file first, then 2 is made a copy of
  // it, so both share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // args[0] is taken as a path, without a search of PATH. On failure Pid stays -1, so Running
  // answers false and WaitReady returns false at once.
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) Pid = pid;
  posix_spawn_file_actions_destroy(&actions);
}

TChildProcess::~TChildProcess() {
  if (Pid > 0) {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
  }
  ::close(NotifySocket);
  ::unlink(NotifyPath.c_str());
}

bool TChildProcess::WaitReady(std::chrono::milliseconds limit) {
  BenchTime deadline = BenchClock::now() + limit;
  char buffer[256];
  while (Pid > 0) {
    // Worked out anew on each pass from the fixed deadline, so that other messages or an
    // interrupted poll do not lengthen the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BenchClock::now());
    if (left.count() <= 0) return false;
    pollfd fd{NotifySocket, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(NotifySocket, buffer, sizeof buffer - 1, 0);
    if (n > 0 && std::string_view(buffer, static_cast<size_t>(n)).find("READY=1") != std::string::npos)
      return true;
  }
  return false;
}

double TChildProcess::CpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold
  // blanks: state is field 3, utime field 14, stime field 15.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // With 100 ticks a second, a utime of 120 and a stime of 30 make 1.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double TChildProcess::RunSeconds() const {
  unsigned long long total = 0;
  std::error_code error;
  // The error code keeps a process that is gone from throwing here; the loop then has no entries
  // and the sum is 0.
  for (const auto& task : std::filesystem::directory_iterator(
           "/proc/" + std::to_string(Pid) + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long ns = 0;
    // A thread may end between the listing and the read; its file then yields nothing and it is
    // passed over.
    if (stat >> ns) total += ns;
  }
  return static_cast<double>(total) / 1e9;
}

long TChildProcess::StatusField(const char* key) const {
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  std::string line, prefix = std::string(key) + ":";
  // The colon in the prefix keeps a key from matching a longer one. std::stol skips the blanks and
  // stops at the unit, so a VmRSS of "2048 kB" gives 2048, which ResidentMiB turns into 2.
  while (std::getline(status, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

double TChildProcess::ResidentMiB() const { return StatusField("VmRSS") / 1024.0; }

int TChildProcess::Threads() const { return static_cast<int>(StatusField("Threads")); }

std::optional<double> TChildProcess::Stop(std::chrono::milliseconds limit) {
  if (Pid <= 0) return std::nullopt;
  BenchTime signalled = BenchClock::now();
  ::kill(Pid, SIGTERM);
  for (;;) {
    int status = 0;
    // WNOHANG lets the loop keep its own deadline; with a sleep of 200 microseconds between looks,
    // the time answered is coarse by about that much.
    pid_t done = ::waitpid(Pid, &status, WNOHANG);
    BenchTime now = BenchClock::now();
    if (done == Pid) {
      // The child is reaped and its number may be given to another process, so the destructor must
      // not signal it any more.
      Pid = -1;
      return std::chrono::duration<double, std::milli>(now - signalled).count();
    }
    if (now - signalled > limit) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
      Pid = -1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::vector<TCpuShare> MeasureCpu(const std::vector<const TChildProcess*>& processes,
                                  std::chrono::milliseconds span) {
  std::vector<TCpuShare> before, shares;
  // `before` borrows TCpuShare to hold seconds, not per cent. The final loop turns the differences
  // into shares: 0.04 s more over a span of 10 s is 0.4.
  for (const TChildProcess* p : processes) before.push_back({p->CpuSeconds(), p->RunSeconds()});
  std::this_thread::sleep_for(span);
  double seconds = std::chrono::duration<double>(span).count();
  for (size_t i = 0; i < processes.size(); ++i)
    shares.push_back({(processes[i]->CpuSeconds() - before[i].Ticks) / seconds * 100,
                      (processes[i]->RunSeconds() - before[i].Scheduler) / seconds * 100});
  return shares;
}

void HoldStopSignals() {
  sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

void ServeUntilStopped() {
  // The stop signals must be blocked by now. One that arrives between this message and sigwait
  // then stays pending and is still picked up.
  NotifyReady();
  sigset_t stopSignals = StopSignals();
  int signalNumber = 0;
  while (sigwait(&stopSignals, &signalNumber) != 0) {
  }
}

int RunBareIdle(int port, int count) {
  // Owns the sockets while the threads use their descriptors; WaitOnSockets joins the threads
  // before it returns, so none is closed under a running thread. A failed connection gives -1 and
  // gets no thread.
  std::vector<std::unique_ptr<TClientSocket>> sockets;
  return WaitOnSockets(count, false, [&] {
    sockets.push_back(std::make_unique<TClientSocket>(port));
    return sockets.back()->Handle();
  });
}

int RunBareListen(int count) {
  return WaitOnSockets(count, true, [] {
    int port = 0;
    return ListenLoopback(port);
  });
}
