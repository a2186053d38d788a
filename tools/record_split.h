#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Cuts the contents of an input or output file into record texts the way the
// service's input file reader does: a 100-byte header, then as many payload
// bytes as the header's columns 51-60 declare (none when they hold no
// positive integer), then everything up to and including the next LF is
// passed over.

struct TRecordPiece {
  size_t Offset = 0;   // where the header starts in the file
  std::string Text;    // header and payload
  size_t Skipped = 0;  // bytes after the payload passed over before the line end
};

struct TRecordSplit {
  std::vector<TRecordPiece> Records;
  // Why the service reads no further (it logs "File parsing error" then), or
  // empty when the file was read to its end.
  std::string Problem;
};

TRecordSplit SplitRecords(const std::string& data);

// The payload length a header declares in columns 51-60, or -1 when they
// hold no integer.
long long DeclaredLength(const std::string& header);
