#pragma once

#include <cstdint>
#include <functional>

// The system's millisecond tick count, as an unsigned 32-bit value that
// wraps after about 49.7 days.
uint32_t GetTickCount32();

// Replaces the tick source (tests only); an empty function restores the
// steady clock.  Not thread-safe: set it before any timer is used.
void SetTickSource(std::function<uint32_t()> source);

// Interval timer on the tick count.  Differences are taken as unsigned
// 32-bit values, so the wrap of the tick counter does no harm.
class TTime {
 public:
  explicit TTime(bool start = true);
  virtual ~TTime() = default;

  void Restart();
  // False while fewer than ms milliseconds have passed since Mark; otherwise
  // moves Mark to now and answers true.
  bool Elapsed(unsigned ms);
  // Milliseconds since Mark (unsigned difference), without moving Mark.
  uint32_t Since() const;
  // Milliseconds left until Elapsed(ms) would answer true; 0 when due.
  uint32_t Remaining(unsigned ms) const;

  uint32_t Mark;
};
