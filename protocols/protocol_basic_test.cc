/*
 * Feeds BASIC byte sequences to a protocol object in one or more reads and compares the messages
 * and ACKs with what is expected. Feed does this for the tests of receiving; the timing tests
 * replace the clock with TFakeTicks, so pauses of seconds pass at once and the limits can be
 * tested to the millisecond.
 */
#include "protocols/protocol_basic.h"

#include <gtest/gtest.h>

#include "protocols/protocol_test_support.h"

namespace {

// What a series of reads gave; LastResult is the answer of the last Receive only.
struct TReceived {
  std::vector<std::string> Messages;
  std::string Replies;  // every reply, in order
  bool LastResult = false;
};

TReceived Feed(TProtocolBasic& protocol, const std::vector<std::string>& reads) {
  TReceived received;
  for (const std::string& read : reads) {
    std::vector<std::string> messages;
    // Receive must assign the reply even when it has none; leftover text would show up in Replies.
    std::string reply = "stale";
    received.LastResult =
        protocol.Receive(read.data(), static_cast<int>(read.size()), messages, reply);
    EXPECT_EQ(!messages.empty(), received.LastResult);
    received.Messages.insert(received.Messages.end(), messages.begin(), messages.end());
    received.Replies += reply;
  }
  return received;
}

TEST(TProtocolBasic, UnframesAndAcknowledges) {
  const std::string ack = Bytes({0x06});
  const std::string ack2 = Bytes({0x06, 0x06});
  // 1030 data bytes are 6 more than a frame keeps; ETX must still be found after them.
  const std::string longFrame = Bytes({0x02}) + std::string(1030, 'L') + Bytes({0x03, 0x00});
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    std::string replies;
  } cases[] = {
      {"ENQ", {Bytes({0x05})}, {}, ack},
      {"ENQs in one call", {Bytes({0x05, 0x41, 0x05, 0x05})}, {}, ack},
      {"ENQ in each call", {Bytes({0x05}), Bytes({0x05})}, {}, ack2},
      {"whole frame", {Bytes({0x02, 0x31, 0x32, 0x03, 0x99})}, {"12"}, ack},
      {"split frame",
       {Bytes({0x02, 0x31}), Bytes({}), Bytes({0x32, 0x03}), Bytes({0x7A})},
       {"12"},
       ack},
      {"top bit cleared", {Bytes({0x82, 0xB1, 0x83, 0xFF})}, {"1"}, ack},
      {"NUL inside vanishes", {Bytes({0x02, 0x31, 0x00, 0x32, 0x03, 0x00})}, {"12"}, ack},
      {"STX and ENQ inside are data", {Bytes({0x02, 0x31, 0x02, 0x05, 0x03, 0x00})},
       {Bytes({0x31, 0x02, 0x05})}, ack},
      {"bytes outside a frame ignored", {Bytes({0x41, 0x03, 0x00, 0x02, 0x31, 0x03, 0x00, 0x42})},
       {"1"}, ack},
      {"empty frame", {Bytes({0x02, 0x03, 0x03})}, {""}, ack},
      {"over-long frame truncated", {longFrame}, {std::string(1024, 'L')}, ack},
      {"two frames in one call", {Bytes({0x02, 0x31, 0x03, 0x00, 0x02, 0x32, 0x03, 0x00})},
       {"1", "2"}, ack2},
      {"ENQ and a frame in one call", {Bytes({0x05, 0x02, 0x31, 0x03, 0x00})}, {"1"}, ack2},
      {"incomplete frame", {Bytes({0x02, 0x31, 0x03})}, {}, ""},
  };
  for (const auto& c : cases) {
    // A new object for each case, so no state carries over.
    TProtocolBasic protocol;
    TReceived received = Feed(protocol, c.reads);
    EXPECT_EQ(c.messages, received.Messages) << c.name;
    EXPECT_EQ(c.replies, received.Replies) << c.name;
  }
}

TEST(TProtocolBasic, ResetAbandonsTheFrame) {
  TProtocolBasic protocol;
  Feed(protocol, {Bytes({0x02, 0x31})});
  EXPECT_EQ(TProtocolBasic::kInFrame, protocol.GetRxState());
  protocol.Reset();
  EXPECT_EQ(TProtocolBasic::kIdle, protocol.GetRxState());
  // With the frame forgotten, the data, ETX and LRC are bytes outside a frame and give nothing.
  EXPECT_TRUE(Feed(protocol, {Bytes({0x32, 0x03, 0x41})}).Messages.empty());
  // The next STX starts afresh.
  EXPECT_EQ(std::vector<std::string>{"9"}, Feed(protocol, {Bytes({0x02, 0x39, 0x03, 0x00})}).Messages);
}

TEST(TProtocolBasic, AbandonsAFramePausedFor3000Ms) {
  // Created before the protocol, so that its timers run on the fake ticks from the start.
  TFakeTicks ticks;
  static const struct {
    uint32_t pause;
    bool delivered;
  } cases[] = {{2999, true}, {3000, false}, {60000, false}};
  for (const auto& c : cases) {
    TProtocolBasic protocol;
    Feed(protocol, {Bytes({0x02, 0x31})});
    ticks.Advance(c.pause);
    // After 2999 ms these bytes complete "12"; from 3000 ms on the frame is dropped before they
    // are looked at, so they count as bytes outside a frame.
    TReceived received = Feed(protocol, {Bytes({0x32, 0x03, 0x41})});
    EXPECT_EQ(c.delivered, received.LastResult) << c.pause;
    EXPECT_EQ(TProtocolBasic::kIdle, protocol.GetRxState()) << c.pause;
  }
}

TEST(TProtocolBasic, PauseCountsFromTheEndOfThePreviousCall) {
  TFakeTicks ticks;
  TProtocolBasic protocol;
  // Each call, empty ones included, restarts the measure: a frame trickling in
  // over 8 seconds is still whole.
  Feed(protocol, {Bytes({0x02, 0x31})});
  for (int i = 0; i < 4; ++i) {
    // Each pause stays below 3000 ms, though the four add up to 8000.
    ticks.Advance(2000);
    Feed(protocol, {Bytes({})});
  }
  EXPECT_EQ(std::vector<std::string>{"1"}, Feed(protocol, {Bytes({0x03, 0x00})}).Messages);
}

TEST(TProtocolBasic, PacesTransmissions50MsApart) {
  TFakeTicks ticks;
  TProtocolBasic protocol;
  static const struct {
    uint32_t before;  // time passed since the previous transmission started
    uint32_t delay;   // what the protocol then asks to wait
  } steps[] = {{0, 0}, {10, 40}, {0, 50}, {49, 1}, {50, 0}, {5000, 0}, {0, 50}};
  // The delay is what is left of 50 ms: 10 ms after a start it is 40. Waiting it out must bring it
  // to 0, and Transmitting then starts the next measure.
  for (const auto& step : steps) {
    ticks.Advance(step.before);
    EXPECT_EQ(step.delay, protocol.TransmitDelay()) << step.before;
    ticks.Advance(protocol.TransmitDelay());
    EXPECT_EQ(0u, protocol.TransmitDelay());
    protocol.Transmitting();
  }
}

TEST(TProtocolBasic, FirstTransmissionIsNotDelayedWhateverTheTickCount) {
  // With the counter at 10, a gap measured from tick 0 would ask for 40 ms; nothing sent yet must
  // mean no wait.
  TFakeTicks ticks(10);  // close to the tick counter's start
  TProtocolBasic protocol;
  EXPECT_EQ(0u, protocol.TransmitDelay());
}

}  // namespace
