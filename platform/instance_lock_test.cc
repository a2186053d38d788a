#include "platform/instance_lock.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using platform::TInstanceLock;

TEST(TInstanceLock, OneHolderAtATimeAndFreedWithIt) {
  TScratchFolder scratch;
  std::string path = scratch.Path() + "service.lock";
  TInstanceLock::TResult result;
  auto first = TInstanceLock::Take(path, result);
  ASSERT_TRUE(first);
  EXPECT_EQ(TInstanceLock::TResult::kTaken, result);
  // Within one process as between two: a second take is refused.
  EXPECT_FALSE(TInstanceLock::Take(path, result));
  EXPECT_EQ(TInstanceLock::TResult::kHeldElsewhere, result);
  first.reset();
  EXPECT_TRUE(TInstanceLock::Take(path, result));

  EXPECT_FALSE(TInstanceLock::Take(scratch.Path() + "missing/service.lock", result));
  EXPECT_EQ(TInstanceLock::TResult::kFailed, result);
}

}  // namespace
