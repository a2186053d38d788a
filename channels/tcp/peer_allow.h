#pragma once

#include <string_view>
#include <vector>

#include "channels/tcp/ip_address.h"

// The peers a TCP server serves: addresses and prefixes ("10.1.2.3",
// "192.168.10.0/24", "::1", "fd00::/8") separated by commas or blanks.  An
// IPv4 entry also matches the peer's address when it reaches an IPv6 socket
// as an IPv4-mapped address.  An empty list lets every peer in.
class TPeerAllowList {
 public:
  // Reads a list; false, with the list unchanged, when an entry is not an
  // address, its prefix length is not a number within the address's bits,
  // or the text holds separators only.  Bits past the prefix length are
  // ignored ("10.1.2.3/8" is "10.0.0.0/8").
  bool Parse(std::string_view text);
  bool Empty() const { return Entries.empty(); }
  bool Allows(const TIpAddress& peer) const;

 private:
  struct TEntry {
    TIpAddress Network;
    int Bits = 128;
  };
  static bool ParseEntry(std::string_view text, TEntry& entry);

  std::vector<TEntry> Entries;
};
