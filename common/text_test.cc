/*
 * Pins the limits of trimming, case folding and formatting.
 */
#include "common/text.h"

#include <gtest/gtest.h>

TEST(Text, TrimRemovesCodesUpTo32) {
  // The length 13 takes in the written NUL and the literal's own terminator; both are trimmed.
  std::string text("\x01\t \r\nab c\x1f \0", 13);
  EXPECT_EQ("ab c", Trim(text));
  EXPECT_EQ("", Trim(std::string("\0\0", 2)));
  EXPECT_EQ("\x7f", Trim("\x7f"));
}

TEST(Text, CaseFoldingIsAsciiOnly) {
  EXPECT_TRUE(SameText("Tcp Client", "TCP CLIENT"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ("\xe9X", UpperCase("\xe9x"));
}

TEST(Text, FormatGrowsAsNeeded) {
  EXPECT_EQ("in000042.txt", Format("in%.6d.txt", 42));
  EXPECT_EQ(std::string(500, 'x'), Format("%s", std::string(500, 'x').c_str()));
}
