#include "channels/tcp/socket_line.h"

#include <asio/post.hpp>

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
// At most this many pieces of the outgoing buffer go into one write.
constexpr size_t kWriteGather = 16;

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

void TSocketLoop::RunUntil(const std::function<bool()>& done,
                           const std::function<bool()>& cancelled,
                           const std::function<void()>& cancel) {
  bool cancelCalled = false;
  while (!done()) {
    if (!cancelCalled && cancelled()) {
      cancelCalled = true;
      cancel();
    }
    Io->run_one_for(kCancelCheck);
  }
}

void TSocketLoop::Drain() {
  if (GaveUp) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteGiveUpMs);
  while (Writes != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      GaveUp = true;
      return;
    }
    Io->run_one_for(kCancelCheck);
  }
}

struct TSocketLine::TConnection {
  explicit TConnection(asio::ip::tcp::socket socket) : Socket(std::move(socket)) {}

  asio::ip::tcp::socket Socket;
  // Lives as long as a read into it may be pending (the handler holds the
  // connection).
  std::array<char, kChunkSize> Chunk;
  // The pieces of a write under way are held in the buffer until it ends;
  // its handler holds the connection, so they live as long as it may run.
  TOutgoingBuffer Outgoing;
  bool Writing = false;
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
  // Flush tries the socket without blocking first.
  asio::error_code ignored;
  Current->Socket.non_blocking(true, ignored);
  // The line gathers what goes out together itself and flushes when the
  // channel has nothing more to send at once: what it flushes goes now.
  // Left to itself, TCP would hold back a write while an earlier one waits
  // for its acknowledgement, which a peer may delay by up to 40 ms.
  Current->Socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  StartRead();
}

void TSocketLine::Close() {
  if (Current) {
    // Writes not yet ended are lost with the connection.
    Current->Outgoing.Lose();
    Current->Outgoing.TakeEnds(WriteEnds);
    asio::error_code ignored;
    // A write in progress is cancelled before the socket is closed: on
    // Windows it keeps the connection alive past the close, until the peer
    // reads or goes away.
    if (Current->Writing) Current->Socket.cancel(ignored);
    Current->Socket.shutdown(asio::socket_base::shutdown_both, ignored);
    Current->Socket.close(ignored);
  }
  // A read still pending finds itself no longer current and is ignored.
  Current.reset();
  Pending.clear();
  Reading = false;
  Ended = false;
  Ending.clear();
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
          End(error);
          return;
        }
        StartRead();
      });
}

void TSocketLine::Write(const std::string& data, TTicket ticket) {
  // A peer that has gone away takes no bytes, even though the system would
  // still accept them: the write fails rather than count as done.
  Loop.PollWhenDue();
  auto connection = Current;
  if (!connection || Ended || !connection->Outgoing.HasRoom()) {
    Refuse(data.size(), std::move(ticket));
    return;
  }
  connection->Outgoing.Add(data, 0, std::move(ticket));
  if (connection->Outgoing.Size() >= kFlushBytes) Flush();
}

void TSocketLine::Flush() {
  auto connection = Current;
  if (!connection || Ended || connection->Writing || connection->Outgoing.Empty()) return;
  // Most bytes fit into the socket's buffer at once: one write that does not
  // block, and no handler to run.
  std::vector<asio::const_buffer> pieces;
  for (std::string_view piece : connection->Outgoing.Front(kWriteGather))
    pieces.push_back(asio::buffer(piece.data(), piece.size()));
  asio::error_code error;
  size_t sent = connection->Socket.write_some(pieces, error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    sent = 0;
  } else if (error) {
    // As a write in the background that fails: the connection counts as
    // lost, and its writes are lost when it is closed.
    Ended = true;
    return;
  }
  connection->Outgoing.Consume(sent);
  StartWrite();
}

void TSocketLine::Refuse(size_t size, TTicket ticket) {
  if (Current) {
    Current->Outgoing.Refuse(size, std::move(ticket));
  } else {
    WriteEnds.push_back({std::move(ticket), size, false});
  }
}

bool TSocketLine::HasRoom() const {
  return Current == nullptr || Ended || Current->Outgoing.HasRoom();
}

size_t TSocketLine::OutgoingSize() const { return Current ? Current->Outgoing.Size() : 0; }

void TSocketLine::TakeEnds(std::vector<TWriteEnd>& ends) {
  // Those of closed connections come first: they are the older.
  if (Current) Current->Outgoing.TakeEnds(WriteEnds);
  for (TWriteEnd& end : WriteEnds) ends.push_back(std::move(end));
  WriteEnds.clear();
}

void TSocketLine::StartWrite() {
  auto connection = Current;
  if (!connection || connection->Writing || connection->Outgoing.Empty()) return;
  std::vector<asio::const_buffer> pieces;
  for (std::string_view piece : connection->Outgoing.Front(kWriteGather))
    pieces.push_back(asio::buffer(piece.data(), piece.size()));
  connection->Writing = true;
  connection->Outgoing.Hold(pieces.size());
  Loop.WriteStarted();
  TSocketLoop* loop = &Loop;
  connection->Socket.async_write_some(
      pieces, [this, loop, connection](const asio::error_code& error, size_t count) {
        loop->WriteEnded();
        connection->Writing = false;
        connection->Outgoing.Hold(0);
        // A connection closed or replaced meanwhile lost its writes then.
        if (connection != Current) return;
        if (error) {
          // The connection failed; it counts as lost once the bytes received
          // before are taken, and its writes are lost when it is closed.
          End(error);
          return;
        }
        connection->Outgoing.Consume(count);
        StartWrite();
      });
}

std::string TSocketLine::StatusText() const {
  bool open = Current != nullptr && !Ended;
  return "RemoteAddress=" + (open ? Address : "?") +
         ", RemotePort=" + (open ? std::to_string(Port) : "?");
}

void TSocketLine::End(const asio::error_code& error) {
  if (!Ended) Ending = EndReason(error);
  Ended = true;
}

std::string TSocketLine::PeerText() const {
  if (Current == nullptr || Ended) return std::string();
  return HostPortText(Address, Port);
}

std::string HostPortText(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint) {
  return HostPortText(AddressText(endpoint.address()), endpoint.port());
}

std::string EndReason(const asio::error_code& error) {
  if (error == asio::error::eof || error == asio::error::broken_pipe) return "closed by peer";
  if (error == asio::error::connection_reset) return "reset by peer";
  if (error == asio::error::timed_out) return kTimedOut;
  return error.message();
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
  std::string Error;
};

void RunLookup(const std::shared_ptr<TLookup>& lookup, const std::string& host, int port) {
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::string problem;
  try {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    auto results = resolver.resolve(host, std::to_string(port), error);
    if (!error) {
      for (const auto& entry : results) endpoints.push_back(entry.endpoint());
      if (endpoints.empty()) problem = "no address found";
    } else {
      problem = error.message();
    }
  } catch (const std::exception& e) {
    endpoints.clear();
    problem = e.what();
  }
  std::lock_guard<std::mutex> lock(lookup->Mutex);
  lookup->Endpoints = std::move(endpoints);
  lookup->Error = std::move(problem);
  lookup->Done = true;
  lookup->Finished.notify_all();
}

}  // namespace

std::vector<asio::ip::tcp::endpoint> ResolveHost(const std::string& host, int port,
                                                 const std::function<bool()>& cancelled,
                                                 std::string* problem) {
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
  if (problem) *problem = lookup->Error;
  return lookup->Endpoints;
}
