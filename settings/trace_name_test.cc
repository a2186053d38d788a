/*
 * Compares complete trace file names for a table of channel names.
 */
#include "settings/trace_name.h"

#include <gtest/gtest.h>

namespace {

// "%" is escaped too, so the channel "%2E" becomes "%252E" and stays apart from ".", which becomes
// "%2E". The length 6 keeps the embedded NUL.
TEST(TraceFileName, KeepsSafeCharactersOnly) {
  static const struct {
    std::string channel;
    const char* file;
  } kCases[] = {
      {"LAB", "trace-LAB.txt"},
      {"lab_1-b", "trace-LAB_1-B.txt"},
      {"..", "trace-%2E%2E.txt"},
      {"a/b\\c:d", "trace-A%2FB%5CC%3AD.txt"},
      {"x y\tz", "trace-X%20Y%09Z.txt"},
      {std::string("nul\0\r\n", 6), "trace-NUL%00%0D%0A.txt"},
      {"%41", "trace-%2541.txt"},
      {"\xC3\xA9", "trace-%C3%A9.txt"},
  };
  for (const auto& test : kCases) EXPECT_EQ(TraceFileName(test.channel), test.file) << test.file;
}

}  // namespace
