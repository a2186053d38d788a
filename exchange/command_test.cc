/*
 * Checks how command records are read, written and searched for parameters, mostly with tables of
 * one row per case. Record lays column texts out as a 100-column header, and Decode then reads the
 * line. DecodeError hands back the message of a refused line, so the tables settle the order of
 * the checks as well as their wording. Encode is mostly run with the fixed time kWritten, which
 * lets whole headers be compared as text. One test joins both directions and expects encoded
 * records to decode to the same values.
 */
#include "exchange/command.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "exchange/conversion.h"

namespace {

// A record header from its column texts (number, date, time, channel,
// action, length, options), each padded to ten characters, then the payload.
std::string Record(const std::vector<std::string>& columns, const std::string& payload = "") {
  // A column text may have at most ten characters: the subtraction is unsigned, so a longer one
  // would ask for an enormous string and throw.
  std::string header;
  for (const std::string& column : columns) header += column + std::string(10 - column.size(), ' ');
  // Columns left off the end of the list become blanks: six texts make 60 characters and the
  // resize adds 40, so the payload starts at index 100 whatever was given.
  header.resize(100, ' ');
  return header + payload;
}

std::string DecodeError(const std::string& line) {
  TCommand command;
  // Decode writes `error` only when it fails, so a line accepted by mistake also shows up as
  // "(none)" in the caller's comparison.
  std::string error = "(none)";
  EXPECT_FALSE(command.Decode(line, error)) << line;
  return error;
}

// Day and month differ, so a header with the two swapped would not match. The final 250 appears in
// no record, because the time column ends at the seconds.
const platform::TDateTime kWritten = {2013, 8, 2, 7, 46, 3, 250};

// Rows with two mistakes show which check comes first. A blank channel with the action "bogus"
// reports the action, because the word is looked up before the blank name is judged; a blank
// channel with the length "5x" reports the channel, because the length is read after it. A new
// check in Decode must keep this order.
TEST(TCommandDecode, ErrorsAndTheirOrder) {
  static const struct {
    std::vector<std::string> columns;
    const char* payload;
    const char* error;
  } cases[] = {
      {{"x"}, nullptr, "Too short command"},
      {{"abc", "", "", "COM1", "transmit", "000"}, "", "'abc' is not a valid integer value"},
      {{"", "", "", "COM1", "transmit", "000"}, "", "'' is not a valid integer value"},
      {{"1.5", "", "", "COM1", "transmit", "000"}, "", "'1.5' is not a valid integer value"},
      // The date's integers are read even when the time column is blank.
      {{"1", "ab/02/05", "", "COM1", "transmit", "000"}, "", "'ab' is not a valid integer value"},
      {{"1", "01/x2/05", "10:00:00", "", "---"}, "", "'x2' is not a valid integer value"},
      {{"1", "31/02/05", "10:00:00", "COM1", "transmit", "000"}, "",
       "Invalid argument to date encode"},
      {{"1", "01/02/05", "1x:00:00", "COM1", "transmit", "000"}, "",
       "'1x' is not a valid integer value"},
      {{"1", "01/02/05", "24:00:00", "COM1", "transmit", "000"}, "",
       "Invalid argument to time encode"},
      {{"1", "01/02/05", "10:60:00", "COM1", "transmit", "000"}, "",
       "Invalid argument to time encode"},
      // Both wrong: the time is encoded first.
      {{"1", "31/02/05", "10:00:61", "COM1", "transmit", "000"}, "",
       "Invalid argument to time encode"},
      {{"1", "", "", "COM1", "---", "000"}, "", "Unknown Action"},
      {{"1", "", "", "COM1", "send", "000"}, "", "Unknown Action"},
      {{"1", "", "", "COM1", "", "000"}, "", "Unknown Action"},
      {{"1", "", "", "", "bogus", "000"}, "", "Unknown Action"},
      {{"1", "", "", "", "transmit", "5x"}, "", "Invalid channel name"},
      {{"1", "", "", "", "received", "000"}, "", "Invalid channel name"},
      {{"1", "", "", "COM1", "transmit", "5x"}, "", "'5x' is not a valid integer value"},
      {{"1", "", "", "COM1", "transmit", ""}, "", "'' is not a valid integer value"},
      {{"1", "", "", "COM1", "config", "5x"}, "type=serial", "'5x' is not a valid integer value"},
      {{"1", "", "", "COM1", "config", "011"}, "port=4001", "Unknown channel type"},
      {{"1", "", "", "COM1", "config", "006"}, "type=-", "Unknown channel type"},
      {{"1", "", "", "COM1", "config", "008"}, "type=---", "Unknown channel type"},
      {{"1", "", "", "COM1", "config", "008"}, "type=tcp", "Unknown channel type"},
      {{"1", "", "", "COM1", "config", "005"}, "type=", "Unknown channel type"},
      // The type is read from the declared length of payload only.
      {{"1", "", "", "COM1", "config", "004"}, "type=serial", "Unknown channel type"},
  };
  for (const auto& c : cases) {
    // Record cannot make a line shorter than its header, so a null payload stands for 99 blanks,
    // one character too few; the columns of that row are not used.
    std::string line = c.payload ? Record(c.columns, c.payload) : std::string(99, ' ');
    EXPECT_EQ(c.error, DecodeError(line)) << line;
  }
}

// Names and action words are trimmed and matched without regard to case. Options take effect in
// the order they stand, so "LF/Cr/cr" gives a line feed and two carriage returns, while empty and
// unknown words are passed over: "x//stx/cr" leaves a single carriage return.
TEST(TCommandDecode, Fields) {
  static const struct {
    std::vector<std::string> columns;
    const char* payload;
    int number;
    const char* channel;
    TActionKind action;
    int length;
    const char* suffix;
    bool lrc0;
    const char* decodedPayload;
  } cases[] = {
      {{"7", "", "", "COM1", "transmit", "002"}, "ab", 7, "COM1", akTransmit, 2, "", false, "ab"},
      {{"  -3", "", "", " COM1 ", "TRANSMIT", "002"}, "ab", -3, "COM1", akTransmit, 2, "", false,
       "ab"},
      {{"1", "", "", "", "Status", "000"}, "", 1, "", akStatus, 0, "", false, ""},
      {{"1", "", "", "ABCDEFGHIJ", "file tx", "000"}, "", 1, "ABCDEFGHIJ", akFileTx, 0, "", false,
       ""},
      {{"1", "", "", "c", "error", "000", "cr/lf"}, "", 1, "c", akError, 0, "\r\n", false, ""},
      {{"1", "", "", "c", "report", "000", "lf / lrc0"}, "", 1, "c", akReport, 0, "\n", true, ""},
      {{"1", "", "", "c", "received", "000", "LF/Cr/cr"}, "", 1, "c", akReceived, 0, "\n\r\r",
       false, ""},
      {{"1", "", "", "c", "file rx", "000", "x//stx/cr"}, "", 1, "c", akFileRx, 0, "\r", false, ""},
      // Declared longer than the line: the payload is what is there.
      {{"1", "", "", "c", "transmit", "050"}, "twenty characters..", 1, "c", akTransmit, 50, "",
       false, "twenty characters.."},
      // Declared shorter: the rest of the line is not payload.
      {{"1", "", "", "c", "transmit", "3"}, "abcdef", 1, "c", akTransmit, 3, "", false, "abc"},
      {{"1", "", "", "c", "transmit", "-1"}, "abc", 1, "c", akTransmit, -1, "", false, ""},
      // Anything after three characters of the length column that does not
      // make the whole column an integer is ignored.
      {{"1", "", "", "c", "transmit", "002 7"}, "abc", 1, "c", akTransmit, 2, "", false, "ab"},
      {{"1", "", "", "c", "transmit", "002xyz"}, "abc", 1, "c", akTransmit, 2, "", false, "ab"},
      // A length of more than three digits is read from the whole column.
      {{"1", "", "", "c", "transmit", "0004"}, "abcdef", 1, "c", akTransmit, 4, "", false, "abcd"},
      {{"1", "", "", "c", "received", "1000"}, "xy", 1, "c", akReceived, 1000, "", false, "xy"},
      {{"1", "", "", "c", "transmit", "000"}, "binary\r\n\0x", 1, "c", akTransmit, 0, "", false,
       ""},
  };
  for (const auto& c : cases) {
    std::string line = Record(c.columns, c.payload);
    TCommand command;
    std::string error = "untouched";
    ASSERT_TRUE(command.Decode(line, error)) << line << ": " << error;
    // A successful Decode leaves the caller's text alone, so the result, not an empty `error`,
    // tells success from failure.
    EXPECT_EQ("untouched", error);
    EXPECT_EQ(line, command.Line);
    EXPECT_EQ(c.number, command.Number) << line;
    EXPECT_EQ(c.channel, command.ChannelName) << line;
    EXPECT_EQ(c.action, command.Action) << line;
    // This is the number declared in the header, not the size of the payload found: the row
    // declaring 50 keeps 50 although its line ends sooner, and -1 stays -1 with an empty payload.
    EXPECT_EQ(c.length, command.PayloadLength) << line;
    EXPECT_EQ(c.suffix, command.Suffix) << line;
    EXPECT_EQ(c.lrc0, command.Lrc0) << line;
    EXPECT_EQ(c.decodedPayload, command.Payload) << line;
    // A blank name means all channels for status alone; Decode refuses it for the other actions,
    // so no other row here can have one.
    EXPECT_EQ(c.action == akStatus && !*c.channel, command.AllChannels) << line;
    // The date and time columns are blank in these rows, which leaves the timestamp at 0 instead
    // of failing the record.
    EXPECT_EQ(0, command.Timestamp) << line;
  }
}

TEST(TCommandDecode, ExactlyOneHeaderAndAnyByteInThePayload) {
  TCommand command;
  std::string error;
  std::string header = Record({"1", "", "", "COM1", "transmit", "000"});
  // A line of exactly 100 characters is the shortest one accepted, and it has no payload.
  ASSERT_EQ(100u, header.size());
  ASSERT_TRUE(command.Decode(header, error));
  EXPECT_EQ("", command.Payload);

  // The size is passed along because a plain literal would end at the NUL; the seven bytes are a,
  // CR, LF, b, NUL, c and 0xff.
  std::string payload("a\r\nb\0c\xff", 7);
  ASSERT_TRUE(command.Decode(Record({"1", "", "", "COM1", "transmit", "007"}, payload), error));
  EXPECT_EQ(payload, command.Payload);

  // Blank columns may hold any code up to 32, NUL included.
  std::string line = Record({"1", "", "", "COM1", "transmit", "002"}, "ab");
  // The channel column covers indexes 30 to 39 and "COM1" takes 30 to 33, so both codes fall in
  // the blanks behind the name and must be trimmed away with them.
  line[35] = '\0';
  line[36] = '\t';
  ASSERT_TRUE(command.Decode(line, error)) << error;
  EXPECT_EQ("COM1", command.ChannelName);
}

// The whole part counts days from 30 December 1899, which makes 1 February 2005 day 38384, and
// 10:00 adds 10/24. The digits are taken from fixed places and the separators are not looked at,
// so "01-02-05" reads like "01/02/05". With either column not eight characters long after
// trimming, even 31 February passes and gives 0.
TEST(TCommandDecode, Timestamps) {
  static const struct {
    const char* date;
    const char* time;
    double expected;
  } cases[] = {
      {"01/02/05", "10:00:00", 38384 + 10.0 / 24},
      {"01-02-05", "10.30.00", 38384 + 10.5 / 24},
      {" 01/02/05 ", "00:00:01", 38384 + 1.0 / 86400},
      {"29/02/00", "23:59:59", 36585 + 86399.0 / 86400},
      // Only when both columns hold eight characters is anything encoded.
      {"31/02/05", "", 0},
      {"31/02/05", "10:00", 0},
      {"", "99:99:99", 0},
      {"1/2/05", "10:00:00", 0},
  };
  for (const auto& c : cases) {
    TCommand command;
    std::string error;
    ASSERT_TRUE(command.Decode(Record({"1", c.date, c.time, "c", "status", "000"}), error))
        << c.date << " " << c.time << ": " << error;
    // The expected fractions are worked out by another formula than the one in EncodeTime, so the
    // comparison allows for a difference in the last bits.
    EXPECT_DOUBLE_EQ(c.expected, command.Timestamp) << c.date << " " << c.time;
  }
}

// Blanks and tabs around the name and the value do not count, nor does case, and the first "type"
// wins when there are two.
TEST(TCommandDecode, ChannelTypes) {
  static const struct {
    const char* payload;
    TChannelType type;
  } cases[] = {{"port=4001|Type = serial", ctSerial},
               {"type=closed", ctClosed},
               {"TYPE=TCP Client|type=serial", ctTCPClient},
               {"address=1.2.3.4| type =\ttcp server ", ctTCPServer}};
  for (const auto& c : cases) {
    std::string payload = c.payload;
    TCommand command;
    std::string error;
    // The declared length must cover the whole payload, or the type would be cut off before it is
    // looked up. The first row declares "23", without leading zeros.
    ASSERT_TRUE(command.Decode(Record({"1", "", "", "P1", "config", std::to_string(payload.size())},
                                      payload),
                               error))
        << c.payload << ": " << error;
    EXPECT_EQ(c.type, command.ChannelType) << c.payload;
  }
  // Other actions do not look at the type.
  TCommand command;
  std::string error;
  ASSERT_TRUE(command.Decode(Record({"1", "", "", "P1", "transmit", "008"}, "type=bad"), error));
  // Decode sets the type for config records only, so this is the value a new command starts with;
  // a command used again would keep the type of an earlier config.
  EXPECT_EQ(ctNone, command.ChannelType);
}

// An absent parameter and one with an empty value both give "", so a caller cannot tell them
// apart. Blanks inside a value are kept, those around it are not.
TEST(TCommand, GetParam) {
  static const struct {
    const char* payload;
    const char* name;
    const char* value;
  } cases[] = {{"port=4001|Type = serial", "PORT", "4001"},
               {"port=4001|Type = serial", "type", "serial"},
               {"port=4001|Type = serial", "speed", ""},
               {"a|a=2", "a", ""},                // a pair without "=" has an empty value
               {"a=1|a=2", "A", "1"},             // the first pair wins
               {"x=1=2", "x", "1"},               // text after a second "=" is dropped
               {" name \t= v a l \r\n", "name", "v a l"},
               {"||speed=9600||", "speed", "9600"},
               {"=orphan", "", "orphan"},
               {"", "type", ""}};
  for (const auto& c : cases) {
    TCommand command;
    // GetParam reads nothing but the payload, so no record has to be decoded first.
    command.Payload = c.payload;
    EXPECT_EQ(c.value, command.GetParam(c.name)) << c.payload << " / " << c.name;
  }
}

TEST(TCommandEncode, Columns) {
  const std::string blanks40(40, ' ');
  static const struct {
    int number;
    const char* channel;
    TActionKind action;
    size_t payloadSize;
    const char* header;  // the first 60 columns
  } cases[] = {
      {7, "COM1", akReceived, 2, "000000007 02/08/13  07:46:03  COM1      received  002       "},
      {123456789, "", akStatus, 0, "123456789 02/08/13  07:46:03            status    000       "},
      // Ten characters fill the channel column without a blank.
      {1, "ABCDEFGHIJ", akReport, 999, "000000001 02/08/13  07:46:03  ABCDEFGHIJreport    999       "},
      // Longer names are cut to the column.
      {1, "ABCDEFGHIJKL", akError, 5, "000000001 02/08/13  07:46:03  ABCDEFGHIJerror     005       "},
      // Lengths of four digits and more fill the length column, left aligned.
      {2, "TCP", akReceived, 1000, "000000002 02/08/13  07:46:03  TCP       received  1000      "},
      {2, "TCP", akReceived, 123456, "000000002 02/08/13  07:46:03  TCP       received  123456    "},
  };
  for (const auto& c : cases) {
    std::string payload(c.payloadSize, 'p');
    std::string text = TCommand::Encode(c.number, c.channel, c.action, payload, kWritten);
    // Six columns of ten characters and 40 blanks make the 100. The length column changes form at
    // 1000 but not in width: "999" is followed by seven blanks, "1000" by six, so the payload does
    // not move.
    ASSERT_EQ(100 + c.payloadSize, text.size()) << c.header;
    EXPECT_EQ(c.header, text.substr(0, 60));
    EXPECT_EQ(blanks40, text.substr(60, 40)) << c.header;
    EXPECT_EQ(payload, text.substr(100)) << c.header;
  }
  EXPECT_EQ("000000007 02/08/13  07:46:03  COM1      received  002       " + blanks40 + "ab",
            TCommand::Encode(7, "COM1", akReceived, "ab", kWritten));
}

TEST(TCommandEncode, StampsTheLocalTimeNow) {
  std::string text = TCommand::Encode(7, "COM1", akReceived, "ab");
  EXPECT_EQ(102u, text.size());
  // Only the shape can be checked, since the time differs from run to run; the first 30 characters
  // are the number, date and time columns.
  EXPECT_TRUE(std::regex_match(text.substr(0, 30),
                               std::regex("000000007 \\d\\d/\\d\\d/\\d\\d  \\d\\d:\\d\\d:\\d\\d  ")))
      << text;
}

// The rows keep to what survives both ways: names of at most ten characters without outer blanks,
// a blank name only with status, and a config that carries a valid type, as Decode would refuse it
// otherwise.
TEST(TCommand, EncodedRecordsDecodeToWhatWasWritten) {
  static const struct {
    const char* channel;
    TActionKind action;
    // A std::string rather than a C string, so that the row with a NUL keeps all its 14 bytes.
    std::string payload;
  } cases[] = {
      {"COM1", akReceived, "ab"},
      {"", akStatus, "3"},
      {"ABCDEFGHIJ", akReport, "Connected"},
      {"x", akError, std::string("cr\r\nlf\nnul\0end", 14)},
      {"TCP1", akReceived, std::string(1000, 'a')},
      {"TCP1", akReceived, std::string(70000, '\n')},
      {"p", akConfig, "type=tcp server|port=4001"},
  };
  // The milliseconds are 0 because a record does not carry them. Decode adds the results of the
  // same two functions, and the order of an addition does not change its result, so the stamps can
  // be compared exactly.
  const double stamp = EncodeDate(2013, 8, 2) + EncodeTime(7, 46, 3, 0);
  for (const auto& c : cases) {
    std::string text = TCommand::Encode(42, c.channel, c.action, c.payload, kWritten);
    TCommand command;
    std::string error;
    ASSERT_TRUE(command.Decode(text, error)) << c.channel << ": " << error;
    EXPECT_EQ(42, command.Number);
    EXPECT_EQ(stamp, command.Timestamp);
    EXPECT_EQ(c.channel, command.ChannelName);
    EXPECT_EQ(c.action, command.Action);
    EXPECT_EQ(c.payload, command.Payload) << c.channel;
    // Encode leaves the options column blank, so nothing written by it decodes to a suffix or to
    // Lrc0.
    EXPECT_EQ("", command.Suffix);
    EXPECT_FALSE(command.Lrc0);
  }
}

TEST(TCommand, Words) {
  const char* actions[] = {"---",      "config",  "status",  "transmit", "received",
                           "file tx",  "file rx", "report",  "error"};
  // The place of a word in its table is the value of the enumerator: Decode casts the index it
  // finds, so moving a word would change what records mean.
  for (int i = 0; i < kActionKindCount; ++i)
    EXPECT_STREQ(actions[i], ActionWord(static_cast<TActionKind>(i)));
  const char* types[] = {"---", "closed", "serial", "tcp client", "tcp server"};
  for (int i = 0; i < kChannelTypeCount; ++i)
    EXPECT_STREQ(types[i], ChannelTypeWord(static_cast<TChannelType>(i)));
  // 200 fits the enums' uint8_t but lies past both tables; such a value must give the word of
  // entry 0, not a read beyond the end.
  EXPECT_STREQ("---", ActionWord(static_cast<TActionKind>(200)));
  EXPECT_STREQ("---", ChannelTypeWord(static_cast<TChannelType>(200)));
}

}  // namespace
