#pragma once

#include <functional>
#include <string>
#include <vector>

#include "exchange/command.h"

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
  // Sends the bytes whole; false on failure or once Cancelled() answers true
  // before the line took them.  A line with an outgoing buffer (Buffered)
  // answers true once it has taken the bytes into it, without waiting, and
  // tells later how the write ended (TakeWriteResults).
  virtual bool Write(const std::string& data) = 0;
  // Whether the line keeps an outgoing buffer.
  virtual bool Buffered() const { return false; }
  // False while the outgoing buffer is full: a transmit would have to wait.
  virtual bool HasRoom() const { return true; }
  // Appends how the writes taken into the outgoing buffer have ended since
  // the last call, one result for each, oldest first: true when every byte
  // left the buffer for the system, false when they were lost with the line
  // (closed, replaced or failed first).
  virtual void TakeWriteResults(std::vector<bool>& /*results*/) {}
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

  // Set once by the channel before its thread starts: whether the channel is
  // told to end, and its own wait for Wake.
  void Bind(std::function<bool()> cancelled, std::function<void(unsigned)> idleWait);

 protected:
  bool Cancelled() const { return CancelledTest && CancelledTest(); }
  // Waits for Wake only, up to ms milliseconds.
  void IdleWait(unsigned ms) const;

 private:
  std::function<bool()> CancelledTest;
  std::function<void(unsigned)> IdleWaiter;
};
