#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "channels/tcp/channel_tcp.h"
#include "channels/tcp/server_access.h"

// The line of a listening TCP port (type "tcp server"): it listens on
// "port" at "address" (every interface without one) and serves one peer at
// a time.  For the engine the line is up while a peer is connected.  An
// address that is not one of this machine's makes listening fail, as a busy
// port does.
//
// Peer rule: when a further peer connects, the older connection is closed,
// the bytes of the older peer not yet handed over are discarded, and the
// engine goes on with the newest peer without a report.  A peer outside
// "allow" is closed at once and logged; the peer being served stays, and the
// engine learns nothing of it.
//
// Connect starts listening when the line does not listen yet; Disconnect
// closes the peer and stops listening, so peers are refused until the next
// Connect.  Accepting and reading happen in handlers that run on the
// channel's thread while it waits, connects or reads.
class TChannelTCPServer : public TChannelTCP {
 public:
  TChannelTCPServer();
  ~TChannelTCPServer() override;

  bool Configure(const TCommand& config) override;
  bool Connect() override;
  // Closes the peer and stops listening.
  void Disconnect() override;
  // "Listening", as a "report".
  std::string GetConnectFailure(TActionKind& action) override;
  // Listening without a peer: the accept ends the channel's wait.
  bool WaitsForPeer() const override;

  // Bytes received from the peer and not yet handed to the engine; they
  // never exceed a fixed bound by more than one socket read.
  size_t PendingSize() const;

 private:
  struct TServer;
  int32_t Port = 0;
  TServerAccess Access;
  // The channel's name, for the log.
  std::string Name;
  std::unique_ptr<TServer> Server;
};
