/*
 * Checks TTraceFollower over a growing and then rotated file, and ShowTrace for a missing and a
 * present one.
 */
#include "tools/trace_view.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/test_support.h"
#include "tools/errors.h"

namespace {

TEST(TraceFollower, HandsOverWhatIsAddedAcrossARotation) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "trace-LAB.txt";
  TTraceFollower follower(path);
  std::string text;
  EXPECT_FALSE(follower.Poll(text));

  WriteFileText(path, "one\r\n");
  ASSERT_TRUE(follower.Poll(text));
  EXPECT_EQ(text, "one\r\n");
  text.clear();
  // Nothing was added: Poll still answers true, which tells that the file exists, not that there
  // is news.
  ASSERT_TRUE(follower.Poll(text));
  EXPECT_EQ(text, "");

  WriteFileText(path, "one\r\ntwo\r\n");
  ASSERT_TRUE(follower.Poll(text));
  EXPECT_EQ(text, "two\r\n");

  // The service rotates the file: what it added before is in .1.
  text.clear();
  WriteFileText(path, "one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(platform::RenameFile(path, path + ".1", true));
  // The follower has handed over 10 bytes and the new file has 6, which shows the rotation. So .1
  // is read from byte 10, then the new file from its start.
  WriteFileText(path, "four\r\n");
  ASSERT_TRUE(follower.Poll(text));
  EXPECT_EQ(text, "three\r\nfour\r\n");
}

TEST(ShowTrace, PrintsTheChannelsFileOrSaysThereIsNone) {
  TScratchFolder scratch;
  // Follow stays false, since ShowTrace would otherwise not return.
  TTraceOptions options;
  options.Channel = "lab";
  std::ostringstream out, err;
  EXPECT_EQ(ShowTrace(scratch.Path(), options, out, err), kExitFailure);
  EXPECT_NE(err.str().find("no trace of channel lab"), std::string::npos) << err.str();
  // A line someone else slipped in reaches the terminal escaped.
  WriteFileText(scratch.Path() + "trace-LAB.txt", "a line\r\n\x1b[2Jforged\r\n");
  EXPECT_EQ(ShowTrace(scratch.Path(), options, out, err), kExitOk);
  EXPECT_EQ(out.str(), "a line\r\n\\x1b[2Jforged\r\n");
}

}  // namespace
