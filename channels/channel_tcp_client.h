#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channels/channel.h"

// The channel kind for an outgoing TCP connection (type "tcp client"): it
// connects to "address" (a host name or a numeric address) at "port" and
// carries the engine over that connection; the engine does the reconnecting.
//
// Threads: Configure runs on the registry's thread before the channel thread
// starts; every line operation runs on the channel's thread.
class TChannelTCPClient : public TChannel {
 public:
  TChannelTCPClient();
  ~TChannelTCPClient() override;

  void Configure(TCommand& config, TFileOutput* output) override;

 protected:
  // Resolves and connects; gives up within about 100 ms once the channel is
  // told to end, and after kConnectLimitMs in any case.
  bool Connect() override;
  void Disconnect() override;
  // At most 512 bytes per call.
  bool Read(char* buffer, int size, int& count) override;
  bool Write(const std::string& data) override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  void WaitLine(unsigned ms) override;
  void OnWake() override;

  static constexpr uint32_t kConnectLimitMs = 20000;

  std::string Address;
  int32_t Port = 0;

 private:
  struct TSocket;
  std::unique_ptr<TSocket> Socket;
};
