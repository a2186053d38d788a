#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/folder.h"
#include "tests/test_support.h"

namespace {

using platform::TInstanceLock;

TEST(TInstanceLock, OneHolderAtATimeAndFreedWithIt) {
  TScratchFolder scratch;
  auto folder = platform::TFolder::Open(scratch.Path());
  ASSERT_TRUE(folder);
  TInstanceLock::TResult result;
  auto first = TInstanceLock::Take(*folder, "service.lock", result);
  ASSERT_TRUE(first);
  EXPECT_EQ(TInstanceLock::TResult::kTaken, result);
  // Within one process as between two: a second take is refused.
  EXPECT_FALSE(TInstanceLock::Take(*folder, "service.lock", result));
  EXPECT_EQ(TInstanceLock::TResult::kHeldElsewhere, result);
  first.reset();
  EXPECT_TRUE(TInstanceLock::Take(*folder, "service.lock", result));

  platform::MakeDirectory(scratch.Path() + "folder.lock");
  EXPECT_FALSE(TInstanceLock::Take(*folder, "folder.lock", result));
  EXPECT_EQ(TInstanceLock::TResult::kFailed, result);
}

TEST(TInstanceLock, ProbeTellsAHeldLockAndLeavesAFreeOneFree) {
  TScratchFolder scratch;
  auto folder = platform::TFolder::Open(scratch.Path());
  ASSERT_TRUE(folder);
  std::string path = scratch.Path() + "service.lock";
  // A missing file is free, and the look does not make it.
  EXPECT_EQ(TInstanceLock::TResult::kTaken, TInstanceLock::Probe(path));
  EXPECT_FALSE(platform::FileExists(path));

  TInstanceLock::TResult result;
  auto holder = TInstanceLock::Take(*folder, "service.lock", result);
  ASSERT_TRUE(holder);
  EXPECT_EQ(TInstanceLock::TResult::kHeldElsewhere, TInstanceLock::Probe(path));
  holder.reset();
  EXPECT_EQ(TInstanceLock::TResult::kTaken, TInstanceLock::Probe(path));
  // The look let go of it at once.
  EXPECT_TRUE(TInstanceLock::Take(*folder, "service.lock", result));
}

#ifndef _WIN32
// The folder itself, which nobody can remove from under the lock while
// anything is in it: one holder at a time, whatever becomes of its files.
TEST(TInstanceLock, AFolderIsLockedByOneHolderAtATime) {
  TScratchFolder scratch;
  auto folder = platform::TFolder::Open(scratch.Path());
  ASSERT_TRUE(folder);
  TInstanceLock::TResult result;
  auto first = TInstanceLock::TakeFolder(*folder, result);
  ASSERT_TRUE(first);
  auto again = platform::TFolder::Open(scratch.Path());
  EXPECT_FALSE(TInstanceLock::TakeFolder(*again, result));
  EXPECT_EQ(TInstanceLock::TResult::kHeldElsewhere, result);
  first.reset();
  EXPECT_TRUE(TInstanceLock::TakeFolder(*again, result));
}
#endif

}  // namespace
