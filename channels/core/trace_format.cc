/*
 * Builds the text lines of the trace with fixed columns, so that a reader can find the hex by
 * position. A piece of bytes becomes one line per 16 bytes, all with the same stamp; a note is one
 * line without offset or hex.
 */
#include "channels/core/trace_format.h"

#include <algorithm>

#include "common/escape.h"
#include "common/text.h"

namespace trace {

std::string Stamp(const platform::TDateTime& time) {
  return Format("%04d/%02d/%02d %02d:%02d:%02d.%03d", time.Year, time.Month, time.Day, time.Hour,
                time.Minute, time.Second, time.Millisecond);
}

void AppendBytes(std::string& out, const std::string& stamp, bool received,
                 std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  // Rounded up: 17 bytes need (17 + 15) / 16 = 2 lines.
  size_t lines = (bytes.size() + kBytesPerLine - 1) / kBytesPerLine;
  out.reserve(out.size() + lines * (stamp.size() + 1 + 3 + 1 + kOffsetDigits + 2 + kHexWidth + 2 +
                                    kBytesPerLine + 2));
  for (size_t offset = 0; offset < bytes.size(); offset += kBytesPerLine) {
    std::string_view piece = bytes.substr(offset, kBytesPerLine);
    out += stamp;
    out += ' ';
    out += received ? kIn : kOut;
    out += ' ';
    for (int shift = static_cast<int>(kOffsetDigits - 1) * 4; shift >= 0; shift -= 4)
      out += kHex[(offset >> shift) & 0xF];
    out += "  ";
    size_t hexStart = out.size();
    for (size_t i = 0; i < piece.size(); ++i) {
      // A plain char may be signed, and a byte from 0x80 up would then give a negative index into
      // kHex.
      auto byte = static_cast<unsigned char>(piece[i]);
      if (i != 0) out += ' ';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    // One byte fills 2 of the 47 columns and gets 45 blanks, which keeps the text column in place.
    out.append(kHexWidth - (out.size() - hexStart), ' ');
    out += "  ";
    for (char c : piece) out += (c >= 0x20 && c < 0x7F) ? c : '.';
    out += kLineEnd;
  }
}

void AppendNote(std::string& out, const std::string& stamp, std::string_view text) {
  out += stamp;
  out += ' ';
  out += kNote;
  out += ' ';
  out += EscapeControls(text);
  out += kLineEnd;
}

}  // namespace trace
