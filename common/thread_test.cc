/*
 * Drives TThread through two small kinds: one counts its passes and waits between them, the other
 * throws at once. The counts, read from the test's thread, show when a wait has ended.
 */
#include "common/thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

class CountingThread : public TThread {
 public:
  std::atomic<int> Passes{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++Passes;
      // Ten seconds is longer than the five the test allows for ending, so only an early wake can
      // meet that limit.
      WaitForWork(10000);
    }
  }
};

class ThrowingThread : public TThread {
 public:
  // Needs no lock: the test reads it after WaitFor, and the join puts the write before the read.
  std::string Caught;

 protected:
  void Execute() override { throw std::runtime_error("boom"); }
  void OnUncaught(const std::string& message) override { Caught = message; }
};

TEST(TThread, CreatedSuspendedUntilResume) {
  CountingThread thread;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(0, thread.Passes.load());
  EXPECT_FALSE(thread.Started());
  thread.Resume();
  EXPECT_TRUE(thread.Started());
  // Polled, because Resume may return before Execute has made its first pass.
  ASSERT_TRUE(PollUntil([&] { return thread.Passes.load() == 1; }));
  // The long wait ends early on Wake and on Terminate.
  thread.Wake();
  ASSERT_TRUE(PollUntil([&] { return thread.Passes.load() == 2; }));
  auto start = std::chrono::steady_clock::now();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(thread.Finished());
}

TEST(TThread, WaitForWithoutResumeReturns) {
  CountingThread thread;
  thread.WaitFor();
  EXPECT_EQ(0, thread.Passes.load());
}

TEST(TThread, EscapingExceptionIsHandedToOnUncaught) {
  ThrowingThread thread;
  thread.Resume();
  thread.WaitFor();
  EXPECT_EQ("boom", thread.Caught);
}

}  // namespace
