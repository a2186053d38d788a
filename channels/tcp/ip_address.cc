/*
 * Turns address literals into 16-byte values and compares them by prefix. ParseIpAddress sends
 * text with a colon to ParseV6 and the rest to ParseV4, and assigns the caller's address only
 * after the whole text has parsed. Because FromV4 stores the mapped form, the single masked
 * comparison in InPrefix serves both families.
 */
#include "channels/tcp/ip_address.h"

#include <cstddef>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal: exactly four numbers 0..255, each written without a
// leading zero.
bool ParseV4(std::string_view text, std::vector<uint8_t>& bytes) {
  int parts = 0;
  size_t at = 0;
  while (parts < 4) {
    size_t start = at;
    int value = 0;
    // Stopping after three digits keeps value at 999 or less. A fourth digit then stands where a
    // dot or the end must be, so "1234.0.0.1" fails.
    while (at < text.size() && IsDigit(text[at]) && at - start < 3) {
      value = value * 10 + (text[at++] - '0');
    }
    size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    bytes.push_back(static_cast<uint8_t>(value));
    if (++parts < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

// Colon-separated hex groups, of which the last may be a dotted IPv4 address
// when `v4Tail` is true.  An empty text holds no group.
bool ParseGroups(std::string_view text, bool v4Tail, std::vector<uint8_t>& bytes) {
  if (text.empty()) return true;
  size_t at = 0;
  while (true) {
    size_t end = text.find(':', at);
    std::string_view group = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos && v4Tail && group.find('.') != std::string_view::npos) {
      return ParseV4(group, bytes);
    }
    // A stray colon yields an empty group: for "1:" the second turn starts at the end of the text
    // and fails here.
    if (group.empty() || group.size() > 4) return false;
    int value = 0;
    for (char c : group) {
      int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// Groups before and after the one "::", which stands for one or more groups
// of zeros.
bool ParseV6(std::string_view text, std::array<uint8_t, 16>& result) {
  size_t gap = text.find("::");
  bool hasGap = gap != std::string_view::npos;
  std::string_view head = hasGap ? text.substr(0, gap) : text;
  std::string_view tail = hasGap ? text.substr(gap + 2) : std::string_view();
  if (hasGap && tail.find("::") != std::string_view::npos) return false;
  std::vector<uint8_t> front;
  std::vector<uint8_t> back;
  if (!ParseGroups(head, !hasGap, front) || !ParseGroups(tail, true, back)) return false;
  size_t total = front.size() + back.size();
  // With a gap, 14 bytes at most leave room for one zero group; "1:2:3:4:5:6:7::8" gives 14 + 2 =
  // 16 and fails.
  if (hasGap ? total > 14 : total != 16) return false;
  result.fill(0);
  for (size_t i = 0; i < front.size(); ++i) result[i] = front[i];
  // The tail is aligned to the end: for "1::8" its two bytes land at 14 and 15, and the zeros
  // between stay.
  for (size_t i = 0; i < back.size(); ++i) result[16 - back.size() + i] = back[i];
  return true;
}

}  // namespace

TIpAddress TIpAddress::FromV4(const std::array<uint8_t, 4>& bytes) {
  TIpAddress address;
  address.Bytes[10] = 0xFF;
  address.Bytes[11] = 0xFF;
  for (size_t i = 0; i < bytes.size(); ++i) address.Bytes[12 + i] = bytes[i];
  return address;
}

TIpAddress TIpAddress::FromV6(const std::array<uint8_t, 16>& bytes) {
  TIpAddress address;
  address.Bytes = bytes;
  return address;
}

bool TIpAddress::IsV4() const { return InPrefix(FromV4({}), kV4MappedBits); }

bool TIpAddress::InPrefix(const TIpAddress& network, int bits) const {
  TIpAddress mine = *this;
  TIpAddress theirs = network;
  mine.KeepPrefix(bits);
  theirs.KeepPrefix(bits);
  return mine == theirs;
}

void TIpAddress::KeepPrefix(int bits) {
  for (int i = 0; i < 16; ++i) {
    int keep = bits - i * 8;
    if (keep >= 8) continue;
    // For bits = 117, byte 14 has keep = 5 and mask 0xF8, while byte 15 has keep = -3 and is
    // cleared.
    Bytes[i] &= keep <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - keep));
  }
}

bool ParseIpAddress(std::string_view text, TIpAddress& address) {
  std::array<uint8_t, 16> bytes;
  if (text.find(':') != std::string_view::npos) {
    if (!ParseV6(text, bytes)) return false;
    address = TIpAddress::FromV6(bytes);
    return true;
  }
  std::vector<uint8_t> v4;
  if (!ParseV4(text, v4)) return false;
  // ParseV4 returns true only after four numbers, so these indexes exist.
  address = TIpAddress::FromV4({v4[0], v4[1], v4[2], v4[3]});
  return true;
}
