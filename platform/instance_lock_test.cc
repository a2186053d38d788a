#include "platform/instance_lock.h"

#include <gtest/gtest.h>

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

}  // namespace
