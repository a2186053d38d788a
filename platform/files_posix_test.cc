#include <fcntl.h>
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

}  // namespace
