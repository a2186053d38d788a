#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/time.h"
#include "protocols/framing.h"
#include "protocols/protocol.h"

// "BASIC": STX, data, ETX, LRC frames.  Every frame that reaches its LRC byte
// is delivered and acknowledged (the LRC is not checked); ENQ outside a frame
// is answered with ACK; transmissions start at least 50 ms apart.
class TProtocolBasic : public TProtocol {
 public:
  enum : uint8_t { kIdle = 0, kInFrame = 1, kAwaitLrc = 2 };

  TProtocolBasic();

  // Abandons a partly received frame.
  void Reset() override;
  // One ACK in `reply` per frame completed, plus one when any ENQ arrived
  // outside a frame.
  bool Receive(const char* data, int count, std::vector<std::string>& messages,
               std::string& reply) override;
  std::string Frame(const std::string& payload) override;
  // 50 ms after the start of the previous transmission; the first one is
  // never delayed.
  uint32_t TransmitDelay() const override;
  void Transmitting() override;
  // A frame begun and left for 3000 ms is abandoned.
  uint32_t AbandonDelay() const override;
  void ReadingResumed() override;

  uint8_t GetRxState() const { return RxState; }

 private:
  uint8_t RxState = kIdle;
  char FrameData[kBasicFrameSize];
  int32_t FrameLength = 0;
  TTime FrameTimer{true};
  TTime SendTimer{false};
  bool HasSent = false;
};
