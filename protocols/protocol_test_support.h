#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/time.h"

// Helpers for tests of the protocols and of code that uses them.

// A byte string from byte values.
inline std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Replaces the tick count with a counter the test moves by hand, for the
// lifetime of the object.  Create it before any thread that reads ticks is
// started, and destroy it after they have all ended.
class TFakeTicks {
 public:
  explicit TFakeTicks(uint32_t start = 1000000) : Now(start) {
    SetTickSource([this] { return Now.load(); });
  }
  ~TFakeTicks() { SetTickSource({}); }
  TFakeTicks(const TFakeTicks&) = delete;
  TFakeTicks& operator=(const TFakeTicks&) = delete;

  void Advance(uint32_t ms) { Now.fetch_add(ms); }
  uint32_t Get() const { return Now.load(); }

 private:
  std::atomic<uint32_t> Now;
};
