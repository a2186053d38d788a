#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange/command.h"
#include "exchange/ticket.h"

// How one write handed to a line ended.
struct TWriteEnd {
  // The transmit's ticket; empty for a protocol reply.
  TTicket Ticket;
  size_t Bytes = 0;
  // Every byte was written (left the outgoing buffer for the system).
  bool Ok = false;
};

// Why a line could not be opened, set up or kept, in the system's words
// ("Connection refused", "closed by peer", "parity even not kept").
struct TLineFailure {
  enum TKind : uint8_t {
    kNone,
    kConfigure,  // a parameter of the kind refused (Reason names it)
    kConnect,    // the line could not be opened
    kListen,     // a listening port could not be opened
    kSetUp,      // the device refused a line setting (Reason names it)
    kLost,       // an open line was lost
  };
  TKind Kind = kNone;
  std::string Reason;
};

// The line of one channel kind: what a serial port, an outgoing TCP
// connection or a listening TCP port does for the channel.  A kind knows
// nothing of the engine's states or the command queue; a new kind is one
// class of this interface and one entry in the registry's list of kinds.
//
// Threads: Configure runs on the registry's thread before the channel's
// thread starts; Wake on any thread; everything else on the channel's thread.
class TChannelLine {
 public:
  virtual ~TChannelLine() = default;

  // Reads the kind's own parameters of a config command; false when one is
  // refused (the channel then never connects).
  virtual bool Configure(const TCommand& config) = 0;
  // Opens the line; true when it is up.  Must give up within about a second
  // once Cancelled() answers true.
  virtual bool Connect() = 0;
  // Closes the line; never fails; safe when already closed.
  virtual void Disconnect() = 0;
  // Places 0..size bytes in buffer without waiting for more; false when the
  // line is lost.
  virtual bool Read(char* buffer, int size, int& count) = 0;
  // Hands the bytes of one write to the line, with the ticket of the
  // transmit they carry (empty for a protocol reply).  Every write ends
  // once, written whole or not, and TakeWriteEnds hands its end back with
  // its ticket: a line without an outgoing buffer ends it here (the default
  // calls Write), a line with one takes the bytes into it without waiting
  // and ends the write once they have left it for the system, or were lost
  // with the connection (closed, replaced or failed first).  The ticket is
  // never lost, not even when the write throws.
  virtual void Send(const std::string& bytes, TTicket ticket);
  // Hands what Send took to the system.  A line may keep the bytes of a few
  // writes to send them together; the channel calls this whenever its next
  // command is not a write that goes at once, and before it waits or ends.
  // The default has nothing kept.
  virtual void Flush() {}
  // Appends the ends of the writes ended since the last call, in the order
  // the writes were handed over.
  virtual void TakeWriteEnds(std::vector<TWriteEnd>& ends);
  // False while the outgoing buffer is full: a transmit would have to wait.
  virtual bool HasRoom() const { return true; }
  // True when bytes left unread hold the peer back by themselves (TCP's
  // flow control), so that the channel may stop reading while its output
  // waits; false when they would be lost (a serial port without flow
  // control), so that it must go on reading.
  virtual bool PushesBack() const { return false; }
  // The kind's part of the status reply.
  virtual std::string GetStatusText() = 0;
  // The other end of a line that is up, as operators know it (an address
  // and port, a port name); "" where the kind cannot tell.
  virtual std::string GetPeerText() { return std::string(); }
  // Text and action of the record reported when connecting fails:
  // "Unable to connect" as an "error" unless the kind says otherwise.
  virtual std::string GetConnectFailure(TActionKind& action);

  // Waits up to ms milliseconds.  Ends early on Wake and, when `reading`,
  // as soon as the line has data or is lost.  The default waits for Wake
  // only.
  virtual void Wait(unsigned ms, bool reading);
  // Ends a Wait in progress, or the next one.  Any thread.
  virtual void Wake() {}
  // Milliseconds until the line has periodic work of its own (done in Read);
  // 0 when none.
  virtual unsigned NextDue() const { return 0; }
  // True while the line is not up but ready for its other end to come (a
  // port listening without a peer), and ends a Wait as soon as it comes: a
  // failed Connect is then tried again on that, not on a clock.
  virtual bool WaitsForPeer() const { return false; }

  // Sends the bytes whole, waiting until the line took them; false on
  // failure or once Cancelled() answers true before the line took them.
  // The kinds without an outgoing buffer implement this; the others Send.
  virtual bool Write(const std::string& /*data*/) { return false; }

  // Set once by the channel before its thread starts: whether the channel is
  // told to end, and its own wait for Wake.
  void Bind(std::function<bool()> cancelled, std::function<void(unsigned)> idleWait);

  // The failure told since the last call (Configure refusing a parameter,
  // Connect or Read answering false), and forgets it; kNone when there was
  // none.  A Connect that is false without a failure only found nothing yet
  // (a server without a peer), or gave up as the channel ends.
  TLineFailure TakeFailure();

 protected:
  bool Cancelled() const { return CancelledTest && CancelledTest(); }
  // Tells why the operation in progress fails; the last one told counts.
  void Failed(TLineFailure::TKind kind, std::string reason);
  // Waits for Wake only, up to ms milliseconds.
  void IdleWait(unsigned ms) const;

 private:
  std::function<bool()> CancelledTest;
  // The ends of the writes of a line without an outgoing buffer.
  std::vector<TWriteEnd> Ended;
  std::function<void(unsigned)> IdleWaiter;
  TLineFailure Failure;
};
