#include "exchange/archive_keeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "tests/support/links.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

class TArchiveKeeperTest : public ::testing::Test {
 protected:
  TArchiveKeeperTest() : Archive(Scratch.Path() + "Archive" + platform::PathDelimiter()) {
    fs::create_directory(Archive);
  }

  // A file of `size` bytes last written `days` ago.
  static void Aged(const std::string& path, double days, size_t size = 10) {
    WriteFileText(path, std::string(size, 'x'));
    auto age = std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::duration<double>(days * 86400));
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }

  // Steps until a sweep is complete (at most a few: the folder is small),
  // and tells its figures: "removed 2, kept 2 (1100 bytes)".
  static std::string Swept(TArchiveKeeper& keeper) {
    for (int i = 0; i < 10 && !keeper.Figures().Known; ++i) keeper.Step();
    TArchiveKeeper::TFigures figures = keeper.Figures();
    if (!figures.Known) return "no sweep";
    return "removed " + std::to_string(figures.Removed) + ", kept " +
           std::to_string(figures.Files) + " (" + std::to_string(figures.Bytes) + " bytes)";
  }

  bool Exists(const std::string& name) { return fs::exists(fs::symlink_status(Archive + name)); }

  TScratchFolder Scratch;
  std::string Archive;
};

TEST_F(TArchiveKeeperTest, RemovesOldInputFilesOnlyAndCountsTheRest) {
  Aged(Archive + "out_old.txt", 3);
  Aged(Archive + "OUT_OLD2.TXT", 30);
  Aged(Archive + "out_young.txt", 1, 100);
  Aged(Archive + "out_new.txt", 0, 1000);
  Aged(Archive + "notes_old.txt", 30);  // not an input file
  fs::create_directory(Archive + "out_folder.txt");
  // A link to an old file elsewhere: the link is no input file of the
  // archive, and what it points to is never touched.
  Aged(Scratch.Path() + "elsewhere.txt", 30);
  bool linked = MakeLink(Scratch.Path() + "elsewhere.txt", Archive + "out_link.txt", false);

  TArchiveKeeper keeper(Archive, 2);
  EXPECT_EQ("removed 2, kept 2 (1100 bytes)", Swept(keeper));
  EXPECT_FALSE(Exists("out_old.txt"));
  EXPECT_FALSE(Exists("OUT_OLD2.TXT"));
  for (const char* kept : {"out_young.txt", "out_new.txt", "notes_old.txt", "out_folder.txt"})
    EXPECT_TRUE(Exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(Scratch.Path() + "elsewhere.txt"));
  EXPECT_EQ(linked, Exists("out_link.txt"));
}

TEST_F(TArchiveKeeperTest, WithoutDaysEverythingIsKeptAndCounted) {
  Aged(Archive + "out_old.txt", 3000, 7);
  TArchiveKeeper keeper(Archive, 0);
  EXPECT_EQ("removed 0, kept 1 (7 bytes)", Swept(keeper));
  EXPECT_TRUE(Exists("out_old.txt"));
}

TEST_F(TArchiveKeeperTest, AnArchiveThatIsALinkIsNotEntered) {
  std::string target = Scratch.Path() + "target";
  fs::create_directory(target);
  Aged(target + platform::PathDelimiter() + "out_old.txt", 30);
  std::string linkedArchive = Scratch.Path() + "Linked";
  if (!MakeLink(target, linkedArchive, true)) GTEST_SKIP() << "no links here";
  TArchiveKeeper keeper(linkedArchive + platform::PathDelimiter(), 2);
  EXPECT_EQ("no sweep", Swept(keeper));
  EXPECT_TRUE(fs::exists(target + platform::PathDelimiter() + "out_old.txt"));
}

TEST_F(TArchiveKeeperTest, ALargeArchiveTakesAPieceAtATime) {
  const size_t count = 10;
  for (size_t i = 0; i < count; ++i)
    WriteFileText(Archive + "out" + std::to_string(i) + ".txt", "x");
  // Files written now, looked at five days later, four entries a step.
  auto later = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() +
           5 * 86400;
  };
  TArchiveKeeper keeper(Archive, 2, later, 4);
  keeper.Step();
  // A piece, not the whole folder.
  EXPECT_FALSE(keeper.Figures().Known);
  auto left = std::distance(fs::directory_iterator(Archive), fs::directory_iterator());
  EXPECT_GT(left, 0);
  EXPECT_LT(left, static_cast<long>(count));
  EXPECT_EQ("removed 10, kept 0 (0 bytes)", Swept(keeper));
}

}  // namespace
