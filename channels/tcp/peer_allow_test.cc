/*
 * Checks peer matching and list parsing through the public calls of TPeerAllowList. One table
 * pairs a list with a peer and the expected answer; the other feeds malformed lists to an object
 * that already holds a valid one, then probes it with two addresses.
 */
#include "channels/tcp/peer_allow.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerAllowList, MatchesAddressesAndPrefixes) {
  static const struct {
    const char* list;
    const char* peer;
    bool allowed;
  } kCases[] = {
      {"", "203.0.113.9", true},
      {"", "2001:db8::1", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"192.168.10.0/24", "192.168.10.255", true},
      {"192.168.10.0/24", "192.168.11.0", false},
      {"192.168.10.9/24", "192.168.10.1", true},  // host bits ignored
      {"10.1.2.3, 192.168.10.0/24", "192.168.10.7", true},
      {"10.1.2.3 ::1", "::1", true},
      {"10.1.2.3,\t::1", "::2", false},
      // A mapped peer (IPv4 on an IPv6 socket) matches IPv4 entries...
      {"127.0.0.2", "::ffff:127.0.0.2", true},
      {"127.0.0.0/8", "::ffff:127.9.9.9", true},
      {"::ffff:127.0.0.2", "127.0.0.2", true},
      {"::ffff:0:0/96", "10.0.0.1", true},
      // ...but an IPv4 prefix matches no IPv6 peer, not even 0.0.0.0/0.
      {"0.0.0.0/0", "::1", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"::/0", "8.8.8.8", true},
      {"fd00::/8", "fdff:1::1", true},
      {"fd00::/8", "fc00::1", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/128", "2001:db8::1", false},
      {"::c0a8:a00/120", "192.168.10.1", false},  // IPv4-compatible, not mapped
  };
  for (const auto& test : kCases) {
    TPeerAllowList list;
    TIpAddress peer;
    // ASSERT stops at text that does not parse, since a list left empty would allow every peer and
    // blur the result.
    ASSERT_TRUE(list.Parse(test.list)) << test.list;
    ASSERT_TRUE(ParseIpAddress(test.peer, peer)) << test.peer;
    EXPECT_EQ(list.Allows(peer), test.allowed) << test.list << " / " << test.peer;
  }
}

TEST(PeerAllowList, MalformedListsAreRefusedAndChangeNothing) {
  static const char* const kLists[] = {
      "10.1.2.3;10.1.2.4", "10.1.2.3/",    "10.1.2.3/33", "10.1.2.3/-1",
      "10.1.2.3/8/8",      "::1/129",      "::1/x",       "/8",
      "host.example",      "10.1.2.3,bad", ",",           " , ",
      "10.1.2.3/0008",
  };
  for (const char* text : kLists) {
    TPeerAllowList list;
    ASSERT_TRUE(list.Parse("10.0.0.1"));
    EXPECT_FALSE(list.Parse(text)) << text;
    TIpAddress kept;
    ParseIpAddress("10.0.0.1", kept);
    EXPECT_TRUE(list.Allows(kept)) << text;
    ParseIpAddress("10.0.0.2", kept);
    EXPECT_FALSE(list.Allows(kept)) << text;
  }
}

}  // namespace
