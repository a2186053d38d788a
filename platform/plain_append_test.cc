/*
 * Opens an append file in a scratch folder, closes it, opens it again and checks the contents and
 * the size told each time. A folder standing under the name must give an error and stay where it
 * is.
 */
#include "platform/plain_append.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

TEST(OpenPlainAppend, CreatesAppendsAndTellsTheSize) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "trace-A.txt";
  // A value that no new file has, so the check for 0 shows that the call assigned it.
  uint64_t size = 99;
  std::string error;
  {
    auto file = platform::OpenPlainAppend(path, size, error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(file->Append("one\r\n"));
    // Others may read it meanwhile.
    EXPECT_EQ(ReadFileNow(path), "one\r\n");
  }
  auto file = platform::OpenPlainAppend(path, size, error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(file->Append("two\r\n"));
  EXPECT_EQ(ReadFileNow(path), "one\r\ntwo\r\n");
}

TEST(OpenPlainAppend, AFolderUnderTheNameFails) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "trace-A.txt";
  ASSERT_TRUE(platform::MakeDirectory(path));
  uint64_t size = 0;
  std::string error;
  EXPECT_FALSE(platform::OpenPlainAppend(path, size, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(platform::DirectoryExists(path));
}

}  // namespace
