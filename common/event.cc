/*
 * Keeps one flag under a mutex, so several Sets before a take count as one.
 */
#include "common/event.h"

#include <chrono>

void TEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Signaled = true;
  }
  Condition.notify_one();
}

bool TEvent::Wait(unsigned ms) {
  std::unique_lock<std::mutex> lock(Mutex);
  // The predicate also sees a Set made before the wait, and sifts out spurious wakeups.
  if (!Condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Signaled; }))
    return false;
  Signaled = false;
  return true;
}

bool TEvent::TryTake() {
  std::lock_guard<std::mutex> lock(Mutex);
  bool was = Signaled;
  Signaled = false;
  return was;
}
