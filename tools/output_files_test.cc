/*
 * Pins down how output files are named, ordered, followed and shown, mostly with tables of inputs
 * and expected results. Records for the TUntil and WatchLine tests come from TCommand::Encode with
 * a fixed time, so the text is the same on every run. The follower test is one sequence on a
 * single object: each step relies on what the calls before it left as shown.
 */
#include "tools/output_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/errors.h"

namespace {

const platform::TDateTime kNow = {2025, 3, 14, 9, 30, 15, 0};

// Takes the command through its record text, so that Matches sees the payload as it comes out of a
// real record. EXPECT is used because the ASSERT macros cannot stand in a function that returns a
// value.
TCommand Decoded(const std::string& channel, TActionKind action, const std::string& payload) {
  TCommand command;
  std::string error;
  EXPECT_TRUE(command.Decode(TCommand::Encode(1, channel, action, payload, kNow), error)) << error;
  return command;
}

}  // namespace

TEST(OutputNumber, TakesOnlyOutputFileNames) {
  // "index.txt" has the right beginning and end but no digits between them, "in.txt" has nothing
  // between them, and the last name has ten digits, one more than is taken.
  static const struct {
    const char* name;
    int number;
  } cases[] = {
      {"in000001.txt", 1},      {"in999999.txt", 999999}, {"IN000042.TXT", 42},
      {"in7.txt", 7},           {"in.txt", -1},           {"in00001a.txt", -1},
      {"index.txt", -1},        {"in000001.txt.tmp", -1}, {"out000001.txt", -1},
      {"in1234567890.txt", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.number, OutputNumber(c.name)) << c.name;
}

TEST(SortOutputNames, NumberOrderAndAcrossTheWrap) {
  std::vector<std::string> names = {"in000010.txt", "in000009.txt", "in000100.txt"};
  SortOutputNames(names);
  EXPECT_EQ((std::vector<std::string>{"in000009.txt", "in000010.txt", "in000100.txt"}), names);

  // After in999999.txt the service goes on with in000001.txt.
  names = {"in000002.txt", "in999999.txt", "in000001.txt", "in999998.txt"};
  // The numbers span 1 to 999999, more than half the range, so 1 and 2 are sorted as 1000000 and
  // 1000001, behind 999998 and 999999.
  SortOutputNames(names);
  EXPECT_EQ(
      (std::vector<std::string>{"in999998.txt", "in999999.txt", "in000001.txt", "in000002.txt"}),
      names);
}

TEST(TOutputFollower, ShowsEachFileOnceUntilItLeaves) {
  TOutputFollower follower;
  // out1.txt is passed over, and the rest comes back by number although the listing has it the
  // other way round.
  EXPECT_EQ((std::vector<std::string>{"in000001.txt", "in000002.txt"}),
            follower.Fresh({"in000002.txt", "out1.txt", "in000001.txt"}));
  EXPECT_EQ((std::vector<std::string>{"in000003.txt"}),
            follower.Fresh({"in000001.txt", "in000002.txt", "in000003.txt"}));
  // A file that could not be read is offered again.
  follower.Forget("in000003.txt");
  // The listing is the same as before; only the call to Forget makes the file new.
  EXPECT_EQ((std::vector<std::string>{"in000003.txt"}),
            follower.Fresh({"in000001.txt", "in000002.txt", "in000003.txt"}));
  // Taken away, then a new file of the same name (the numbering wrapped).
  EXPECT_TRUE(follower.Fresh({"in000002.txt", "in000003.txt"}).empty());
  // The call before this one must come first: its listing lacked in000001.txt, which is what
  // removed the name from the set.
  EXPECT_EQ((std::vector<std::string>{"in000001.txt"}),
            follower.Fresh({"in000001.txt", "in000002.txt", "in000003.txt"}));
}

TEST(TUntil, MatchesTheActionAndTextInThePayload) {
  // Without a "*" the text must be the whole payload, so "Channels=1" does not match
  // "Channels=10". In "aXbYcb" the pattern "*a*b*c" finds its letters in order, but the payload
  // does not end in "c".
  static const struct {
    const char* until;
    TActionKind action;
    const char* payload;
    bool matches;
  } cases[] = {
      {"status", akStatus, "Channels=0", true},
      {"STATUS:Channels=0", akStatus, "Channels=0", true},
      {"status:Channels=1", akStatus, "Channels=10", false},
      {"status:Channels=1*", akStatus, "Channels=10", true},
      {"report", akStatus, "Channels=0", false},
      {"status:Connected=YES*", akStatus, "Connected=YES, Status=3, RemotePort=4001", true},
      {"status:Connected=YES*", akStatus, "Connected=NO, Status=2", false},
      {"received:*a:b*", akReceived, "xa:by", true},
      {"received:*a*b*c", akReceived, "aXbYbc", true},
      {"received:*a*b*c", akReceived, "aXbYcb", false},
      {"received:a:b", akReceived, "xa:by", false},
      {"error:", akError, "", true},
      {"error:", akError, "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.matches, TUntil::Parse(c.until).Matches(Decoded("C", c.action, c.payload)))
        << c.until << " / " << c.payload;
  // An unknown word and an empty one both leave the action at akNone, which Parse refuses.
  EXPECT_THROW(TUntil::Parse("answer:x"), TUsageError);
  EXPECT_THROW(TUntil::Parse(""), TUsageError);
}

TEST(WatchLine, OneReadableLinePerRecord) {
  // The payload literal is split after \x02 because the "b" would otherwise be read as another hex
  // digit. The channel is padded to ten characters and the action to nine, so payloads line up.
  EXPECT_EQ("in000001.txt 000000001 14/03/25 09:30:15 COM1       received  \x41<STX>b<CR><LF>",
            WatchLine("in000001.txt", TCommand::Encode(1, "COM1", akReceived,
                                                       "A\x02"
                                                       "b\r\n",
                                                       kNow)));
  EXPECT_EQ("in000002.txt 000000001 14/03/25 09:30:15 -          status    Channels=0",
            WatchLine("in000002.txt", TCommand::Encode(1, "", akStatus, "Channels=0", kNow)));
  // A record that is too short has no columns to show, so the whole of it follows the decoder's
  // text.
  EXPECT_EQ("in000003.txt error: Too short command: 1<CR>", WatchLine("in000003.txt", "1\r"));
}
