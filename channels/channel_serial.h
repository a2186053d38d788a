#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channels/channel.h"
#include "channels/comm.h"
#include "common/time.h"

// The channel kind for a local serial port (type "serial").  All port access
// goes through TComm; the line settings come from the config command
// ("port", "speed", "databits", "stopbits", "parity").
//
// Threads: Configure runs on the registry's thread before the channel thread
// starts; every line operation runs on the channel's thread.
class TChannelSerial : public TChannel {
 public:
  TChannelSerial();
  ~TChannelSerial() override;

  void Configure(TCommand& config, TFileOutput* output) override;

 protected:
  bool Connect() override;
  void Disconnect() override;
  bool Read(char* buffer, int size, int& count) override;
  bool Write(const std::string& data) override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  // Waits on the port where the platform allows it; elsewhere polls it.
  void WaitLine(unsigned ms) override;
  void OnWake() override;

  std::unique_ptr<TComm> Comm;
  std::string Port;
  int32_t Speed = 9600;
  uint8_t Parity = kParityNone;
  uint8_t DataBits = 8;
  uint8_t StopBits = kOneStopBit;
  // Paces the periodic raising of RTS and DTR.
  TTime LineTimer{true};
};
