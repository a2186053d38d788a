/*
 * Checks what the protocols have in common: the frame layout with its checksum, the choice of
 * class from a config command, and that outgoing payload bytes are not altered.
 */
#include "protocols/protocol.h"

#include <gtest/gtest.h>

#include "exchange/command.h"
#include "protocols/protocol_basic.h"
#include "protocols/protocol_plain.h"
#include "protocols/protocol_test_support.h"

namespace {

TEST(LrcFrame, WrapsAndChecksums) {
  static const struct {
    std::string text;
    std::string frame;
  } cases[] = {
      {"", Bytes({0x02, 0x03, 0x03})},
      {"A", Bytes({0x02, 0x41, 0x03, 0x42})},
      {"abc", Bytes({0x02, 0x61, 0x62, 0x63, 0x03, 0x63})},
      // A checksum of 0 is sent as a NUL byte.
      {"12", Bytes({0x02, 0x31, 0x32, 0x03, 0x00})},
      // Nothing inside is escaped: STX, ETX, NUL and 8-bit bytes pass unchanged.
      {Bytes({0x02, 0x03, 0x00, 0xFF}), Bytes({0x02, 0x02, 0x03, 0x00, 0xFF, 0x03, 0xFD})},
  };
  // For "abc" the XOR of 0x61, 0x62 and 0x63 is 0x60, and with ETX it becomes 0x63.
  for (const auto& c : cases) EXPECT_EQ(c.frame, LrcFrame(c.text)) << c.text;
}

TEST(CreateProtocol, ChoosesByParameter) {
  // kNone stands for a null protocol, and for an object of neither class.
  enum Kind { kNone, kPlain, kBasic };
  static const struct {
    const char* payload;
    Kind kind;
  } cases[] = {
      {"type=serial|protocol=basic", kBasic},
      {"protocol = BaSiC", kBasic},
      {"protocol=PLAIN", kPlain},
      {"protocol=plain", kPlain},
      {"protocol=", kPlain},
      {"type=tcp client|port=4001", kPlain},
      {"", kPlain},
      {"protocol=basics", kNone},
      {"protocol=lrc", kNone},
      {"protocol=BA SIC", kNone},
  };
  for (const auto& c : cases) {
    TCommand config;
    config.Payload = c.payload;
    std::unique_ptr<TProtocol> protocol = CreateProtocol(config);
    // TProtocol has no method that tells its kind, so the type of the object is tested.
    Kind kind = !protocol                                             ? kNone
                : dynamic_cast<TProtocolBasic*>(protocol.get()) != nullptr ? kBasic
                : dynamic_cast<TProtocolPlain*>(protocol.get()) != nullptr ? kPlain
                                                                          : kNone;
    EXPECT_EQ(c.kind, kind) << c.payload;
  }
}

TEST(Protocols, FrameOutgoingBytesUnchanged) {
  // NUL, line ends, 8-bit bytes and the framing bytes themselves: PLAIN sends them bare, BASIC
  // only puts a frame around them.
  std::string payload = Bytes({0x00, 0x41, 0x0D, 0x0A, 0x80, 0xFF, 0x02, 0x03});
  TProtocolPlain plain;
  EXPECT_EQ(payload, plain.Frame(payload));
  TProtocolBasic basic;
  EXPECT_EQ(LrcFrame(payload), basic.Frame(payload));
}

}  // namespace
