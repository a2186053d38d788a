/*
 * Plants a symbolic link, a dangling one, a hard link and a FIFO in turn under one name, opens
 * that name for appending and writes to it. Each round then checks that the name holds a new plain
 * file and that the link's target is unchanged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/plain_append.h"
#include "tests/test_support.h"

namespace {

// Whatever else stands under the name is replaced by a plain file of its
// own, and what it led to stays as it was.
TEST(OpenPlainAppend, NeverWritesThroughALinkOrAFifo) {
  TScratchFolder scratch;
  std::string target = scratch.Path() + "precious.txt";
  std::string path = scratch.Path() + "trace-A.txt";
  static const char* const kPlanted[] = {"symbolic link", "dangling link", "hard link", "fifo"};
  for (const char* planted : kPlanted) {
    WriteFileText(target, "keep");
    ::unlink(path.c_str());
    std::string kind = planted;
    int made = kind == "symbolic link"  ? ::symlink(target.c_str(), path.c_str())
               : kind == "dangling link" ? ::symlink((target + ".gone").c_str(), path.c_str())
               : kind == "hard link"     ? ::link(target.c_str(), path.c_str())
                                         : ::mkfifo(path.c_str(), 0600);
    ASSERT_EQ(made, 0) << planted;
    // Not 0, so the check below proves that the call set it.
    uint64_t size = 99;
    std::string error;
    auto file = platform::OpenPlainAppend(path, size, error);
    ASSERT_TRUE(file) << planted << ": " << error;
    EXPECT_EQ(size, 0u) << planted;
    ASSERT_TRUE(file->Append("traced")) << planted;
    struct stat info;
    // lstat looks at the entry itself; stat would follow a surviving link and report its target.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << planted;
    EXPECT_EQ(info.st_nlink, 1u) << planted;
    EXPECT_EQ(ReadFileNow(path), "traced") << planted;
    EXPECT_EQ(ReadFileNow(target), "keep") << planted;
    // Following the dangling link with O_CREAT would have made this file.
    EXPECT_FALSE(platform::FileExists(target + ".gone")) << planted;
  }
}

}  // namespace
