#include "channels/socket_line.h"

#include <asio/post.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// How often a long operation asks whether to give up.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);
// Bytes read from the socket in one go.
constexpr size_t kChunkSize = 16 * 1024;
// How long a write that is given up may take to end.
constexpr unsigned kWriteGiveUpMs = 1000;

// A write handed to the loop.  The operation holds it, so its bytes stay
// valid after Send has stopped waiting for it.
struct TPendingWrite {
  std::string Bytes;
  asio::error_code Result;
  bool Done = false;
};

}  // namespace

TSocketLoop::TSocketLoop() : Guard(asio::make_work_guard(*Io)) {}

TSocketLoop::~TSocketLoop() {
  if (!GaveUp) return;
  // Whatever it still holds goes with the process.
  Timer.cancel();
  Guard.reset();
  (void)Io.release();
}

void TSocketLoop::Poll() {
  Io->poll();
  LastPoll = std::chrono::steady_clock::now();
  WaitedSincePoll = false;
}

void TSocketLoop::PollWhenDue() {
  if (!WaitedSincePoll && std::chrono::steady_clock::now() - LastPoll < kBusyPollGap) return;
  Poll();
}

void TSocketLoop::Wait(unsigned ms) {
  bool ran = ms <= kTimedWaitLimitMs ? Io->run_one_for(std::chrono::milliseconds(ms)) > 0
                                     : WaitWithTimer(ms);
  if (!ran) {
    // The whole wait found nothing ready: that was a look as good as a Poll.
    LastPoll = std::chrono::steady_clock::now();
    WaitedSincePoll = false;
    return;
  }
  WaitedSincePoll = true;
}

bool TSocketLoop::WaitWithTimer(unsigned ms) {
  unsigned wait = ++TimerWaits;
  Timer.expires_after(std::chrono::milliseconds(ms));
  TimerPending = true;
  TimerFired = false;
  Timer.async_wait([this, wait](const asio::error_code& error) {
    if (wait != TimerWaits) return;
    TimerPending = false;
    TimerFired = !error;
  });
  size_t ran = Io->run_one();
  if (TimerPending) {
    // Something else ended the wait; the timer goes, so that it cannot end
    // a later one.
    Timer.cancel();
    while (TimerPending) ran += Io->run_one();
  }
  return !TimerFired || ran > 1;
}

void TSocketLoop::Wake() {
  asio::post(*Io, [] {});
}

bool TSocketLoop::RunUntil(const std::function<bool()>& done,
                           const std::function<bool()>& cancelled,
                           const std::function<void()>& cancel, unsigned giveUpMs) {
  bool cancelCalled = false;
  std::chrono::steady_clock::time_point cancelledAt;
  while (!done()) {
    if (!cancelCalled && cancelled()) {
      cancelCalled = true;
      cancelledAt = std::chrono::steady_clock::now();
      cancel();
    }
    if (cancelCalled && giveUpMs != kNoGiveUp &&
        std::chrono::steady_clock::now() - cancelledAt >= std::chrono::milliseconds(giveUpMs)) {
      GaveUp = true;
      return false;
    }
    Io->run_one_for(kCancelCheck);
  }
  return true;
}

struct TSocketLine::TConnection {
  explicit TConnection(asio::ip::tcp::socket socket) : Socket(std::move(socket)) {}
  asio::ip::tcp::socket Socket;
  // Lives as long as a read into it may be pending (the handler holds the
  // connection).
  std::array<char, kChunkSize> Chunk;
};

TSocketLine::TSocketLine(TSocketLoop& loop) : Loop(loop) {}

TSocketLine::~TSocketLine() { Close(); }

void TSocketLine::Attach(asio::ip::tcp::socket socket) {
  Close();
  asio::error_code error;
  asio::ip::tcp::endpoint remote = socket.remote_endpoint(error);
  if (!error) {
    Address = AddressText(remote.address());
    Port = remote.port();
  }
  Current = std::make_shared<TConnection>(std::move(socket));
  // Send writes without blocking first.
  asio::error_code ignored;
  Current->Socket.non_blocking(true, ignored);
  StartRead();
}

void TSocketLine::Close() {
  if (Current) {
    asio::error_code ignored;
    Current->Socket.shutdown(asio::socket_base::shutdown_both, ignored);
    Current->Socket.close(ignored);
  }
  // A read still pending finds itself no longer current and is ignored.
  Current.reset();
  Pending.clear();
  Reading = false;
  Ended = false;
  Address.clear();
  Port = 0;
}

int TSocketLine::Take(char* buffer, int size) {
  size_t n = std::min(Pending.size(), static_cast<size_t>(std::max(size, 0)));
  std::copy_n(Pending.data(), n, buffer);
  Pending.erase(0, n);
  StartRead();
  return static_cast<int>(n);
}

void TSocketLine::StartRead() {
  if (!Current || Reading || Ended || Pending.size() >= kPendingLimit) return;
  Reading = true;
  auto connection = Current;
  size_t room = std::min(kChunkSize, kPendingLimit - Pending.size());
  connection->Socket.async_read_some(
      asio::buffer(connection->Chunk.data(), room),
      [this, connection](const asio::error_code& error, size_t count) {
        if (connection != Current) return;
        Reading = false;
        Pending.append(connection->Chunk.data(), count);
        if (error) {
          // The peer closed the connection, or it failed.
          Ended = true;
          return;
        }
        StartRead();
      });
}

bool TSocketLine::Send(const std::string& data, const std::function<bool()>& cancelled) {
  // A peer that has gone away takes no bytes, even though the system would
  // still accept them: the send fails rather than count as done.
  Loop.PollWhenDue();
  auto connection = Current;
  if (!connection || Ended) return false;
  // Most sends fit into the socket's buffer at once: one write that does not
  // block, and no handler to run.  What does not fit goes out through the
  // loop.
  asio::error_code error;
  size_t sent = connection->Socket.write_some(asio::buffer(data), error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    sent = 0;
  } else if (error) {
    return false;
  }
  if (sent == data.size()) return true;
  auto write = std::make_shared<TPendingWrite>();
  write->Bytes.assign(data, sent, std::string::npos);
  asio::async_write(connection->Socket, asio::buffer(write->Bytes),
                    [write](const asio::error_code& error, size_t) {
                      write->Result = error;
                      write->Done = true;
                    });
  // The write is cancelled before the socket is closed: on Windows a write
  // in progress keeps the connection alive past the close, until the peer
  // reads or goes away.
  auto giveUp = [&connection] {
    asio::error_code ignored;
    connection->Socket.cancel(ignored);
    connection->Socket.close(ignored);
  };
  bool done = Loop.RunUntil([&write] { return write->Done; }, cancelled, giveUp, kWriteGiveUpMs);
  return done && !write->Result;
}

std::string TSocketLine::StatusText() const {
  bool open = Current != nullptr && !Ended;
  return "RemoteAddress=" + (open ? Address : "?") +
         ", RemotePort=" + (open ? std::to_string(Port) : "?");
}

std::string TSocketLine::PeerText() const {
  if (Current == nullptr || Ended) return std::string();
  bool v6 = Address.find(':') != std::string::npos;
  return (v6 ? "[" + Address + "]" : Address) + ":" + std::to_string(Port);
}

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

namespace {

// A name lookup handed to a thread of its own.  The thread holds the job, so
// a caller that gave up may leave before the lookup ends.
struct TLookup {
  std::mutex Mutex;
  std::condition_variable Finished;
  bool Done = false;
  std::vector<asio::ip::tcp::endpoint> Endpoints;
};

void RunLookup(const std::shared_ptr<TLookup>& lookup, const std::string& host, int port) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto results = resolver.resolve(host, std::to_string(port), error);
    if (!error) {
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
  } catch (...) {
    endpoints.clear();
  }
  std::lock_guard<std::mutex> lock(lookup->Mutex);
  lookup->Endpoints = std::move(endpoints);
  lookup->Done = true;
  lookup->Finished.notify_all();
}

}  // namespace

std::vector<asio::ip::tcp::endpoint> ResolveHost(const std::string& host, int port,
                                                 const std::function<bool()>& cancelled) {
  auto tcpPort = static_cast<unsigned short>(port);
  asio::error_code error;
  asio::ip::address numeric = asio::ip::make_address(host, error);
  if (!error) return {asio::ip::tcp::endpoint(numeric, tcpPort)};

  auto lookup = std::make_shared<TLookup>();
  std::thread(RunLookup, lookup, host, port).detach();
  std::unique_lock<std::mutex> lock(lookup->Mutex);
  while (!lookup->Done) {
    if (cancelled()) return {};
    lookup->Finished.wait_for(lock, kCancelCheck);
  }
  return lookup->Endpoints;
}
