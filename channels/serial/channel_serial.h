#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/core/channel_line.h"
#include "channels/core/outgoing_buffer.h"
#include "channels/serial/comm.h"
#include "common/time.h"

// The line of a local serial port (type "serial").  All port access goes
// through TComm; the line settings come from the config command ("port",
// "speed", "databits", "stopbits", "parity").  A port that is no serial port
// (TComm::PortAllowed) is refused as a parameter error.
//
// Writing never waits, as on the TCP kinds: what the driver does not take
// at once waits in an outgoing buffer (TOutgoingBuffer, with each write's
// ticket) and goes out as the device takes it, between the channel's reads
// and waits.  A device that takes nothing holds up only the transmits; a
// write ends as written once its bytes have left the buffer for the driver,
// and as not written when the port is closed or a write fails first.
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
  // Takes the bytes into the outgoing buffer without waiting; refused while
  // the port is closed.
  void Send(const std::string& bytes, TTicket ticket) override;
  void TakeWriteEnds(std::vector<TWriteEnd>& ends) override;
  bool HasRoom() const override;
  std::string GetStatusText() override;
  std::string GetPeerText() override;
  // Waits on the port (for input, and for room while bytes wait to go out)
  // where the platform allows it; elsewhere polls it.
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

 private:
  // Hands the driver what waits in the outgoing buffer, as much as it takes
  // now (also before each read).
  void Flush() override;
  // A write failed: what waits is lost.
  void WriteFailed();

  TOutgoingBuffer Outgoing;
};
