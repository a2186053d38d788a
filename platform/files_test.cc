/*
 * Runs the platform file functions on real files and checks what is left on disk as well as the
 * answer returned. Except for the name order test, which needs no files, each test has its own
 * TScratchFolder and appends names straight to its Path(). Contents are set up and checked with
 * WriteFileText and ReadFileText, so a fault in a function under test is not hidden by its
 * counterpart. The last test is built on Windows only, where it sets file attributes.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/file_info.h"
#include "tests/test_support.h"

namespace {

TEST(PlatformFiles, RenameWithoutReplaceNeverOverwrites) {
  TScratchFolder scratch;
  std::string a = scratch.Path() + "a.txt", b = scratch.Path() + "b.txt";
  WriteFileText(a, "new");
  WriteFileText(b, "old");
  // The refusal must leave both sides alone: b keeps its text, and a is still there for the second
  // try.
  EXPECT_FALSE(platform::RenameFile(a, b, false));
  EXPECT_EQ("old", ReadFileText(b));
  EXPECT_TRUE(platform::FileExists(a));
  EXPECT_TRUE(platform::RenameFile(a, b, true));
  EXPECT_EQ("new", ReadFileText(b));
  EXPECT_FALSE(platform::FileExists(a));
  EXPECT_TRUE(platform::RenameFile(b, a, false));
  EXPECT_EQ("new", ReadFileText(a));
}

TEST(PlatformFiles, ReadWholeFileKeepsEveryByte) {
  TScratchFolder scratch;
  std::string data;
  // 70000 is 273 full rounds of the 256 byte values plus 112, so NUL, CR and LF all occur; a read
  // that stopped at a NUL or translated line ends would differ.
  for (int i = 0; i < 70000; ++i) data += static_cast<char>(i % 256);
  WriteFileText(scratch.Path() + "x", data);
  std::string read, error;
  EXPECT_EQ(platform::ReadStatus::kOk, platform::ReadWholeFile(scratch.Path() + "x", read, &error));
  EXPECT_EQ(data, read);
  EXPECT_EQ(platform::ReadStatus::kMissing,
            platform::ReadWholeFile(scratch.Path() + "missing", read, &error));
  EXPECT_FALSE(error.empty());
}

TEST(PlatformFiles, OverwriteSameSizeOnlyInPlace) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "n.ini";
  EXPECT_FALSE(platform::OverwriteSameSize(path, "abcd"));
  WriteFileText(path, "wxyz");
  // Three bytes against four: refused before anything is written.
  EXPECT_FALSE(platform::OverwriteSameSize(path, "abc"));
  EXPECT_EQ("wxyz", ReadFileText(path));
  EXPECT_TRUE(platform::OverwriteSameSize(path, "abcd"));
  EXPECT_EQ("abcd", ReadFileText(path));
}

TEST(PlatformFiles, ListFilesMatchesWildcardWithoutCase) {
  TScratchFolder scratch;
  // "out.txt" matches with nothing between prefix and suffix; "outx.txt.bak" fails at the end,
  // "in1.txt" and "xout3.txt" at the start.
  for (const char* name : {"out1.txt", "OUT2.TXT", "out.txt", "outx.txt.bak", "in1.txt", "xout3.txt"})
    WriteFileText(scratch.Path() + name, "");
  platform::MakeDirectory(scratch.Path() + "outdir.txt");
  bool ok = false;
  auto names = platform::ListFiles(scratch.Path(), "out", ".txt", &ok);
  EXPECT_TRUE(ok);
  std::sort(names.begin(), names.end());
  // Every kind of entry is named; what it is, is for the caller to see.
  EXPECT_EQ((std::vector<std::string>{"OUT2.TXT", "out.txt", "out1.txt", "outdir.txt"}), names);
  // ok is still true from the first listing, so the call itself has to clear it.
  platform::ListFiles(scratch.Path() + "missing/", "out", ".txt", &ok);
  EXPECT_FALSE(ok);
}

TEST(PlatformFiles, NameOrder) {
  std::vector<std::string> names{"outa.txt", "out9.txt", "out10.txt", "outB.txt", "outb.txt"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return platform::CompareNames(a, b) < 0; });
  // Digits compare one by one, so "out10" precedes "out9"; case decides only between otherwise
  // equal names, so "outa" precedes "outB".
  EXPECT_EQ((std::vector<std::string>{"out10.txt", "out9.txt", "outa.txt", "outb.txt", "outB.txt"}),
            names);
}

TEST(PlatformFiles, AppendFile) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "log.txt";
  EXPECT_EQ(nullptr, platform::TAppendFile::OpenExisting(path));
  {
    auto file = platform::TAppendFile::Create(path);
    ASSERT_NE(nullptr, file);
    file->Append("one\r\n");
  }
  {
    // The block above has destroyed its file object; on Windows Create shares nothing, so the path
    // could not be opened again before that.
    auto file = platform::TAppendFile::OpenExisting(path);
    ASSERT_NE(nullptr, file);
    file->Append("two\r\n");
    // Cut back, appends go on at the new end.
    EXPECT_TRUE(file->Truncate(6));
    file->Append("three");
  }
  // Each line is 5 bytes, so cutting 10 back to 6 keeps the "t" of "two" in front of "three".
  EXPECT_EQ("one\r\ntthree", ReadFileText(path));
}

TEST(PlatformFiles, FileIdentityFollowsTheFileNotItsName) {
  TScratchFolder scratch;
  const std::string first = scratch.Path() + "out1.txt", moved = scratch.Path() + "moved.txt";
  EXPECT_EQ(platform::TFileIdentity(), platform::FileIdentity(first));
  WriteFileText(first, "same");
  const platform::TFileIdentity original = platform::FileIdentity(first);
  EXPECT_NE(platform::TFileIdentity(), original);
  ASSERT_TRUE(platform::RenameFile(first, moved, false));
  EXPECT_EQ(original, platform::FileIdentity(moved));
  // A new file of the same name and contents, while the first still exists.
  WriteFileText(first, "same");
  EXPECT_NE(original, platform::FileIdentity(first));
}

}  // namespace

#ifdef _WIN32
#include <windows.h>

// One file for each attribute, so a listing that tests only one of the two bits fails.
TEST(PlatformFiles, ListFilesSkipsHiddenAndSystemFiles) {
  TScratchFolder scratch;
  for (const char* name : {"out1.txt", "out2.txt", "out3.txt"}) WriteFileText(scratch.Path() + name, "");
  SetFileAttributesA((scratch.Path() + "out1.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesA((scratch.Path() + "out2.txt").c_str(), FILE_ATTRIBUTE_SYSTEM);
  bool ok = false;
  EXPECT_EQ((std::vector<std::string>{"out3.txt"}), platform::ListFiles(scratch.Path(), "out", ".txt", &ok));
  SetFileAttributesA((scratch.Path() + "out1.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA((scratch.Path() + "out2.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif
