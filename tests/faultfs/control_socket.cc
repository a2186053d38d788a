/*
 * Serves commands on a Unix socket, one client at a time: Open binds and listens, Serve starts the
 * thread that polls, and the destructor wakes that thread through an eventfd and joins it before
 * closing the descriptors. Clients that connect between Open and Serve wait in the listen queue.
 */
#include "tests/faultfs/control_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace faultfs {

namespace {

constexpr size_t kLongestCommand = 256;

// The line ends at a newline, at the end of input, on an error or timeout, or after 256 bytes;
// "abc \r\n" gives "abc".
std::string ReadLine(int fd) {
  // A client that connects and says nothing does not hold the mount's
  // controls for long.
  struct timeval timeout = {5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string line;
  char c;
  while (line.size() < kLongestCommand && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::unique_ptr<TControlSocket> TControlSocket::Open(const std::string& path,
                                                     std::string& error) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A path exactly as long as the field is refused too, since the terminating NUL needs a byte.
  if (path.size() >= sizeof address.sun_path) {
    error = "control socket path too long: " + path;
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int wake = ::eventfd(0, EFD_CLOEXEC);
  ::unlink(path.c_str());
  if (fd < 0 || wake < 0 ||
      ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    error = "cannot listen at " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    return nullptr;
  }
  return std::unique_ptr<TControlSocket>(new TControlSocket(path, fd, wake));
}

TControlSocket::TControlSocket(std::string path, int fd, int wake)
    : Path(std::move(path)), Fd(fd), Wake(wake) {}

TControlSocket::~TControlSocket() {
  uint64_t one = 1;
  // The counter stays nonzero because nobody reads it, so Run sees the wake-up even if it is
  // inside the handler now.
  if (::write(Wake, &one, sizeof one) < 0) ::perror("pavok_faultfs: eventfd");
  if (Thread.joinable()) Thread.join();
  ::close(Fd);
  ::close(Wake);
  ::unlink(Path.c_str());
}

void TControlSocket::Serve(THandler handler) {
  Handler = std::move(handler);
  Thread = std::thread([this] { Run(); });
}

void TControlSocket::Run() {
  for (;;) {
    // Built anew on each pass, so revents are zero when a signal interrupts poll and the loop just
    // polls again.
    struct pollfd fds[2] = {{Fd, POLLIN, 0}, {Wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string answer = Handler(ReadLine(client)) + "\n";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that could
    // end the process.
    if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
      // The client left without waiting for its answer; the command stands.
    }
    ::close(client);
  }
}

}  // namespace faultfs
