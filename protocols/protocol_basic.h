#pragma once

#include <cstdint>
#include <functional>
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
  // Returns once 50 ms have passed since the previous return; the first call
  // returns at once.
  void WaitTransmit() override;

  uint8_t GetRxState() const { return RxState; }
  // Replaces the sleep WaitTransmit uses (tests drive a fake tick source
  // with it).
  void SetSleep(std::function<void(unsigned ms)> sleep) { Sleep = std::move(sleep); }

 private:
  uint8_t RxState = kIdle;
  char FrameData[kBasicFrameSize];
  int32_t FrameLength = 0;
  TTime FrameTimer{true};
  TTime SendTimer{false};
  bool HasSent = false;
  std::function<void(unsigned ms)> Sleep;
};
