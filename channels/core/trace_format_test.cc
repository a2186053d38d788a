/*
 * Checks the text form of a line trace from two sides. One test reads bytes back from the hex
 * column alone, using the width constants of the trace header; the other spells out whole lines. A
 * changed width can therefore pass the round trip and still fail the literal text.
 */
#include "channels/core/trace_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

const std::string kStamp = "2026/03/14 09:30:15.123";

// Reads the bytes back as doc/trace.md says a program does: the lines of
// one direction, the hex column at its fixed place.
std::string Decode(const std::string& text, const char* direction) {
  std::string bytes;
  std::istringstream lines(text);
  std::string line;
  // Stamp, blank, three-character direction, blank, offset, two blanks: with the 23-character
  // stamp and 8 offset digits, 23+1+3+1+8+2 = 38.
  const size_t hexAt = trace::kStampWidth + 1 + 3 + 1 + trace::kOffsetDigits + 2;
  while (std::getline(lines, line)) {
    if (line.substr(trace::kStampWidth + 1, 3) != direction) continue;
    std::istringstream hex(line.substr(hexAt, trace::kHexWidth));
    std::string pair;
    while (hex >> pair) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  }
  return bytes;
}

TEST(TraceFormat, BytesReadBackFromTheHexColumn) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Sixteen bytes fill one line exactly; the last piece covers every byte value.
  static const std::string kPieces[] = {"", "A", "hello\r\n", std::string(16, 'x'), all};
  for (const std::string& piece : kPieces) {
    std::string out;
    trace::AppendBytes(out, kStamp, false, piece);
    trace::AppendNote(out, kStamp, "a note 41 42");
    trace::AppendBytes(out, kStamp, true, "ACK");
    EXPECT_EQ(Decode(out, trace::kOut), piece) << piece.size();
    EXPECT_EQ(Decode(out, trace::kIn), "ACK");
  }
}

TEST(TraceFormat, LinesHaveFixedColumns) {
  std::string out;
  trace::AppendBytes(out, kStamp, true, std::string("0123456789abcdef\x02Z\x7f", 19));
  // The line break must come out escaped, or the rest of the note would start a line of its own.
  trace::AppendNote(out, kStamp, "lost\r\nforged line");
  EXPECT_EQ(out,
            "2026/03/14 09:30:15.123 in  00000000  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66"
            "  0123456789abcdef\r\n"
            "2026/03/14 09:30:15.123 in  00000010  02 5A 7F                                       "
            "  .Z.\r\n"
            "2026/03/14 09:30:15.123 --- lost\\r\\nforged line\r\n");
  platform::TDateTime time{2026, 3, 14, 9, 30, 15, 7};
  EXPECT_EQ(trace::Stamp(time), "2026/03/14 09:30:15.007");
}

}  // namespace
