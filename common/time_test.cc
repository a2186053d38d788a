/*
 * Drives TTime with a clock moved by hand, so no test sleeps.
 */
#include "common/time.h"

#include <gtest/gtest.h>

namespace {

class TTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source captures the fixture, so TearDown must remove it before the fixture is destroyed.
    SetTickSource([this] { return Now; });
  }
  void TearDown() override { SetTickSource(nullptr); }
  uint32_t Now = 1000;
};

TEST_F(TTimeTest, ElapsedMovesMarkOnlyWhenDue) {
  TTime timer(true);
  Now += 49;
  EXPECT_FALSE(timer.Elapsed(50));
  EXPECT_EQ(1000u, timer.Mark);
  Now += 1;
  EXPECT_TRUE(timer.Elapsed(50));
  EXPECT_EQ(1050u, timer.Mark);
  // Mark is now 1050, so 0 ms have passed.
  EXPECT_FALSE(timer.Elapsed(50));
}

TEST_F(TTimeTest, UnstartedTimerCountsFromZero) {
  TTime timer(false);
  EXPECT_EQ(0u, timer.Mark);
  EXPECT_TRUE(timer.Elapsed(50));  // 1000 ms since tick 0
}

TEST_F(TTimeTest, TickWrapDoesNoHarm) {
  Now = 0xFFFFFFF0u;
  TTime timer(true);
  Now = 0x10;  // 32 ms later, across the wrap
  // 0x10 - 0xFFFFFFF0 is 0x20 in unsigned 32-bit arithmetic.
  EXPECT_EQ(32u, timer.Since());
  EXPECT_FALSE(timer.Elapsed(33));
  EXPECT_EQ(1u, timer.Remaining(33));
  EXPECT_TRUE(timer.Elapsed(32));
  EXPECT_EQ(0x10u, timer.Mark);
}

}  // namespace
