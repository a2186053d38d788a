#pragma once

// The Asio pieces the TCP channel kinds share.  Included only by their .cc
// files, so that the kinds' headers (and the core) stay free of Asio and of
// the platform's socket headers.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/core/channel_line.h"
#include "channels/core/outgoing_buffer.h"

// The event loop of one channel's sockets.  Every handler runs on the
// channel's thread, inside Poll, Wait, RunUntil or Drain; that thread is the
// only one that touches the sockets.
//
// Thread safety: Wake may be called from any thread; everything else only
// from the channel's thread.
class TSocketLoop {
 public:
  TSocketLoop();
  ~TSocketLoop();

  asio::io_context& Context() { return *Io; }
  // Runs the handlers that are ready, without waiting.
  void Poll();
  // The same for a thread that runs pass after pass without waiting (a burst
  // of queued commands): there it looks at the sockets at most once per
  // kBusyPollGap, since every look is a system call.  After a Wait that ran
  // a handler it looks at once.
  void PollWhenDue();
  // Runs handlers until one has run, Wake is called, or ms pass.
  void Wait(unsigned ms);
  // Ends a Wait in progress, or the next one.
  void Wake();
  // Runs handlers until done() answers true.  Once cancelled() answers true
  // (it is asked at least every 100 ms) cancel() is called, once; it must
  // make the pending operation complete soon.
  void RunUntil(const std::function<bool()>& done, const std::function<bool()>& cancelled,
                const std::function<void()>& cancel);
  // Runs handlers until every write handed to the system has ended (a closed
  // line cancels its write), for at most kWriteGiveUpMs; a write that
  // outlives that is given up, and with it the context (see Io).
  void Drain();
  static constexpr unsigned kWriteGiveUpMs = 1000;

  // Counts the writes handed to the system and not yet ended (Drain).
  void WriteStarted() { ++Writes; }
  void WriteEnded() { --Writes; }

 private:
  static constexpr std::chrono::microseconds kBusyPollGap{1000};
  // Asio's own timed waits wake the thread every second, whatever they wait
  // for; longer waits run against a timer of ours instead.
  static constexpr unsigned kTimedWaitLimitMs = 1000;

  // Waits for one handler, the timer's included; answers whether another
  // than the timer's ran.
  bool WaitWithTimer(unsigned ms);

  // Destroying the context waits for every operation handed to the system.
  // One that was given up on may never end (on Windows a write to a peer
  // that does not read may outlive the closed socket), so then the context
  // is left behind instead.
  std::unique_ptr<asio::io_context> Io = std::make_unique<asio::io_context>();
  bool GaveUp = false;
  unsigned Writes = 0;
  // Keeps Wait waiting while no socket operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> Guard;
  asio::steady_timer Timer{*Io};
  // Counts the timer's waits; a handler of an earlier one changes nothing.
  unsigned TimerWaits = 0;
  bool TimerPending = false;
  bool TimerFired = false;
  std::chrono::steady_clock::time_point LastPoll;
  bool WaitedSincePoll = true;
};

// One TCP connection of a channel, the bytes received on it that the engine
// has not yet taken, and the bytes to send that the socket has not yet
// taken.
//
// Reading goes on in the loop's handlers while fewer than kPendingLimit
// bytes wait; beyond that the bytes stay in the socket, so TCP flow control
// slows the peer down and nothing is dropped.  When the peer closes (or the
// connection fails) the bytes received before stay available; the line
// counts as lost once they are taken.
//
// Writing never waits: what the socket does not take at once waits in the
// outgoing buffer and goes out in the loop's handlers as the peer reads.
// The buffer takes writes while it holds fewer than kOutgoingLimit bytes, so
// it never holds more than that plus one write.  Each write keeps its
// ticket with its bytes and ends once, as written (every byte handed to the
// socket), lost (the connection was closed, replaced or failed first) or
// refused (not taken at all); TakeEnds hands the ends back with their
// tickets, in the order of the writes.
class TSocketLine {
 public:
  static constexpr size_t kPendingLimit = 64 * 1024;
  static constexpr size_t kOutgoingLimit = TOutgoingBuffer::kLimit;

  // `loop` must outlive the line.
  explicit TSocketLine(TSocketLoop& loop);
  ~TSocketLine();

  // Serves a newly connected socket; the previous connection is closed, its
  // bytes received are discarded and its writes not yet ended are lost.
  void Attach(asio::ip::tcp::socket socket);
  // Closes the connection; its bytes received are discarded and its writes
  // not yet ended are lost.  A write in progress is cancelled (the loop's
  // Drain waits for it).  Safe when closed.
  void Close();
  // Bytes received and not yet taken.
  bool HasBytes() const { return !Pending.empty(); }
  size_t PendingSize() const { return Pending.size(); }
  // No connection, or it has ended and every byte received on it is taken.
  bool Lost() const { return Current == nullptr || (Ended && Pending.empty()); }
  // Moves up to `size` bytes to `buffer`; answers how many.
  int Take(char* buffer, int size);

  // Takes `data` to send with its ticket, without waiting.  Refused, it
  // ends as not written, after the writes before it: when nothing is
  // attached, the connection has ended, or the outgoing buffer is full.
  void Write(const std::string& data, TTicket ticket);
  // False while the outgoing buffer is full.  True while nothing is attached
  // or the connection has ended: a write then fails at once.
  bool HasRoom() const;
  // Bytes taken and not yet handed to the socket.
  size_t OutgoingSize() const;
  // Appends the writes ended since the last call, oldest first.
  void TakeEnds(std::vector<TWriteEnd>& ends);

  // The kinds' part of the status reply: the peer's address and port, or
  // "?" for each while nothing is attached or the peer has gone.
  std::string StatusText() const;
  // "address:port" of the peer ("[address]:port" for IPv6), "" while
  // nothing is attached.
  std::string PeerText() const;

 private:
  struct TConnection;
  void StartRead();
  void StartWrite();
  // A write not taken ends as not written, once those before it have.
  void Refuse(size_t size, TTicket ticket);

  TSocketLoop& Loop;
  std::shared_ptr<TConnection> Current;
  std::string Pending;
  bool Reading = false;
  bool Ended = false;
  std::string Address;
  int Port = 0;
  // The writes ended with a connection closed since, or refused while there
  // was none, not yet told.
  std::vector<TWriteEnd> WriteEnds;
};

// The text of an address; an IPv4 address mapped into IPv6 is written as
// plain dotted IPv4.
std::string AddressText(const asio::ip::address& address);

// The endpoints of `host` (a name or a numeric address) at `port`.  A name
// is looked up on a thread of its own, so that the caller can give up when
// cancelled() answers true (asked every 100 ms); empty when the name cannot
// be resolved or the caller gave up.
std::vector<asio::ip::tcp::endpoint> ResolveHost(const std::string& host, int port,
                                                 const std::function<bool()>& cancelled);

// Prepares a listening socket that is open but not yet bound: lets the port
// be reused at once after the previous listener ended, where the platform
// allows this without letting other programs take the port over.
void PrepareListener(asio::ip::tcp::acceptor& acceptor);
