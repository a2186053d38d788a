#pragma once

#include <cstdint>
#include <string>

#include "channels/tcp/channel_tcp.h"

// The line of an outgoing TCP connection (type "tcp client"): it connects to
// "address" (a host name or a numeric address) at "port"; the engine does the
// reconnecting.
class TChannelTCPClient : public TChannelTCP {
 public:
  TChannelTCPClient();
  ~TChannelTCPClient() override;

  bool Configure(const TCommand& config) override;
  // Resolves and connects; gives up within about 100 ms once the channel is
  // told to end, and after kConnectLimitMs in any case.
  bool Connect() override;

  static constexpr uint32_t kConnectLimitMs = 20000;

 private:
  std::string Address;
  int32_t Port = 0;
};
