/*
 * Gives tests plain TCP peers and a listener whose waits have a time limit. Sockets are kept
 * non-blocking, and Receive, WaitClosed and Accept poll them through PollUntil until the condition
 * holds or the limit passes. Errors on a peer are swallowed or show up as null, false or short
 * data, while the listener's setup throws.
 */
#include "tests/support/socket_helpers.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <array>

#include "tests/test_support.h"

namespace {

asio::ip::tcp::endpoint Loopback(int port) {
  return asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
}

}  // namespace

TTestPeer::TTestPeer(asio::ip::tcp::socket socket) : Socket(std::move(socket)) {
  asio::error_code ignored;
  Socket.non_blocking(true, ignored);
}

TTestPeer::~TTestPeer() { Close(); }

std::unique_ptr<TTestPeer> TTestPeer::Connect(int port) {
  return Connect(port, "127.0.0.1", nullptr);
}

std::unique_ptr<TTestPeer> TTestPeer::Connect(int port, const char* to, const char* from) {
  auto io = std::make_unique<asio::io_context>();
  asio::ip::tcp::socket socket(*io);
  asio::error_code error;
  asio::ip::tcp::endpoint remote(asio::ip::make_address(to), static_cast<unsigned short>(port));
  if (from) {
    socket.open(remote.protocol(), error);
    // Port 0 lets the system pick the local port; only the source address is fixed.
    if (!error) socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from), 0), error);
  }
  if (!error) socket.connect(remote, error);
  if (error) return nullptr;
  auto peer = std::make_unique<TTestPeer>(std::move(socket));
  // The socket works on this io_context, so the peer takes ownership of it to keep it alive.
  peer->Io = std::move(io);
  return peer;
}

void TTestPeer::Send(const std::string& data) {
  asio::error_code ignored;
  // Blocking for the length of the write lets a large message go out whole instead of stopping at
  // a full send buffer; the polling reads need the mode set back afterwards.
  Socket.non_blocking(false, ignored);
  asio::write(Socket, asio::buffer(data), ignored);
  Socket.non_blocking(true, ignored);
}

std::string TTestPeer::Receive(size_t count, std::chrono::milliseconds limit) {
  std::string received;
  bool closed = false;
  PollUntil(
      [&] {
        // Everything that has arrived, before the next pause.
        std::array<char, 64 * 1024> chunk;
        asio::error_code error;
        while (!error && received.size() < count) {
          // Reads whole chunks, so the answer can exceed the count: asked for 10 bytes when 25
          // have arrived, it returns 25. After a timeout or a close it returns what came, perhaps
          // nothing.
          size_t n = Socket.read_some(asio::buffer(chunk), error);
          if (!error) received.append(chunk.data(), n);
        }
        if (error && error != asio::error::would_block) closed = true;
        return closed || received.size() >= count;
      },
      limit);
  return received;
}

bool TTestPeer::WaitClosed(std::chrono::milliseconds limit) {
  return PollUntil(
      [&] {
        char chunk[4096];
        asio::error_code error;
        // Data still arriving is read and thrown away, since the close shows only after it.
        Socket.read_some(asio::buffer(chunk), error);
        return error && error != asio::error::would_block;
      },
      limit);
}

void TTestPeer::Close() {
  asio::error_code ignored;
  Socket.close(ignored);
}

void TTestPeer::Reset() {
  asio::error_code ignored;
  // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
  // ending it in order.
  Socket.set_option(asio::socket_base::linger(true, 0), ignored);
  Socket.close(ignored);
}

int TTestPeer::LocalPort() const {
  asio::error_code ignored;
  return Socket.local_endpoint(ignored).port();
}

TTestListener::TTestListener(int port, int backlog) : Acceptor(Io) {
  Acceptor.open(asio::ip::tcp::v4());
  Acceptor.set_option(asio::socket_base::reuse_address(true));
  Acceptor.bind(Loopback(port));
  Acceptor.listen(backlog);
  Acceptor.non_blocking(true);
  // Asked of the socket, because binding to port 0 leaves the choice to the system.
  ListenPort = Acceptor.local_endpoint().port();
}

std::unique_ptr<TTestPeer> TTestListener::Accept(std::chrono::milliseconds limit) {
  std::unique_ptr<TTestPeer> peer;
  PollUntil(
      [&] {
        asio::error_code error;
        // The accepted socket uses the listener's Io, so the listener must outlive the peer.
        asio::ip::tcp::socket socket(Io);
        Acceptor.accept(socket, error);
        if (!error) peer = std::make_unique<TTestPeer>(std::move(socket));
        return peer != nullptr;
      },
      limit);
  return peer;
}

int UnusedPort() {
  // The listener is gone on return, so the port is released to the caller, not reserved.
  TTestListener listener;
  return listener.Port();
}
