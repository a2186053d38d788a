#include "channels/tcp/peer_allow.h"

#include <cstddef>

namespace {

bool IsSeparator(char c) { return c == ',' || static_cast<unsigned char>(c) <= ' '; }

}  // namespace

bool TPeerAllowList::ParseEntry(std::string_view text, TEntry& entry) {
  size_t slash = text.find('/');
  if (!ParseIpAddress(text.substr(0, slash), entry.Network)) return false;
  // The length counts the bits of the address as written: 32 for dotted
  // IPv4, 128 for IPv6 (the mapped form of IPv4 included).
  int width = text.substr(0, slash).find(':') == std::string_view::npos ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    std::string_view length = text.substr(slash + 1);
    if (length.empty() || length.size() > 3) return false;
    bits = 0;
    for (char c : length) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > width) return false;
  }
  // A dotted prefix counts after the 96 bits of the mapped form.
  entry.Bits = bits + (128 - width);
  entry.Network.KeepPrefix(entry.Bits);
  return true;
}

bool TPeerAllowList::Parse(std::string_view text) {
  std::vector<TEntry> entries;
  size_t at = 0;
  while (at < text.size()) {
    if (IsSeparator(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    TEntry entry;
    if (!ParseEntry(text.substr(at, end - at), entry)) return false;
    entries.push_back(entry);
    at = end;
  }
  if (entries.empty() && !text.empty()) return false;
  Entries = std::move(entries);
  return true;
}

bool TPeerAllowList::Allows(const TIpAddress& peer) const {
  if (Entries.empty()) return true;
  for (const TEntry& entry : Entries) {
    if (peer.InPrefix(entry.Network, entry.Bits)) return true;
  }
  return false;
}
