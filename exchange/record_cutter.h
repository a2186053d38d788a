#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// How an input file is cut into record texts.  The input file reader and
// pavokctl both cut with this, so that pavokctl shows what the service reads.
//
// A record is a 100-byte header, then as many payload bytes as the header's
// columns 51-60 declare (none when they hold no positive integer), then
// everything up to and including the next LF, which is passed over.  A
// header never holds a line end: where the 100 bytes at which a header should
// start hold an LF, they are no header (the rest of a line that a too short
// declared length left behind, or a blank line).  The bytes before that LF,
// without a CR that ends them, are handed on as a record text of their own
// when there are any, so that whoever decodes it reports it, and cutting goes
// on after the LF.  So one bad record never takes the good one after it.
// See doc/command_records.md.

struct TRecordPiece {
  size_t Offset = 0;   // where the record text starts
  size_t Length = 0;   // header and payload, or a line too short for a header
  size_t Skipped = 0;  // bytes after it passed over before the line end
};

struct TRecordCuts {
  // Why cutting stopped before the end of the data.
  enum class TProblem {
    kNone,
    kShortHeader,   // 1 to 99 bytes left where a header should start
    kShortPayload,  // fewer payload bytes left than the header declares
  };
  std::vector<TRecordPiece> Records;
  TProblem Problem = TProblem::kNone;
  size_t ProblemOffset = 0;   // where the header that could not be cut starts
  long long Declared = 0;     // kShortPayload: the length that header declares
};

// Pure: looks only at `data`.
TRecordCuts CutRecords(std::string_view data);

// The payload length a header declares in columns 51-60, read as the decoder
// reads integers, or -1 when they hold none.
long long DeclaredLength(std::string_view header);
