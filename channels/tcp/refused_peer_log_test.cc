#include "channels/tcp/refused_peer_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RefusedPeerLog, OneLinePerAddressPerMinute) {
  constexpr uint32_t kStart = 0xFFFFF000u;  // the tick count wraps on the way
  static const struct {
    const char* address;
    uint32_t after;  // ms since kStart
    bool due;
  } kSteps[] = {
      {"127.0.0.3", 0, true},      {"127.0.0.3", 1, false},      {"::1", 2, true},
      {"127.0.0.3", 59999, false}, {"127.0.0.3", 60000, true},   {"::1", 60001, false},
      {"::1", 60002, true},        {"127.0.0.3", 119999, false}, {"127.0.0.3", 500000, true},
  };
  TRefusedPeerLog log;
  for (const auto& step : kSteps) {
    EXPECT_EQ(log.Due(step.address, kStart + step.after), step.due)
        << step.address << " at " << step.after;
  }
}

TEST(RefusedPeerLog, RemembersABoundedNumberOfAddresses) {
  TRefusedPeerLog log;
  auto address = [](size_t i) {
    return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  };
  for (size_t i = 0; i < TRefusedPeerLog::kMaxAddresses; ++i) {
    ASSERT_TRUE(log.Due(address(i), 1000 + static_cast<uint32_t>(i)));
  }
  // Full: a new address within the minute is not logged; once the oldest
  // have had their minute there is room again.
  size_t next = TRefusedPeerLog::kMaxAddresses;
  EXPECT_FALSE(log.Due(address(next), 2000));
  EXPECT_FALSE(log.Due(address(0), 2000));
  EXPECT_TRUE(log.Due(address(next), 1000 + TRefusedPeerLog::kIntervalMs + 1));
  EXPECT_TRUE(log.Due(address(next + 1), 1000 + TRefusedPeerLog::kIntervalMs + 1));
  EXPECT_FALSE(log.Due(address(next + 2), 1000 + TRefusedPeerLog::kIntervalMs + 1));
}

}  // namespace
