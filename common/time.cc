/*
 * An interval timer over a replaceable tick source. Each reading goes through GetTickCount32, so
 * one replaced source moves all timers.
 */
#include "common/time.h"

#include <chrono>

namespace {

std::function<uint32_t()>& TickSource() {
  // Built on first use, so a timer made during static initialization finds it ready.
  static std::function<uint32_t()> source;
  return source;
}

}  // namespace

uint32_t GetTickCount32() {
  if (TickSource()) return TickSource()();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void SetTickSource(std::function<uint32_t()> source) { TickSource() = std::move(source); }

TTime::TTime(bool start) : Mark(start ? GetTickCount32() : 0) {}

void TTime::Restart() { Mark = GetTickCount32(); }

bool TTime::Elapsed(unsigned ms) {
  uint32_t now = GetTickCount32();
  if (static_cast<uint32_t>(now - Mark) < ms) return false;
  // Counts on from now, not from the due time: with 50 ms asked for and 70 passed, the next is due
  // at 120.
  Mark = now;
  return true;
}

uint32_t TTime::Since() const { return static_cast<uint32_t>(GetTickCount32() - Mark); }

uint32_t TTime::Remaining(unsigned ms) const {
  uint32_t since = Since();
  return since >= ms ? 0 : ms - since;
}
