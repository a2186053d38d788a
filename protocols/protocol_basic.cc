/*
 * Takes frames apart byte by byte in a state machine kept between calls, so a frame may be spread
 * over many reads. One timer, restarted at the end of each Receive, decides when a part frame is
 * abandoned; another paces transmissions and relies on the caller to call Transmitting at each
 * start.
 */
#include "protocols/protocol_basic.h"

#include <algorithm>

TProtocolBasic::TProtocolBasic() = default;

// The state is enough, since the next STX clears FrameLength.
void TProtocolBasic::Reset() { RxState = kIdle; }

bool TProtocolBasic::Receive(const char* data, int count, std::vector<std::string>& messages,
                             std::string& reply) {
  reply.clear();
  // The timer measures the pause since the end of the previous call.
  if (RxState != kIdle && FrameTimer.Elapsed(kBasicFrameAbandonMs)) RxState = kIdle;
  bool completed = false;
  bool enquired = false;
  for (int i = 0; i < count; ++i) {
    char c = static_cast<char>(static_cast<unsigned char>(data[i]) & 0x7F);
    switch (RxState) {
      case kIdle:
        if (c == kStx) {
          FrameLength = 0;
          RxState = kInFrame;
        } else if (c == kEnq) {
          enquired = true;
        }
        break;
      case kInFrame:
        // Only the data drops NUL; as an LRC it is taken, because a checksum can be 0.
        if (c == 0) break;
        if (c == kEtx) {
          RxState = kAwaitLrc;
        } else if (FrameLength < kBasicFrameSize) {
          FrameData[FrameLength++] = c;
        }
        break;
      case kAwaitLrc:
        // Whatever this byte is, it is taken as the LRC and not checked.
        messages.emplace_back(FrameData, FrameLength);
        reply.push_back(kAck);
        completed = true;
        RxState = kIdle;
        break;
      default:
        RxState = kIdle;
        break;
    }
  }
  // Several ENQs in one call get one ACK, after those for frames.
  if (enquired) reply.push_back(kAck);
  FrameTimer.Restart();
  return completed;
}

std::string TProtocolBasic::Frame(const std::string& payload) { return LrcFrame(payload); }

uint32_t TProtocolBasic::TransmitDelay() const {
  return HasSent ? SendTimer.Remaining(kBasicTransmitGapMs) : 0;
}

void TProtocolBasic::Transmitting() {
  HasSent = true;
  SendTimer.Restart();
}

uint32_t TProtocolBasic::AbandonDelay() const {
  if (RxState == kIdle) return 0;
  // At least 1, because 0 would say that no frame is incomplete.
  return std::max<uint32_t>(1, FrameTimer.Remaining(kBasicFrameAbandonMs));
}

void TProtocolBasic::ReadingResumed() { FrameTimer.Restart(); }
