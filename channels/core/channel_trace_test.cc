/*
 * Drives a TChannelTrace against real files in a scratch folder and reads them back. Lines decodes
 * the hex column into bytes again, so the tests compare what crossed the line without depending on
 * the time stamps. Covered are the line layout, rotation at the size limit, and the single log
 * line for a file that cannot be opened.
 */
#include "channels/core/channel_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "channels/core/trace_format.h"
#include "platform/files.h"
#include "tests/test_support.h"

namespace {

// The lines of a trace file: each as "in"/"out" with its bytes decoded from
// the hex column, or "---" with the note.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream text(ReadFileNow(path));
  std::string line;
  const size_t dirAt = trace::kStampWidth + 1;
  // The direction starts at column 24 and the hex at 24 + 4 + 8 + 2 = 38, so a change of the
  // column layout must be followed here.
  const size_t hexAt = dirAt + 4 + trace::kOffsetDigits + 2;
  while (std::getline(text, line)) {
    // getline takes off the "\n" of kLineEnd but leaves its "\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string direction = line.substr(dirAt, 3);
    if (direction == trace::kNote) {
      lines.push_back("--- " + line.substr(dirAt + 4));
      continue;
    }
    // Cut to the hex column, or the text column would be read as more hex pairs; the padding of a
    // short line is skipped as blanks.
    std::istringstream hex(line.substr(hexAt, trace::kHexWidth));
    std::string bytes, pair;
    while (hex >> pair) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
    lines.push_back((direction == trace::kIn ? "in " : "out ") + bytes);
  }
  return lines;
}

TEST(ChannelTrace, WritesBothDirectionsAndNotes) {
  TScratchFolder scratch;
  TChannelTrace trace(scratch.Path(), "lab/1");
  // The file name has the channel in upper case with its slash escaped, while the opening note
  // keeps the name as given.
  EXPECT_EQ(trace.Path(), scratch.Path() + "trace-LAB%2F1.txt");
  trace.Sent("hello\r\n");
  trace.Received(std::string("\x06", 1));
  trace.Note("Connection lost [lab/1]: closed by peer");
  EXPECT_EQ(Lines(trace.Path()), (std::vector<std::string>{
                                     "--- trace of channel [lab/1]",
                                     "out hello\r\n",
                                     "in \x06",
                                     "--- Connection lost [lab/1]: closed by peer",
                                 }));
}

TEST(ChannelTrace, RotatesOnceFullAndKeepsOneOlderFile) {
  TScratchFolder scratch;
  TChannelTrace trace(scratch.Path(), "BIG");
  std::string piece(512, 'x');
  // Each piece of 512 bytes takes 32 lines of 87 + 16 + 2 bytes.
  size_t pieces = 3 * TChannelTrace::kMaxBytes / (32 * 105) + 1;
  // That is 3145728 / 3360 + 1 = 937 pieces. A file is full after 313 of them, so it rotates
  // twice, and the second time has to replace an existing ".1".
  for (size_t i = 0; i < pieces; ++i) trace.Sent(piece);
  std::string older = trace.Path() + ".1";
  EXPECT_TRUE(platform::FileExists(older));
  EXPECT_FALSE(platform::FileExists(trace.Path() + ".2"));
  for (const std::string& file : {trace.Path(), older}) {
    size_t size = ReadFileNow(file).size();
    // A file may pass the limit by the piece that fills it; the 200 bytes leave room for its
    // opening note.
    EXPECT_LE(size, TChannelTrace::kMaxBytes + 32 * 105 + 200) << file;
  }
  std::vector<std::string> lines = Lines(trace.Path());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "--- continued from trace-BIG.txt.1");
}

TEST(ChannelTrace, AFileThatCannotBeOpenedIsLoggedOnce) {
  TLoadedSettings settings;
  TScratchFolder scratch;
  TChannelTrace trace(scratch.Path() + "gone/", "LAB");
  trace.Sent("a");
  // Comes within kRetryMs of the first failure, so Open returns before it tries the file or logs
  // again.
  trace.Sent("b");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[226] Unable to write trace [LAB]: ", 0), 0u) << lines[0];
}

}  // namespace
