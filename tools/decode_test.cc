/*
 * Tests the cutting of file contents into records and the description built from them. Header and
 * kStatus build the fixed-width input, so the rows show just the column texts that matter. The
 * first test looks at the pieces SplitRecords returns; the others look at the finished text and at
 * the flag that reports a failure.
 */
#include "tools/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/record_split.h"

namespace {

// A header from its column texts, each padded to ten characters.
std::string Header(const std::vector<std::string>& columns) {
  std::string header;
  // A column text may have at most ten characters: with a longer one the unsigned subtraction
  // would wrap and the string constructor would throw.
  for (const std::string& column : columns) header += column + std::string(10 - column.size(), ' ');
  // Fills the columns not given with blanks up to the full header of 100 bytes, so that a payload
  // can be appended directly.
  header.resize(100, ' ');
  return header;
}

// A complete record without payload, exactly 100 bytes long. Followed by CR LF it puts the next
// record at byte 102, the offset the expected messages name.
const std::string kStatus = Header({"1", "", "", "", "status", "000"});

std::vector<std::string> Texts(const TRecordSplit& split) {
  std::vector<std::string> texts;
  for (const TRecordText& piece : split.Records) texts.push_back(piece.Text);
  return texts;
}

}  // namespace

// Problems do not discard what came before: with 48 stray bytes after a good record, that record
// is still returned beside the message.
TEST(SplitRecords, CutsAsTheServiceReads) {
  std::string transmit = Header({"2", "", "", "COM1", "transmit", "4"}) + "a\r\nb";
  static const struct {
    std::string data;
    std::vector<std::string> records;
    const char* problem;
  } cases[] = {
      {"", {}, ""},
      {kStatus + "\r\n" + transmit + "\r\n", {kStatus, transmit}, ""},
      // Bytes after a payload are passed over up to the line end; a lone LF
      // ends the line too.
      {kStatus + "junk\r\n" + kStatus, {kStatus, kStatus}, ""},
      {kStatus + "\n" + kStatus, {kStatus, kStatus}, ""},
      {kStatus + "\r\n" + std::string(48, 'x'),
       {kStatus},
       "48 bytes at byte 102 are too few for a record header"},
      {Header({"3", "", "", "C", "transmit", "50"}) + std::string(20, 'x'),
       {},
       "the record at byte 0 declares 50 payload bytes, only 20 follow"},
      // A length that is no integer: the header alone, its payload passed
      // over.
      {Header({"4", "", "", "C", "transmit", "5x"}) + "abcde\r\n",
       {Header({"4", "", "", "C", "transmit", "5x"})},
       ""},
  };
  for (const auto& c : cases) {
    TRecordSplit split = SplitRecords(c.data);
    EXPECT_EQ(c.records, Texts(split)) << c.problem;
    EXPECT_EQ(c.problem, split.Problem);
  }
  TRecordSplit split = SplitRecords(kStatus + "junk\r\n");
  ASSERT_EQ(1u, split.Records.size());
  // Counts "junk" alone; the two bytes of the line end are not part of the skipped bytes.
  EXPECT_EQ(4u, split.Records[0].Skipped);
}

// Compares the whole text, so a change in spacing or column numbers shows here. The control byte 2
// must appear as <STX>, while an ordinary "<" stays as it is.
TEST(DescribeRecords, ShowsTheColumnsAndWhatTheyDecodeTo) {
  bool ok = true;
  std::string text = DescribeRecords(
      "out1.txt",
      Header({"7", "14/03/25", "09:30:15", "COM1", "transmit", "3", "cr/lrc0"}) + "a\x02<", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(
      "out1.txt: record 1 at byte 0\n"
      "  number     1-10  |7         |\n"
      "  date      11-20  |14/03/25  |\n"
      "  time      21-30  |09:30:15  |\n"
      "  channel   31-40  |COM1      |\n"
      "  action    41-50  |transmit  |\n"
      "  length    51-60  |3         |\n"
      "  options   61-70  |cr/lrc0   |\n"
      "  filler    71-100 |                              |\n"
      "  payload  101-    |a<STX><<|\n"
      "  decoded: number 7, channel COM1, action transmit, payload 3 bytes, suffix <CR>, lrc0\n",
      text);
}

TEST(DescribeRecords, GivesTheDecodersErrorText) {
  static const struct {
    std::string data;
    const char* line;
  } cases[] = {
      {Header({"1", "", "", "COM1", "bogus", "000"}), "  error: Unknown Action\n"},
      {Header({"x1", "", "", "COM1", "status", "000"}),
       "  error: 'x1' is not a valid integer value\n"},
      {Header({"1", "", "", "", "transmit", "000"}), "  error: Invalid channel name\n"},
      {Header({"1", "", "", "C", "config", "6"}) + "type=x", "  error: Unknown channel type\n"},
      {kStatus + "\r\n" + std::string(10, 'x'),
       "out2.txt: file parsing error: 10 bytes at byte 102 are too few for a record header; the "
       "rest of the file is not read\n"},
      // What stands before a line end where a header should start.
      {"cd\r\n" + kStatus, "  number     1-10  |cd|\n  date      11-20  ||\n"},
      {"cd\r\n" + kStatus, "  error: Too short command\n"},
  };
  for (const auto& c : cases) {
    // Set anew for each row, because DescribeRecords only clears the flag; otherwise one failing
    // row would make the later checks pass by themselves.
    bool ok = true;
    std::string text = DescribeRecords("out2.txt", c.data, ok);
    EXPECT_NE(std::string::npos, text.find(c.line)) << text;
    EXPECT_FALSE(ok) << c.line;
  }
  bool ok = true;
  // An empty file is no failure: it gets its own line and leaves the flag true.
  EXPECT_EQ("empty.txt: no records\n", DescribeRecords("empty.txt", "", ok));
  EXPECT_TRUE(ok);
}
