#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// An IPv4 or IPv6 address as 16 bytes in network order.  An IPv4 address is
// held in its IPv4-mapped IPv6 form (::ffff:a.b.c.d), so an IPv4 peer that
// reaches an IPv6 socket compares equal to the same address written dotted.
struct TIpAddress {
  std::array<uint8_t, 16> Bytes{};

  static TIpAddress FromV4(const std::array<uint8_t, 4>& bytes);
  static TIpAddress FromV6(const std::array<uint8_t, 16>& bytes);

  // True for an IPv4 address (the mapped form).
  bool IsV4() const;
  // True when the first `bits` bits equal those of `network`.
  bool InPrefix(const TIpAddress& network, int bits) const;
  // Clears every bit after the first `bits`.
  void KeepPrefix(int bits);

  bool operator==(const TIpAddress&) const = default;
};

// The IPv4-mapped form has 96 bits of prefix before the IPv4 address.
inline constexpr int kV4MappedBits = 96;

// Reads an IPv4 literal (four decimal numbers 0..255 joined by dots, without
// leading zeros, which some systems read as octal) or an IPv6 literal (up to
// eight groups of one to four hex digits, at most one "::", optionally ending
// in a dotted IPv4 address).  Names, zone suffixes ("%eth0") and blanks are
// refused.  False, with `address` unchanged, when `text` is no such literal.
bool ParseIpAddress(std::string_view text, TIpAddress& address);
