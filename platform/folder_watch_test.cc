/*
 * Runs the platform's TFolderWatch against real files, so the same expectations bind the inotify
 * watch and the Windows one. Files that are to arrive in one step are written beside the watched
 * folder and renamed into it. TakeNames answers false the first time, so the tests that collect
 * names call it once before the changes they check. News that should come gets a long wait or is
 * polled for, while news that must not come is given a short wait that has to run out.
 */
#include "platform/folder_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files.h"
#include "tests/test_support.h"

namespace {

TEST(TFolderWatch, FileRenamedIntoTheFolderEndsTheWait) {
  TScratchFolder scratch;
  std::string folder = scratch.Path() + "data";
  ASSERT_TRUE(platform::MakeDirectory(folder));
  auto watch = platform::TFolderWatch::Create(folder + platform::PathDelimiter());
  EXPECT_FALSE(watch->Wait(20));

  // Written outside the watched folder, so the later rename is the only news the watch can get.
  WriteFileText(scratch.Path() + "x.tmp", "x");
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::RenameFile(scratch.Path() + "x.tmp", folder + platform::PathDelimiter() + "out1.txt", false);
  });
  // Bounded: a watch that saw nothing would run into the full 10 s.
  auto start = std::chrono::steady_clock::now();
  bool changed = false;
  while (!changed && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    changed = watch->Wait(10000);
  mover.join();
  EXPECT_TRUE(changed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(TFolderWatch, OnlyWatchedNamesEndTheWait) {
  TScratchFolder scratch;
  std::string folder = scratch.Path() + "data" + platform::PathDelimiter();
  ASSERT_TRUE(platform::MakeDirectory(scratch.Path() + "data"));
  auto watch = platform::TFolderWatch::Create(folder, "out", ".txt");
  // The first three fail on the prefix, on the suffix, and on a prefix that is not at the start of
  // the name; the last matches only because letter case is ignored. The names that wake stand
  // last, so no news left over from one of them can end a wait that must run out.
  struct Case {
    const char* name;
    bool wakes;
  } cases[] = {{"in000001.txt", false}, {"out1.tmp", false}, {"xout1.txt", false},
               {"out1.txt", true},      {"OUT2.TXT", true}};
  for (const Case& c : cases) {
    WriteFileText(scratch.Path() + "x.tmp", "x");
    platform::RenameFile(scratch.Path() + "x.tmp", folder + c.name, false);
    EXPECT_EQ(c.wakes, watch->Wait(c.wakes ? 5000 : 50)) << c.name;
  }
}

TEST(TFolderWatch, TakeNamesNamesWatchedFilesInTheOrderTheyCame) {
  TScratchFolder scratch;
  std::string folder = scratch.Path() + "data" + platform::PathDelimiter();
  ASSERT_TRUE(platform::MakeDirectory(scratch.Path() + "data"));
  auto watch = platform::TFolderWatch::Create(folder, "out", ".txt");
  std::vector<std::string> names;
  // This call also clears the mark that names may be missing, which is why the calls below can be
  // held to true.
  EXPECT_FALSE(watch->TakeNames(names)) << "nothing is known of the files there before";
  // The name matches "out*.txt", so only its being a folder keeps it out of the list; reported, it
  // would come first and fail the comparison.
  ASSERT_TRUE(platform::MakeDirectory(folder + "out0.txt"));  // a folder is no input file
  for (const char* name : {"out2.txt", "in1.txt", "out1.txt", "OUT3.TXT"}) {
    WriteFileText(scratch.Path() + "x.tmp", "x");
    platform::RenameFile(scratch.Path() + "x.tmp", folder + name, false);
  }
  // A name may be reported more than once (created, then written).
  std::vector<std::string> seen;
  EXPECT_TRUE(PollUntil([&] {
    // TakeNames appends, so names left from the round before would be gone through again.
    names.clear();
    EXPECT_TRUE(watch->TakeNames(names));
    for (const std::string& name : names)
      if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
    return seen.size() >= 3;
  }));
  EXPECT_EQ((std::vector<std::string>{"out2.txt", "out1.txt", "OUT3.TXT"}), seen);
}

TEST(TFolderWatch, AWatchForDeparturesNamesFilesRemovedOrRenamedAway) {
  TScratchFolder scratch;
  std::string folder = scratch.Path() + "data" + platform::PathDelimiter();
  ASSERT_TRUE(platform::MakeDirectory(scratch.Path() + "data"));
  for (const char* name : {"in1.txt", "in2.txt", "out1.txt"}) WriteFileText(folder + name, "x");
  auto watch = platform::TFolderWatch::Create(folder, "in", ".txt",
                                              platform::TFolderWatch::TEvents::kDepartures);
  std::vector<std::string> names;
  // Only sets the starting point; its answer is false whatever the folder holds.
  watch->TakeNames(names);
  // An arrival is no news here.
  WriteFileText(folder + "in3.txt", "x");
  EXPECT_FALSE(watch->Wait(50));
  ASSERT_TRUE(platform::RemoveFile(folder + "in2.txt"));
  ASSERT_TRUE(platform::RemoveFile(folder + "out1.txt"));
  // in1.txt leaves after in2.txt, so the expected order is that of leaving, not of the names.
  // out1.txt leaves between them and is dropped for its prefix.
  ASSERT_TRUE(platform::RenameFile(folder + "in1.txt", scratch.Path() + "taken.txt", false));
  std::vector<std::string> seen;
  EXPECT_TRUE(PollUntil([&] {
    names.clear();
    watch->TakeNames(names);
    seen.insert(seen.end(), names.begin(), names.end());
    return seen.size() >= 2;
  }));
  EXPECT_EQ((std::vector<std::string>{"in2.txt", "in1.txt"}), seen);
}

TEST(TFolderWatch, WakeEndsTheWaitFromAnotherThread) {
  TScratchFolder scratch;
  auto watch = platform::TFolderWatch::Create(scratch.Path());
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch->Wake();
  });
  auto start = std::chrono::steady_clock::now();
  // A Wake that came before this Wait would be kept and end it too, so the order of the two
  // threads does not matter.
  EXPECT_TRUE(watch->Wait(10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  waker.join();
}

TEST(TFolderWatch, FolderRemovedAndCreatedAgainIsWatchedAgain) {
  TScratchFolder scratch;
  std::string folder = scratch.Path() + "data";
  std::string inside = folder + platform::PathDelimiter();
  ASSERT_TRUE(platform::MakeDirectory(folder));
  auto watch = platform::TFolderWatch::Create(inside);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  watch->Wait(10);  // lets go of the folder that went away
  if (platform::DirectoryExists(folder))
    GTEST_SKIP() << "this platform does not remove a watched folder: " << error.message();
  ASSERT_TRUE(platform::MakeDirectory(folder));
  watch->Wait(10);  // takes up the folder again
  std::vector<std::string> names;
  // Watching the folder again does not clear the mark of lost names; only this call does, after
  // answering false once.
  EXPECT_FALSE(watch->TakeNames(names)) << "files may have come while it was not watched";
  WriteFileText(inside + "out2.txt", "y");
  EXPECT_TRUE(PollUntil([&] { return watch->Wait(50); }));
}

}  // namespace
