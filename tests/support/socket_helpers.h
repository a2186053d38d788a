#pragma once

// Loopback peers for the tests of the TCP channel kinds.  Every call that
// waits is a bounded poll of a non-blocking socket.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>

// One connection of a test peer.
class TTestPeer {
 public:
  explicit TTestPeer(asio::ip::tcp::socket socket);
  ~TTestPeer();

  // Connects to 127.0.0.1:port; null when refused.
  static std::unique_ptr<TTestPeer> Connect(int port);
  // Connects to `to`:port from the local address `from`; null when refused.
  static std::unique_ptr<TTestPeer> Connect(int port, const char* to, const char* from);

  // Sends every byte (blocking).
  void Send(const std::string& data);
  // Reads until `count` bytes arrived, the peer closed, or `limit` passed.
  std::string Receive(size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // True once the other side has closed the connection (within `limit`).
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  void Close();
  // Closes with a reset instead of an orderly close.
  void Reset();
  int LocalPort() const;

 private:
  std::unique_ptr<asio::io_context> Io;
  asio::ip::tcp::socket Socket;
};

// A listening socket on 127.0.0.1, on a port the system chose, or on a given
// one.  A backlog of 0 makes the system drop connection attempts once one
// connection waits to be accepted.
class TTestListener {
 public:
  explicit TTestListener(int port = 0, int backlog = asio::socket_base::max_listen_connections);
  int Port() const { return ListenPort; }
  // The next connection, or null when none came within `limit`.
  std::unique_ptr<TTestPeer> Accept(
      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  asio::io_context Io;
  asio::ip::tcp::acceptor Acceptor;
  int ListenPort = 0;
};

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
int UnusedPort();
