#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The record texts of an input or output file, cut as the service's input
// file reader cuts them (exchange/record_cutter.h), with the reason in words
// where it reads no further.

struct TRecordText {
  size_t Offset = 0;   // where the record text starts in the file
  std::string Text;    // header and payload
  size_t Skipped = 0;  // bytes after the payload passed over before the line end
};

struct TRecordSplit {
  std::vector<TRecordText> Records;
  // Why the service reads no further (it logs "File parsing error" then), or
  // empty when the file was read to its end.
  std::string Problem;
};

TRecordSplit SplitRecords(const std::string& data);
