#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/core/channel_line.h"

// The line of an outgoing TCP connection (type "tcp client"): it connects to
// "address" (a host name or a numeric address) at "port"; the engine does the
// reconnecting.
class TChannelTCPClient : public TChannelLine {
 public:
  TChannelTCPClient();
  ~TChannelTCPClient() override;

  bool Configure(const TCommand& config) override;
  // Resolves and connects; gives up within about 100 ms once the channel is
  // told to end, and after kConnectLimitMs in any case.
  bool Connect() override;
  void Disconnect() override;
  // At most 512 bytes per call.
  bool Read(char* buffer, int size, int& count) override;
  // Takes the bytes into the connection's outgoing buffer without waiting.
  bool Write(const std::string& data) override;
  bool Buffered() const override { return true; }
  bool HasRoom() const override;
  void TakeWriteResults(std::vector<bool>& results) override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  void Wait(unsigned ms, bool reading) override;
  void Wake() override;

  static constexpr uint32_t kConnectLimitMs = 20000;

 private:
  struct TSocket;
  std::string Address;
  int32_t Port = 0;
  std::unique_ptr<TSocket> Socket;
};
