#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channels/core/channel_line.h"
#include "channels/serial/comm.h"
#include "common/time.h"

// The line of a local serial port (type "serial").  All port access goes
// through TComm; the line settings come from the config command ("port",
// "speed", "databits", "stopbits", "parity").  A port that is no serial port
// (TComm::PortAllowed) is refused as a parameter error.
class TChannelSerial : public TChannelLine {
 public:
  // `extraPorts`: the devices beyond the machine's serial ports that may be
  // opened (the setting ExtraSerialPorts).
  explicit TChannelSerial(TPortPatterns extraPorts = {});
  ~TChannelSerial() override;

  bool Configure(const TCommand& config) override;
  bool Connect() override;
  void Disconnect() override;
  bool Read(char* buffer, int size, int& count) override;
  bool Write(const std::string& data) override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  // Waits on the port where the platform allows it; elsewhere polls it.
  void Wait(unsigned ms, bool reading) override;
  void Wake() override;
  // RTS and DTR are raised again now and then while the port is open.
  unsigned NextDue() const override;

 protected:
  std::unique_ptr<TComm> Comm;
  std::string Port;
  int32_t Speed = 9600;
  uint8_t Parity = kParityNone;
  uint8_t DataBits = 8;
  uint8_t StopBits = kOneStopBit;
  // Paces the periodic raising of RTS and DTR.
  TTime LineTimer{true};
};
