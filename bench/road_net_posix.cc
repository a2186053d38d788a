/*
 * Gives the benchmark its loopback sockets. Each peer runs one background thread that sleeps in
 * poll on an eventfd, its listener and its connections; writing to the eventfd ends the thread. In
 * TStreamPeer that thread is the only one to accept, read and close while the peer lives, and it
 * publishes the connection, the running total and the arrival times under Mutex. Callers wait on
 * Changed for those. The destructors stop and join the thread before they close any descriptor.
 */
#include "bench/road_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

void SignalStop(int stopFd) {
  uint64_t one = 1;
  ssize_t ignored = ::write(stopFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace

int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the system pick a port, which getsockname then reads back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the other end into an error return; without it
    // SIGPIPE could end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

TStreamPeer::TStreamPeer() {
  Listener = ListenLoopback(PortNumber);
  StopFd = ::eventfd(0, EFD_CLOEXEC);
  Thread = std::thread([this] { Run(); });
}

TStreamPeer::~TStreamPeer() {
  SignalStop(StopFd);
  // After the join no other thread touches the members, so the rest needs no lock.
  Thread.join();
  if (Connection >= 0) ::close(Connection);
  ::close(Listener);
  ::close(StopFd);
}

bool TStreamPeer::WaitConnected(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(Mutex);
  return Changed.wait_for(lock, limit, [this] { return Connection >= 0; });
}

uint64_t TStreamPeer::Received() {
  std::lock_guard<std::mutex> lock(Mutex);
  return Total;
}

std::optional<BenchTime> TStreamPeer::WaitBytes(uint64_t total, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(Mutex);
  if (!Changed.wait_for(lock, limit, [this, total] { return Total >= total; })) return std::nullopt;
  // Total only grows, so Arrivals is sorted by count and the first entry at or above `total` is
  // the moment it was reached. With entries at 100, 250 and 400 bytes, a total of 200 gives the
  // time of the 250 entry.
  auto reached = std::lower_bound(
      Arrivals.begin(), Arrivals.end(), total,
      [](const std::pair<BenchTime, uint64_t>& arrival, uint64_t n) { return arrival.second < n; });
  return reached->first;
}

bool TStreamPeer::Send(std::string_view data) {
  int fd;
  {
    // The lock covers only the copy of the descriptor. Holding it while sending could block the
    // reading thread, and with it the other end.
    std::lock_guard<std::mutex> lock(Mutex);
    fd = Connection;
  }
  return fd >= 0 && WriteAll(fd, data);
}

void TStreamPeer::Run() {
  for (;;) {
    int connection;
    {
      std::lock_guard<std::mutex> lock(Mutex);
      connection = Connection;
    }
    // With no connection the third descriptor is -1, which poll skips.
    pollfd fds[3] = {{StopFd, POLLIN, 0}, {Listener, POLLIN, 0}, {connection, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents) ReadConnection();
  }
}

void TStreamPeer::Accept() {
  int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::lock_guard<std::mutex> lock(Mutex);
  // The newest connection replaces the old one, but Total and Arrivals run on across the change.
  if (Connection >= 0) ::close(Connection);
  Connection = fd;
  Changed.notify_all();
}

void TStreamPeer::ReadConnection() {
  char buffer[65536];
  int fd;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    fd = Connection;
  }
  // Accept may have swapped the connection since poll reported the old one, so the new one may
  // have nothing to read; MSG_DONTWAIT keeps the thread from blocking there.
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // Taken before the lock, so waiting for the mutex does not make the arrival look later.
  BenchTime now = BenchClock::now();
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  std::lock_guard<std::mutex> lock(Mutex);
  if (n <= 0) {
    if (Connection == fd) {
      ::close(fd);
      Connection = -1;
    }
    return;
  }
  Total += static_cast<uint64_t>(n);
  Arrivals.emplace_back(now, Total);
  Changed.notify_all();
}

THoldingPeer::THoldingPeer() {
  Listener = ListenLoopback(PortNumber);
  StopFd = ::eventfd(0, EFD_CLOEXEC);
  Thread = std::thread([this] { Run(); });
}

THoldingPeer::~THoldingPeer() {
  SignalStop(StopFd);
  Thread.join();
  for (int fd : Held) ::close(fd);
  ::close(Listener);
  ::close(StopFd);
}

size_t THoldingPeer::Connections() {
  std::lock_guard<std::mutex> lock(Mutex);
  return Held.size();
}

void THoldingPeer::Run() {
  char buffer[4096];
  std::vector<pollfd> fds;
  for (;;) {
    // Rebuilt on every pass, because connections come and go; the held ones start at index 2.
    fds.assign({{StopFd, POLLIN, 0}, {Listener, POLLIN, 0}});
    {
      std::lock_guard<std::mutex> lock(Mutex);
      for (int fd : Held) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard<std::mutex> lock(Mutex);
      if (fd >= 0) Held.push_back(fd);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      // Zero bytes means the other end has closed, so the connection is no longer counted.
      if (::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0) {
        std::lock_guard<std::mutex> lock(Mutex);
        Held.erase(std::find(Held.begin(), Held.end(), fds[i].fd));
        ::close(fds[i].fd);
      }
    }
  }
}

TClientSocket::TClientSocket(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  // Set only once connected, so that Connected, Handle and Write all see a failure as -1.
  Fd = fd;
}

TClientSocket::~TClientSocket() {
  if (Fd >= 0) ::close(Fd);
}

bool TClientSocket::Write(std::string_view data) { return Fd >= 0 && WriteAll(Fd, data); }
