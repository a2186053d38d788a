/*
 * Runs PLAIN lines through Receive in one or more reads and compares the messages delivered. Feed
 * also checks, after each read, that no reply is asked for and that the result agrees with the
 * messages.
 */
#include "protocols/protocol_plain.h"

#include <gtest/gtest.h>

#include "protocols/protocol_test_support.h"

namespace {

// Feeds each read in turn and gathers every message delivered; the reply
// must be empty after every call, and the result true exactly when the call
// delivered something.
std::vector<std::string> Feed(TProtocolPlain& protocol, const std::vector<std::string>& reads) {
  std::vector<std::string> all;
  for (const std::string& read : reads) {
    std::vector<std::string> messages;
    // Shows that Receive clears the reply rather than leaving it alone.
    std::string reply = "stale";
    bool result = protocol.Receive(read.data(), static_cast<int>(read.size()), messages, reply);
    EXPECT_EQ("", reply);
    EXPECT_EQ(!messages.empty(), result);
    all.insert(all.end(), messages.begin(), messages.end());
  }
  return all;
}

TEST(TProtocolPlain, CutsLines) {
  // One short of the limit and exactly at it: with CR as the 200th byte the line ends by its
  // terminator, without one it is cut.
  const std::string a199(199, 'a');
  const std::string b200(200, 'b');
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
  } cases[] = {
      {"CR LF ends the line once", {Bytes({0x41, 0x42, 0x0D, 0x0A})}, {"AB"}},
      {"LF and ETX end lines", {"A\nB\x03"}, {"A", "B"}},
      {"tab becomes !", {Bytes({0x41, 0x09, 0x42, 0x0D})}, {"A!B"}},
      {"DEL becomes !", {Bytes({0x41, 0x7F, 0x0D})}, {"A!"}},
      {"blanks only are discarded", {Bytes({0x20, 0x20, 0x20, 0x0D})}, {}},
      {"controls only are discarded", {Bytes({0x09, 0x7F, 0x01, 0x0D})}, {}},
      {"lone CR", {Bytes({0x0D})}, {}},
      {"NUL vanishes", {Bytes({0x41, 0x00, 0x00, 0x42, 0x0D})}, {"AB"}},
      {"top bit cleared", {Bytes({0xC1, 0xA0, 0xC2, 0x8D})}, {"A B"}},
      {"blanks around text are kept", {"  A  \r"}, {"  A  "}},
      {"line split over reads", {"A", "", "B", "\r"}, {"AB"}},
      {"two lines in one read", {"first\r\nsecond\r\n"}, {"first", "second"}},
      {"no terminator yet", {"pending"}, {}},
      {"199 characters and CR", {a199 + "\r"}, {a199}},
      // The cut happens at 200 stored characters; the CR then ends an empty
      // line.
      {"200 characters and CR", {b200 + "\r"}, {b200}},
      {"CR as 200th byte", {a199 + "\r" + "x\r"}, {a199, "x"}},
      {"250 characters", {std::string(250, 'c')}, {std::string(200, 'c')}},
      {"250 characters then CR", {std::string(250, 'c'), "\r"},
       {std::string(200, 'c'), std::string(50, 'c')}},
  };
  for (const auto& c : cases) {
    // State lasts between calls, so each case gets its own object; text without a terminator stays
    // inside it and is not compared.
    TProtocolPlain protocol;
    EXPECT_EQ(c.messages, Feed(protocol, c.reads)) << c.name;
  }
}

TEST(TProtocolPlain, ResetForgetsThePartLine) {
  TProtocolPlain protocol;
  // No terminator, so nothing is delivered and the four characters wait in the buffer.
  EXPECT_EQ(std::vector<std::string>{}, Feed(protocol, {"lost"}));
  protocol.Reset();
  // Without the reset this would be "lostkept".
  EXPECT_EQ(std::vector<std::string>{"kept"}, Feed(protocol, {"kept\r"}));
}

}  // namespace
