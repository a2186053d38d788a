#pragma once

#include <condition_variable>
#include <mutex>

// An auto-reset event: Set wakes one waiter, or the next Wait if nobody is
// waiting.  Safe for concurrent use from any thread.
class TEvent {
 public:
  void Set();
  // Waits until the event is set or ms milliseconds have passed.  Answers
  // true (and resets the event) when it was set.
  bool Wait(unsigned ms);
  // Answers whether the event is set, and resets it, without waiting.
  bool TryTake();

 private:
  std::mutex Mutex;
  std::condition_variable Condition;
  bool Signaled = false;
};
