/*
 * Tests rotation at two levels. The fixture calls RotateWhenFull directly on files in a scratch
 * folder, where contents and numbers can be checked step by step. The last test goes through
 * TSettings and TLogger instead, then joins the rotated files and the current one to see which
 * lines survived.
 */
#include "settings/log_rotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/folder.h"
#include "settings/logger.h"
#include "settings/settings.h"
#include "tests/test_support.h"

namespace {

class TLogRotationTest : public ::testing::Test {
 protected:
  std::string Name() { return Scratch.Path() + kLog; }
  std::string Rotated(int n) { return ReadFileText(RotatedLogName(Name(), n)); }
  bool Exists(int n) { return platform::FileExists(RotatedLogName(Name(), n)); }
  void Rotate(const TLogRotation& rotation) { RotateWhenFull(*Folder, kLog, rotation); }
  static constexpr char kLog[] = "Pavok-Interface-Log.txt";
  // Declared before Folder, whose initializer needs its path; destruction runs the other way, so
  // Folder goes first.
  TScratchFolder Scratch;
  std::unique_ptr<platform::TFolder> Folder = platform::TFolder::Open(Scratch.Path());
};

TEST_F(TLogRotationTest, FullFileMovesUpAndTheOldestGoes) {
  TLogRotation rotation;
  rotation.MaxSize = 10;
  rotation.Keep = 2;
  WriteFileText(Name(), "123456789");  // below the bound: stays
  Rotate(rotation);
  EXPECT_EQ("123456789", ReadFileText(Name()));
  EXPECT_FALSE(Exists(1));

  // Each text is exactly 10 bytes: reaching the bound is enough to rotate.
  const char* runs[] = {"first-----", "second----", "third-----"};
  for (const char* text : runs) {
    WriteFileText(Name(), text);
    Rotate(rotation);
    EXPECT_FALSE(platform::FileExists(Name())) << text;
  }
  // The third rotation removed .2, which held the first text, before the second moved there.
  EXPECT_EQ("third-----", Rotated(1));
  EXPECT_EQ("second----", Rotated(2));
  EXPECT_FALSE(Exists(3));
}

TEST_F(TLogRotationTest, NoBoundOrNothingKept) {
  TLogRotation off;
  WriteFileText(Name(), std::string(100000, 'x'));
  Rotate(off);
  EXPECT_TRUE(platform::FileExists(Name()));

  TLogRotation none;
  none.MaxSize = 10;
  none.Keep = 0;
  Rotate(none);
  EXPECT_FALSE(platform::FileExists(Name()));
  EXPECT_FALSE(Exists(1));
}

// The log writer with LogMaxSize and LogKeep from the settings file: no file
// grows beyond the bound by more than a line, and each line is in exactly
// one of them, in order.
TEST(TLoggerRotation, TheLogStaysWithinItsBound) {
  TScratchFolder home;
  WriteFileText(home.Path() + "Pavok-Interface.ini",
                "[GLOBAL]\r\nLogMaxSize=200\r\nLogKeep=3\r\n");
  // TLogger copies the file name and bound when constructed, so an instance left from earlier
  // would not take up these settings.
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  TSettings::SetHomeFolder(home.Path());
  TSettings::Instance()->Load();
  const std::string name = TSettings::Instance()->LogFileName;
  for (int i = 0; i < 40; ++i) TLogger::Instance()->WriteLine("line " + std::to_string(i), 0);
  TLogger::DestroyInstance();
  TSettings::DestroyInstance();
  TSettings::SetHomeFolder("");

  std::string all;
  for (int n = 3; n >= 1; --n) {
    std::string text = ReadFileText(RotatedLogName(name, n));
    ASSERT_FALSE(text.empty()) << n;
    // A file still under 200 bytes takes one more line, here at most 35 bytes with its line end,
    // so it stays below 240.
    EXPECT_LT(text.size(), 200u + 40u) << n;
    all += text;
  }
  EXPECT_FALSE(platform::FileExists(RotatedLogName(name, 4)));
  std::string current = ReadFileText(name);
  EXPECT_LT(current.size(), 200u + 40u);
  all += current;
  // What is kept is the newest lines, whole and in order; the oldest went
  // with the file beyond the third.
  std::vector<int> kept;
  size_t previous = 0;
  for (int i = 0; i < 40; ++i) {
    size_t at = all.find("] line " + std::to_string(i) + "\r\n");
    if (at == std::string::npos) continue;
    EXPECT_LE(previous, at) << i;
    previous = at;
    kept.push_back(i);
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(39, kept.back());
  EXPECT_GT(kept.front(), 0);
  // No line is missing in between: six lines fill a file, so 18 to 39 remain, and 39 - 18 + 1 =
  // 22.
  EXPECT_EQ(static_cast<size_t>(kept.back() - kept.front() + 1), kept.size());
}

}  // namespace
