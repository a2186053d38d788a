#pragma once

#include <cstddef>

// Columns of the command record header, shared by the decoder, the encoder
// and the input file reader.  See doc/command_records.md for the whole
// format.  Positions here count from 0 (column 1 is position 0).

namespace record {

inline constexpr size_t kHeaderSize = 100;
inline constexpr size_t kColumnWidth = 10;

inline constexpr size_t kNumberColumn = 0;     // columns 1-10
inline constexpr size_t kDateColumn = 10;      // columns 11-20
inline constexpr size_t kTimeColumn = 20;      // columns 21-30
inline constexpr size_t kChannelColumn = 30;   // columns 31-40
inline constexpr size_t kActionColumn = 40;    // columns 41-50
inline constexpr size_t kLengthColumn = 50;    // columns 51-60
inline constexpr size_t kShortLengthWidth = 3;  // columns 51-53
inline constexpr size_t kOptionsColumn = 60;   // columns 61-70
inline constexpr size_t kPayloadColumn = 100;  // column 101 on

// Dates and times are 8 characters: three 2-character groups at these
// positions; the characters between them may be anything.
inline constexpr size_t kStampLength = 8;
inline constexpr size_t kStampGroups[3] = {0, 3, 6};

inline constexpr char kOptionSeparator[] = "/";
inline constexpr char kParamSeparator[] = "|";
inline constexpr char kValueSeparator[] = "=";

inline constexpr int kYearBase = 2000;

// The largest output file number (in%.6d.txt) and the largest record number
// (nine digits in the number column); both come round to 1 after it.
inline constexpr int kLargestFileNumber = 999999;
inline constexpr int kLargestRecordNumber = 999999999;

}  // namespace record
