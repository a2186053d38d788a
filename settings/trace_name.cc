/*
 * Builds the file name from the channel name byte by byte.
 */
#include "settings/trace_name.h"

std::string TraceFileName(const std::string& channel) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "trace-";
  for (char c : channel) {
    // A plain char may be negative above 0x7F, and its shifted value would index outside kHex; as
    // unsigned, 0xC3 gives "%C3".
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
      name += static_cast<char>(byte - 'a' + 'A');
    } else if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
               byte == '_') {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0xF];
    }
  }
  return name + ".txt";
}
