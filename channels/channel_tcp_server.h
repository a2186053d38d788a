#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "channels/channel.h"

// The channel kind for a listening TCP port (type "tcp server"): it listens
// on "port" on every interface and carries the engine over the connection of
// one peer at a time.  For the engine the line is up while a peer is
// connected.
//
// Peer rule: when a further peer connects, the older connection is closed,
// the bytes of the older peer not yet handed over are discarded, and the
// engine goes on with the newest peer without a report.
//
// Connect starts listening when the channel does not listen yet; Disconnect
// closes the peer and stops listening, so peers are refused until the next
// Connect.  Accepting and reading happen in handlers that run on the
// channel's thread while it waits, connects or reads.
//
// Threads: Configure runs on the registry's thread before the channel thread
// starts; every line operation runs on the channel's thread.
class TChannelTCPServer : public TChannel {
 public:
  TChannelTCPServer();
  ~TChannelTCPServer() override;

  void Configure(TCommand& config, TFileOutput* output) override;

 protected:
  bool Connect() override;
  void Disconnect() override;
  // At most 512 bytes per call.  Bytes the peer sent before it closed the
  // connection are handed over first; then the line counts as lost.
  bool Read(char* buffer, int size, int& count) override;
  bool Write(const std::string& data) override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  // "Listening", as a "report".
  std::string GetConnectFailure(TActionKind& action) override;
  void WaitLine(unsigned ms) override;
  void OnWake() override;

  // Bytes received from the peer and not yet handed to the engine; they
  // never exceed a fixed bound by more than one socket read.
  size_t PendingSize() const;

  int32_t Port = 0;

 private:
  struct TServer;
  std::unique_ptr<TServer> Server;
};
