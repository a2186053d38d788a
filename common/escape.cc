/*
 * Rewrites control bytes in one pass from left to right. Escaped alone decides which bytes count,
 * and both public functions ask it, so they agree. It looks at the input and never at the output.
 */
#include "common/escape.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A 0xC2 at the end of the text, or before a byte outside 0x80 to 0x9F, is no C1 character and is
// kept.
bool IsC1Lead(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool IsC1Trail(std::string_view text, size_t i) { return i > 0 && IsC1Lead(text, i - 1); }

// True when the byte at `i` is written as an escape.
bool Escaped(std::string_view text, size_t i) {
  unsigned char byte = static_cast<unsigned char>(text[i]);
  return byte < 0x20 || byte == 0x7F || IsC1Lead(text, i) || IsC1Trail(text, i);
}

bool StartsEscape(char c) { return c == '\\' || c == 'r' || c == 'n' || c == 't' || c == 'x'; }

void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (Escaped(text, i)) {
      AppendEscape(out, static_cast<unsigned char>(c));
      continue;
    }
    out += c;
    bool next = i + 1 < text.size();
    // A backslash before a CR comes out as \\\r. Without the doubling it would be \\r, which reads
    // back as a backslash and the letter r.
    if (c == '\\' && next && (StartsEscape(text[i + 1]) || Escaped(text, i + 1))) out += '\\';
  }
  return out;
}

bool HasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (Escaped(text, i)) return true;
  return false;
}
