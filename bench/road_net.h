#pragma once

// Loopback TCP ends for the road benchmark: listeners that stand in for the
// equipment a channel talks to, and plain client sockets for the baselines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

using BenchClock = std::chrono::steady_clock;
using BenchTime = BenchClock::time_point;

// Listens on 127.0.0.1 and serves its newest connection: counts the bytes
// received on it, remembering when each count was reached, and sends on it.
class TStreamPeer {
 public:
  TStreamPeer();
  ~TStreamPeer();
  TStreamPeer(const TStreamPeer&) = delete;
  TStreamPeer& operator=(const TStreamPeer&) = delete;

  int Port() const { return PortNumber; }
  bool WaitConnected(std::chrono::milliseconds limit);
  uint64_t Received();
  // The moment the count of received bytes reached `total`; nothing when it
  // did not within `limit`.
  std::optional<BenchTime> WaitBytes(uint64_t total, std::chrono::milliseconds limit);
  // Sends every byte of `data` on the connection.
  bool Send(std::string_view data);

 private:
  void Run();
  void Accept();
  void ReadConnection();

  int Listener = -1;
  int StopFd = -1;
  int PortNumber = 0;
  std::mutex Mutex;
  std::condition_variable Changed;
  int Connection = -1;
  uint64_t Total = 0;
  std::vector<std::pair<BenchTime, uint64_t>> Arrivals;
  std::thread Thread;
};

// Listens on 127.0.0.1 and holds every connection it accepts, reading and
// dropping whatever arrives.
class THoldingPeer {
 public:
  THoldingPeer();
  ~THoldingPeer();
  THoldingPeer(const THoldingPeer&) = delete;
  THoldingPeer& operator=(const THoldingPeer&) = delete;

  int Port() const { return PortNumber; }
  size_t Connections();

 private:
  void Run();

  int Listener = -1;
  int StopFd = -1;
  int PortNumber = 0;
  std::mutex Mutex;
  std::vector<int> Held;
  std::thread Thread;
};

// A blocking client socket connected to 127.0.0.1:port.
class TClientSocket {
 public:
  explicit TClientSocket(int port);
  ~TClientSocket();
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  bool Connected() const { return Fd >= 0; }
  int Handle() const { return Fd; }
  // Sends every byte; false on failure.
  bool Write(std::string_view data);

 private:
  int Fd = -1;
};

// A listening socket on 127.0.0.1 at a port the system chooses; -1 when
// none can be had.
int ListenLoopback(int& port);

// Writes every byte, however many calls it takes.
bool WriteAll(int fd, std::string_view data);
