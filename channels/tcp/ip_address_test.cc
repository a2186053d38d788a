/*
 * Checks the parser against a table of accepted and refused literals, then the prefix operations
 * on addresses that differ in chosen bits. Results are compared as hex text through Hex, which
 * makes the byte layout visible, including the ffff marker of the mapped form.
 */
#include "channels/tcp/ip_address.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const TIpAddress& address) {
  std::string text;
  // Two hex digits and the terminating null.
  char pair[3];
  for (uint8_t byte : address.Bytes) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    text += pair;
  }
  return text;
}

TEST(IpAddress, ParsesLiteralsAndRefusesTheRest) {
  // Expected bytes in hex; null: not an address.
  static const struct {
    const char* text;
    const char* hex;
  } kCases[] = {
      {"127.0.0.2", "00000000000000000000ffff7f000002"},
      {"0.0.0.0", "00000000000000000000ffff00000000"},
      {"255.255.255.255", "00000000000000000000ffffffffffff"},
      {"::ffff:127.0.0.2", "00000000000000000000ffff7f000002"},
      {"::1", "00000000000000000000000000000001"},
      {"::", "00000000000000000000000000000000"},
      {"FD00::2:0", "fd000000000000000000000000020000"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6::", "00010002000300040005000600000000"},
      {"1::8", "00010000000000000000000000000008"},
      {"64:ff9b::192.0.2.33", "0064ff9b0000000000000000c0000221"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"", nullptr},
      {"localhost", nullptr},
      {"127.0.0", nullptr},
      {"127.0.0.1.", nullptr},
      {"127.0.0.256", nullptr},
      {"127.0.0.01", nullptr},  // leading zeros read as octal elsewhere
      {"1234.0.0.1", nullptr},
      {"127.0.0.1 ", nullptr},
      {"-1.0.0.1", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" must stand for a group at least
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
      {"12345::", nullptr},
      {"g::", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"fe80::1%eth0", nullptr},
      {"[::1]", nullptr},
  };
  for (const auto& test : kCases) {
    TIpAddress address;
    // A pattern that no accepted case produces, so a refused text that still wrote to the address
    // would show.
    address.Bytes.fill(0xAA);
    bool parsed = ParseIpAddress(test.text, address);
    EXPECT_EQ(parsed, test.hex != nullptr) << test.text;
    if (test.hex) {
      EXPECT_EQ(Hex(address), test.hex) << test.text;
    } else {
      EXPECT_EQ(Hex(address), std::string(32, 'a')) << test.text;  // unchanged
    }
  }
}

TEST(IpAddress, PrefixesAndIPv4) {
  TIpAddress network;
  TIpAddress inside;
  TIpAddress outside;
  TIpAddress v6;
  ASSERT_TRUE(ParseIpAddress("192.168.10.0", network));
  ASSERT_TRUE(ParseIpAddress("192.168.10.77", inside));
  ASSERT_TRUE(ParseIpAddress("192.168.11.77", outside));
  ASSERT_TRUE(ParseIpAddress("::c0a8:a4d", v6));  // 192.168.10.77, not mapped
  EXPECT_TRUE(inside.IsV4());
  EXPECT_FALSE(v6.IsV4());
  // Prefix lengths count from the start of the 16 bytes, so an IPv4 /24 is 96 + 24 = 120 bits.
  EXPECT_TRUE(inside.InPrefix(network, 96 + 24));
  EXPECT_FALSE(outside.InPrefix(network, 96 + 24));
  // The third numbers, 10 and 11, differ only in their lowest bit, which is bit 24 of the IPv4
  // part; 23 bits therefore match.
  EXPECT_TRUE(outside.InPrefix(network, 96 + 23));
  EXPECT_FALSE(v6.InPrefix(network, 96 + 24));
  // Both begin with 80 zero bits; the ffff marker in bytes 10 and 11 comes right after them.
  EXPECT_TRUE(v6.InPrefix(network, 80));
  EXPECT_TRUE(outside.InPrefix(v6, 0));
  // Keeps the top five bits of the third number: 10 & 0xF8 = 8, and the last number becomes 0.
  inside.KeepPrefix(96 + 21);
  EXPECT_EQ(Hex(inside), "00000000000000000000ffffc0a80800");
}

}  // namespace
