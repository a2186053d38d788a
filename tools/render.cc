/*
 * Builds the readable text byte by byte, choosing the form by the byte's value.
 */
#include "tools/render.h"

#include "common/text.h"

namespace {

// Indexed by the byte's value, so the order must stay: entry 13 is CR.
const char* const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

}  // namespace

std::string RenderBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Plain char may be signed: 0xE9 would then be negative, pass the test below and index before
    // the table.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      out += '<';
      out += kControlNames[byte];
      out += '>';
    } else if (byte == 127) {
      out += "<DEL>";
    } else if (byte > 127) {
      out += Format("<x%02X>", byte);
    } else if (c == '<') {
      out += "<<";
    } else {
      out += c;
    }
  }
  return out;
}
