#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "tests/test_support.h"

namespace {

// Whether the file system of `path` grants read leases at all; some (network
// file systems, some containers) do not.  Asked of the system itself, so that
// a reader that stopped taking leases cannot make the test skip.
bool LeasesGranted(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool granted = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (granted) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return granted;
}

TEST(ReadWholeFile, FileStillOpenForWritingIsBusy) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "out1.txt";
  WriteFileText(path, "");
  if (!LeasesGranted(path)) GTEST_SKIP() << "this file system grants no file leases";
  std::ofstream writer(path, std::ios::binary);
  writer << "half";
  writer.flush();
  std::string data;
  EXPECT_EQ(platform::ReadStatus::kBusy, platform::ReadWholeFile(path, data, nullptr));
  writer << " and the rest";
  writer.close();
  EXPECT_EQ(platform::ReadStatus::kOk, platform::ReadWholeFile(path, data, nullptr));
  EXPECT_EQ("half and the rest", data);
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AppendFile, OwnerOnlyWhetherCreatedOrTightened) {
  TScratchFolder scratch;
  const std::string created = scratch.Path() + "new", replaced = scratch.Path() + "old",
                    kept = scratch.Path() + "kept";
  for (const std::string& path : {replaced, kept}) {
    WriteFileText(path, "before");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0664));
  }
  ASSERT_NE(nullptr, platform::TAppendFile::CreateOwnerOnly(created));
  ASSERT_NE(nullptr, platform::TAppendFile::CreateOwnerOnly(replaced));
  auto file = platform::TAppendFile::OpenExisting(kept);
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(file->RestrictToOwner());
  file.reset();
  EXPECT_EQ(0600u, Mode(created));
  EXPECT_EQ(0600u, Mode(replaced));
  EXPECT_EQ(0600u, Mode(kept));
  EXPECT_EQ("", ReadFileText(replaced));
  EXPECT_EQ("before", ReadFileText(kept));
}

}  // namespace
