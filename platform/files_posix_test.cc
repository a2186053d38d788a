/*
 * Checks the POSIX side of the file layer against a real file system: read leases, permission
 * bits, and how a folder treats entries that are not plain files of its own. Each test works in
 * scratch folders and looks at the outcome with direct system calls or by reading the files back.
 * The lease test is skipped where the file system grants none.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/instance_lock.h"
#include "tests/test_support.h"

namespace {

// Whether the file system of `path` grants read leases at all; some (network
// file systems, some containers) do not.  Asked of the system itself, so that
// a reader that stopped taking leases cannot make the test skip.
bool LeasesGranted(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A read lease is refused while the file is open for writing, so this must be asked before a
  // writer opens it.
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
  // Puts the first half into the file, so that a reader ignoring the writer would return "half"
  // instead of kBusy.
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
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. A
  // failed stat gives 0, which equals none of the modes expected here.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AppendFile, OwnerOnlyWhetherCreatedOrTightened) {
  TScratchFolder scratch;
  const std::string created = scratch.Path() + "new", replaced = scratch.Path() + "old",
                    kept = scratch.Path() + "kept";
  // Both files start out wider than 0600, so the final mode can only come from the calls under
  // test.
  for (const std::string& path : {replaced, kept}) {
    WriteFileText(path, "before");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0664));
  }
  // The returned object is destroyed at the end of the statement, which closes the file before its
  // mode is looked at.
  ASSERT_NE(nullptr, platform::TAppendFile::CreateOwnerOnly(created));
  ASSERT_NE(nullptr, platform::TAppendFile::CreateOwnerOnly(replaced));
  auto file = platform::TAppendFile::OpenExisting(kept);
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(file->RestrictToOwner());
  file.reset();
  EXPECT_EQ(0600u, Mode(created));
  EXPECT_EQ(0600u, Mode(replaced));
  EXPECT_EQ(0600u, Mode(kept));
  // Creating over an old file empties it, while tightening an open one keeps its contents.
  EXPECT_EQ("", ReadFileText(replaced));
  EXPECT_EQ("before", ReadFileText(kept));
}

}  // namespace

namespace {

TEST(TFolderPosix, FifosDevicesAndHardLinksAreNoPlainFiles) {
  TScratchFolder here, elsewhere;
  auto folder = platform::TFolder::Open(here.Path());
  ASSERT_TRUE(folder);
  std::string data;
  platform::TEntry entry;
  // A FIFO nobody writes: answered at once, not waited for.
  ASSERT_EQ(0, ::mkfifo((here.Path() + "fifo.txt").c_str(), 0666));
  EXPECT_EQ(platform::ReadStatus::kNotAFile, folder->Read("fifo.txt", 100, data, &entry, nullptr));
  EXPECT_EQ(platform::TEntryKind::kOther, entry.Kind);
  EXPECT_EQ(nullptr, folder->OpenAppend("fifo.txt"));
  platform::TInstanceLock::TResult result;
  EXPECT_EQ(nullptr, platform::TInstanceLock::Take(*folder, "fifo.txt", result));

  // A second name of a file elsewhere is never written through.
  std::string victim = elsewhere.Path() + "victim";
  WriteFileText(victim, "abcd");
  ASSERT_EQ(0, ::link(victim.c_str(), (here.Path() + "hard.txt").c_str()));
  // The new text has the same 4 bytes as the old, so the refusal must come from the second link
  // and not from a size mismatch.
  EXPECT_FALSE(folder->OverwriteSameSize("hard.txt", "wxyz"));
  EXPECT_EQ(nullptr, folder->OpenAppend("hard.txt"));
  // Write succeeds by giving the name a new file: the other name still reads "abcd" afterwards.
  EXPECT_TRUE(folder->Write("hard.txt", "mine", platform::TAccess::kShared));
  EXPECT_EQ("abcd", ReadFileText(victim));
  EXPECT_EQ("mine", ReadFileText(here.Path() + "hard.txt"));
}

TEST(TFolderPosix, AccessGivesTheModes) {
  TScratchFolder here;
  auto folder = platform::TFolder::Open(here.Path());
  ASSERT_TRUE(folder);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  auto mode = [&](const std::string& name) {
    struct stat st;
    return ::stat((here.Path() + name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  ASSERT_TRUE(folder->Write("owner", "", platform::TAccess::kOwnerOnly));
  ASSERT_TRUE(folder->Write("group", "", platform::TAccess::kGroupRead));
  ASSERT_TRUE(folder->Write("shared", "", platform::TAccess::kShared));
  // The expected modes allow for the umask: with 022, 0666 becomes 0644 while 0600 and 0640 stay
  // as they are.
  EXPECT_EQ(0600u & ~mask, mode("owner"));
  EXPECT_EQ(0640u & ~mask, mode("group"));
  EXPECT_EQ(0666u & ~mask, mode("shared"));
  // A folder an earlier version left open to the group is closed again.
  ASSERT_EQ(0, ::mkdir((here.Path() + "Config").c_str(), 0777));
  ::chmod((here.Path() + "Config").c_str(), 02777);
  auto config = folder->OpenFolder("Config", nullptr);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->Restrict(platform::TAccess::kGroupRead));
  // Restrict is expected to give the exact mode whatever the umask: from 02777 the group loses
  // writing, others lose everything, and the setgid bit stays.
  EXPECT_EQ(02750u, mode("Config"));
}

}  // namespace
