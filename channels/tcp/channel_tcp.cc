/*
 * Connects the channel interface to one socket line and the loop that runs its handlers. Most
 * calls pass straight through to the line; Read and Wait add the order in which received bytes and
 * a lost connection are noticed.
 */
#include "channels/tcp/channel_tcp.h"

#include <algorithm>
#include <utility>

#include "channels/core/kind_config.h"
#include "channels/tcp/socket_line.h"

struct TChannelTCP::TSockets {
  TSocketLoop Loop;
  TSocketLine Line{Loop};
};

TChannelTCP::TChannelTCP() : Sockets(std::make_unique<TSockets>()) {}

// Defined here because unique_ptr can delete TSockets only where the type is complete.
TChannelTCP::~TChannelTCP() = default;

TSocketLoop& TChannelTCP::Loop() { return Sockets->Loop; }
TSocketLine& TChannelTCP::Line() { return Sockets->Line; }
const TSocketLine& TChannelTCP::Line() const { return Sockets->Line; }

void TChannelTCP::Disconnect() {
  Line().Close();
  Loop().Drain();
}

bool TChannelTCP::Read(char* buffer, int size, int& count) {
  count = 0;
  // Handlers that are due run first, so that Lost and Take see what they brought in.
  Loop().PollWhenDue();
  if (Line().Lost()) {
    // Without a reason of its own the connection was closed here (a peer
    // replaced by a refused one, say).
    const std::string& reason = Line().EndText();
    Failed(TLineFailure::kLost, reason.empty() ? std::string("closed") : reason);
    // Closed only after the reason has been read from the line and reported. count is still 0 on
    // this path.
    Line().Close();
    return false;
  }
  count = Line().Take(buffer, std::min(size, kReadLimit));
  return true;
}

void TChannelTCP::Send(const std::string& bytes, TTicket ticket) {
  Line().Write(bytes, std::move(ticket));
}

void TChannelTCP::Flush() { Line().Flush(); }

void TChannelTCP::TakeWriteEnds(std::vector<TWriteEnd>& ends) { Line().TakeEnds(ends); }

bool TChannelTCP::HasRoom() const { return Line().HasRoom(); }

std::string TChannelTCP::GetStatusText() { return Line().StatusText(); }

std::string TChannelTCP::GetPeerText() { return Line().PeerText(); }

void TChannelTCP::Wait(unsigned ms, bool reading) {
  // With bytes or a loss already at hand, a reader must not sleep: the next Read has something to
  // deliver at once.
  if (reading && (Line().HasBytes() || Line().Lost())) return;
  Loop().Wait(ms);
}

void TChannelTCP::Wake() { Loop().Wake(); }
