#pragma once

#include <string>

#include "exchange/record_format.h"

// The numbers of the records pavokctl writes.  They count up from 1 across
// runs: the next number is kept in pavokctl.ini (section GLOBAL, key
// NextNumber) in the data folder's Config folder, and after 999999999 comes
// 1 again.  Two pavokctl runs at the very same moment may hand out the same
// numbers; the service uses them only to name commands in its log.
class TRecordCounter {
 public:
  explicit TRecordCounter(const std::string& configFolder);

  // Takes `count` numbers and saves the one after them.  Answers the first.
  // A file that cannot be read starts at 1; one that cannot be written is
  // told in `warning` (empty otherwise) and the numbers are used anyway.
  int Take(int count, std::string& warning);

  static constexpr int kLargest = record::kLargestRecordNumber;
  // The number `count` places after `number`, wrapping from kLargest to 1.
  static int After(int number, int count);

 private:
  std::string ConfigFolder;
  std::string FileName;
};
