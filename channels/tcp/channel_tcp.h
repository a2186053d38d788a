#pragma once

#include <memory>
#include <string>
#include <vector>

#include "channels/core/channel_line.h"

class TSocketLoop;
class TSocketLine;

// What the TCP kinds share: one connection at a time on a socket line,
// served by the channel's own socket loop.  Reading takes what the loop's
// handlers received, writing goes through the line's outgoing buffer with
// the transmits' tickets, and the waits are the loop's.  A kind adds how a
// connection comes about (Connect) and what it closes besides (Disconnect).
//
// Asio stays out of this header: the loop and the line are reached through
// Loop() and Line() by the kinds' .cc files.
class TChannelTCP : public TChannelLine {
 public:
  ~TChannelTCP() override;

  // Closes the connection (its buffered writes are lost) and waits for a
  // write in progress to end.
  void Disconnect() override;
  // At most 512 bytes per call.  Bytes the peer sent before it closed the
  // connection are handed over first; then the line counts as lost, and is
  // closed.
  bool Read(char* buffer, int size, int& count) override;
  // Takes the bytes into the connection's outgoing buffer without waiting.
  void Send(const std::string& bytes, TTicket ticket) override;
  void Flush() override;
  void TakeWriteEnds(std::vector<TWriteEnd>& ends) override;
  bool HasRoom() const override;
  // Unread bytes stay in the socket (at most the line's pending bytes
  // before), and the peer's window fills.
  bool PushesBack() const override { return true; }
  // The peer's address and port, "?" for each while there is none.
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  void Wait(unsigned ms, bool reading) override;
  void Wake() override;

 protected:
  TChannelTCP();
  TSocketLoop& Loop();
  TSocketLine& Line();
  const TSocketLine& Line() const;

 private:
  // The loop is declared first in it, so that it is destroyed last.
  struct TSockets;
  std::unique_ptr<TSockets> Sockets;
};
