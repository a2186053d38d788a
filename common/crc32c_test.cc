/*
 * Checks the CRC against published values for whole inputs, and against itself when the same bytes
 * are fed in two parts.
 */
#include "common/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Crc32cTest, KnownValues) {
  // The check value of the algorithm and the test vectors of RFC 3720
  // (iSCSI), appendix B.4.
  const struct {
    std::string Name;
    std::string Data;
    uint32_t Crc;
  } cases[] = {
      {"empty", "", 0x00000000},
      {"check", "123456789", 0xE3069283},
      {"32 zeros", std::string(32, '\0'), 0x8A9136AA},
      {"32 x FF", std::string(32, '\xFF'), 0x62A8AB43},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Crc, Crc32c(c.Data)) << c.Name;
  std::string rising, falling;
  // 32 bytes pass through the eight-byte loop alone; the nine of "123456789" leave one for the
  // tail loop.
  for (int i = 0; i < 32; ++i) {
    rising += static_cast<char>(i);
    falling += static_cast<char>(31 - i);
  }
  EXPECT_EQ(0x46DD794Eu, Crc32c(rising));
  EXPECT_EQ(0x113FDB5Cu, Crc32c(falling));
}

TEST(Crc32cTest, ExtendingEqualsOneRunAtAnySplit) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += static_cast<char>(i * 37 + 11);
  const uint32_t whole = Crc32c(data);
  // Both ends count: split 0 extends the CRC of nothing, which is 0, and split 100 extends by
  // nothing.
  for (size_t split = 0; split <= data.size(); ++split) {
    std::string_view view(data);
    EXPECT_EQ(whole, Crc32cExtend(Crc32c(view.substr(0, split)), view.substr(split))) << split;
  }
}

}  // namespace
