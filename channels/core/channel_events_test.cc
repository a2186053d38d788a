/*
 * Checks how a change of the engine becomes a line of the log. Both tests hand TChannelEvents a
 * writer that collects the lines in a vector, and compare whole texts, so a change of wording
 * fails them. The first runs a table of single changes, each on an object of its own; the second
 * keeps one object over several calls to see repeats held back, counted and written at the end.
 */
#include "channels/core/channel_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TChange = TChannelEngine::TChange;

// What the log gets from one change of the engine, as "code text".
TEST(ChannelEvents, EachChangeIsLoggedWithItsReason) {
  static const struct {
    TChange::TKind change;
    // Only kFailed reads this text, which comes out inside the brackets of "exception [...]".
    const char* thrown;
    TLineFailure::TKind failure;
    const char* reason;
    // Matters for kFailed alone: the two "boom" rows differ in no other input, and only the one
    // with true is logged.
    bool wasUp;
    const char* peer;
    const char* logged;  // "" for nothing
  } kCases[] = {
      {TChange::kConnected, "", TLineFailure::kNone, "", false, "127.0.0.1:4001",
       "222 Connected [LAB]: 127.0.0.1:4001"},
      {TChange::kConnected, "", TLineFailure::kNone, "", false, "", "222 Connected [LAB]"},
      {TChange::kConnectFailed, "", TLineFailure::kConnect, "Connection refused (127.0.0.1:4001)",
       false, "", "220 Connect failed [LAB]: Connection refused (127.0.0.1:4001)"},
      {TChange::kConnectFailed, "", TLineFailure::kListen, "Address already in use (0.0.0.0:80)",
       false, "", "223 Listening failed [LAB]: Address already in use (0.0.0.0:80)"},
      {TChange::kConnectFailed, "", TLineFailure::kSetUp,
       "parity even not kept (reads back none) (/dev/ttyS0)", false, "",
       "224 Serial set-up failed [LAB]: parity even not kept (reads back none) (/dev/ttyS0)"},
      // A server without a peer yet, or a connect given up as the channel ends.
      {TChange::kConnectFailed, "", TLineFailure::kNone, "", false, "", ""},
      {TChange::kLost, "", TLineFailure::kLost, "reset by peer", true, "",
       "221 Connection lost [LAB]: reset by peer"},
      {TChange::kLost, "", TLineFailure::kNone, "", true, "", "221 Connection lost [LAB]: closed"},
      {TChange::kDropped, "", TLineFailure::kNone, "", true, "",
       "221 Connection lost [LAB]: dropped for timeout"},
      {TChange::kFailed, "boom", TLineFailure::kNone, "", true, "",
       "221 Connection lost [LAB]: exception [boom]"},
      // Thrown while the line was down: the host has the error record.
      {TChange::kFailed, "boom", TLineFailure::kNone, "", false, "", ""},
      {TChange::kEnded, "", TLineFailure::kNone, "", true, "", ""},
  };
  for (const auto& test : kCases) {
    std::vector<std::string> logged;
    // A new object for each row, so that no row depends on what an earlier one left in the
    // throttle.
    TChannelEvents events([&](short code, const std::string& text) {
      logged.push_back(std::to_string(code) + " " + text);
    });
    events.SetName("LAB");
    TChange change{test.change, test.thrown};
    events.Changed(1000, change, {test.failure, test.reason}, test.wasUp, test.peer);
    // front() needs a line to be there; a row that logs nothing compares as "".
    std::string line = logged.empty() ? "" : logged.front();
    EXPECT_EQ(line, test.logged) << test.logged;
    // The comparison above sees only the first line; this catches a second one.
    EXPECT_LE(logged.size(), 1u) << test.logged;
  }
}

TEST(ChannelEvents, TheEndWritesWhatWasHeldBack) {
  std::vector<std::string> logged;
  TChannelEvents events([&](short, const std::string& text) { logged.push_back(text); });
  events.SetName("S1");
  // Goes straight to the writer, past the throttle, so it has no part in the count of repeats.
  events.ConfigurationRefused("databits=9 (7 or 8)");
  TLineFailure failure{TLineFailure::kConnect, "No such file or directory (/dev/ttyUSB0)"};
  std::vector<std::string> told;
  // Ticks 0 to 4000: the first call writes its line, the other four are held back and answer "".
  for (uint32_t s = 0; s < 5; ++s)
    told.push_back(events.Changed(s * 1000, {TChange::kConnectFailed, ""}, failure, false, ""));
  // Only the line written is told (to the trace).
  EXPECT_EQ(told, (std::vector<std::string>{
                      "Connect failed [S1]: No such file or directory (/dev/ttyUSB0)", "", "", "",
                      ""}));
  EXPECT_TRUE(events.Holding());
  // kEnded flushes the throttle: five equal failures less the one written give "repeated 4 times".
  events.Changed(5000, {TChange::kEnded, ""}, {TLineFailure::kNone, ""}, false, "");
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Configuration refused [S1]: databits=9 (7 or 8)",
                        "Connect failed [S1]: No such file or directory (/dev/ttyUSB0)",
                        "Connect failed [S1]: No such file or directory (/dev/ttyUSB0) (repeated 4 "
                        "times)",
                    }));
}

}  // namespace
