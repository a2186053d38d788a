#pragma once

// The lines of a channel's byte trace file.  See doc/trace.md for the
// layout, which a program can decode back into the bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace trace {

// Bytes shown per line.
inline constexpr size_t kBytesPerLine = 16;
// The direction column: bytes received from the line, bytes handed to the
// line, and a note.
inline constexpr char kIn[] = "in ";
inline constexpr char kOut[] = "out";
inline constexpr char kNote[] = "---";
// Columns: the time stamp (23), the direction (3), the offset of the line's
// first byte in its piece (8 hex digits), the bytes (kBytesPerLine pairs of
// hex digits, one blank apart, padded with blanks), the bytes as text.
inline constexpr size_t kStampWidth = 23;
inline constexpr size_t kOffsetDigits = 8;
inline constexpr size_t kHexWidth = kBytesPerLine * 3 - 1;
inline constexpr char kLineEnd[] = "\r\n";

// "yyyy/mm/dd hh:nn:ss.zzz", local time.
std::string Stamp(const platform::TDateTime& time);

// Appends the lines of one piece of bytes that crossed the line: `received`
// from the line, else handed to it.  Nothing for no bytes.
void AppendBytes(std::string& out, const std::string& stamp, bool received,
                 std::string_view bytes);
// Appends a note line; control characters of `text` are escaped, so that it
// stays one line.
void AppendNote(std::string& out, const std::string& stamp, std::string_view text);

}  // namespace trace
