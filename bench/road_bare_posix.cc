/*
 * Moves bytes between loopback sockets and record files with as little work as possible. On the
 * input side a folder event thread calls Relay with each name, and Relay walks the file's records
 * and writes their payloads to the socket. On the output side a receiving thread cuts the stream
 * into lines and publishes a numbered file for each. Both classes construct their socket before
 * starting the thread that uses it, and join that thread before the socket is destroyed.
 */
#include "bench/road_bare.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "bench/road_files.h"
#include "bench/road_process.h"
#include "common/text.h"
#include "exchange/command.h"

namespace {

// A record is found by these offsets: a header of 100 bytes with the payload's length as decimal
// text in bytes 50 to 59.
constexpr size_t kHeaderSize = 100;
constexpr size_t kLengthColumn = 50;
constexpr size_t kColumnWidth = 10;

std::string ReadAll(const std::string& path) {
  std::string data;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

}  // namespace

TBareInputRelay::TBareInputRelay(std::string folder, std::string archive, int port)
    : Folder(std::move(folder)), Archive(std::move(archive)), Socket(port) {
  // Created last, as its thread may call Relay before this constructor returns.
  Events = std::make_unique<TFolderEvents>(
      Folder, [this](const std::string& name, BenchTime) { Relay(name); }, nullptr);
}

TBareInputRelay::~TBareInputRelay() { Events.reset(); }

void TBareInputRelay::Relay(const std::string& name) {
  // Eight characters is the shortest match, as in out1.txt.
  if (name.size() < 8 || name.compare(0, 3, "out") != 0 ||
      name.compare(name.size() - 4, 4, ".txt") != 0)
    return;
  std::string data = ReadAll(Folder + name);
  size_t position = 0;
  // position never passes data.size(), so the unsigned subtraction cannot wrap.
  while (data.size() - position >= kHeaderSize) {
    // With length 5 the first payload is bytes 100 to 104, its CR LF bytes 105 and 106, and the
    // next header starts at 107.
    long length = std::atol(data.substr(position + kLengthColumn, kColumnWidth).c_str());
    position += kHeaderSize;
    size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    if (n > data.size() - position) break;
    Socket.Write(data.substr(position, n) + "\r\n");
    // The search starts behind the payload, so line breaks inside the payload do not end the
    // record.
    size_t lineEnd = data.find('\n', position + n);
    if (lineEnd == std::string::npos) break;
    position = lineEnd + 1;
  }
  ::rename((Folder + name).c_str(), (Archive + name).c_str());
}

int RunBareGateway(const std::string& folder, const std::string& archive, int port) {
  HoldStopSignals();
  TBareInputRelay relay(folder, archive, port);
  ServeUntilStopped();
  return 0;
}

TBareReceiveRelay::TBareReceiveRelay(int port, std::string work, std::string folder,
                                     std::string channel)
    : Socket(port), Work(std::move(work)), Folder(std::move(folder)), Channel(std::move(channel)) {
  Thread = std::thread([this] { Run(); });
}

TBareReceiveRelay::~TBareReceiveRelay() {
  // The peer's end goes first; the read then sees the end of the stream.
  if (Socket.Connected()) ::shutdown(Socket.Handle(), SHUT_RDWR);
  Thread.join();
}

void TBareReceiveRelay::Run() {
  // Without a connection the thread ends at once, and the destructor's join returns.
  if (!Socket.Connected()) return;
  std::string pending;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(Socket.Handle(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0, end;
    while ((end = pending.find('\n', start)) != std::string::npos) {
      // For "abc\r\n" end is 4 and stop is 3, so the CR is dropped; a lone LF ends a line too.
      size_t stop = end > start && pending[end - 1] == '\r' ? end - 1 : end;
      Publish(pending.substr(start, stop - start));
      start = end + 1;
    }
    // Keeps an unfinished last line until the next read completes it.
    pending.erase(0, start);
  }
}

void TBareReceiveRelay::Publish(const std::string& line) {
  ++Number;
  std::string data = TCommand::Encode(Number, Channel, akReceived, line) + "\r\n";
  PublishFile(Work, Folder, Format("in%.6d.txt", Number), data);
}
