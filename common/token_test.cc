/*
 * Pins the edges of the field splitter: empty fields, indexes below 1 or past the end, and an
 * empty set of separators.
 */
#include "common/token.h"

#include <gtest/gtest.h>

TEST(GetToken, Fields) {
  // In the last case both characters separate, so "x=1|y=2" has the fields x, 1, y and 2.
  static const struct {
    const char* source;
    int index;
    const char* separators;
    const char* token;
    bool result;
  } cases[] = {
      {"a|b|c", 2, "|", "b", false},
      {"a|b|c", 4, "|", "", true},
      {"a|b|c", 3, "|", "c", false},
      {"a||c", 2, "|", "", false},
      {"a|", 2, "|", "", false},
      {"a|", 3, "|", "", true},
      {"", 1, "|", "", false},
      {"", 2, "|", "", true},
      {"|a", 1, "|", "", false},
      {"a|b", 0, "|", "", false},
      {"a|b", -1, "|", "", false},
      {"a|b", 1, "", "", false},
      {" port = 4001 ", 1, "=", " port ", false},
      {"x=1|y=2", 2, "|=", "1", false},
  };
  for (const auto& c : cases) {
    // Starts filled, to show that the old content is cleared even when no field is found.
    std::string token = "junk";
    EXPECT_EQ(c.result, GetToken(c.source, token, c.index, c.separators))
        << c.source << " #" << c.index;
    EXPECT_EQ(c.token, token) << c.source << " #" << c.index;
    EXPECT_EQ(c.token, Token(c.source, c.index, c.separators));
  }
}

TEST(GetToken, KeepsAnyByte) {
  // The length 7 is given because a plain C string would end at the NUL.
  std::string source("a\0b|c\r\n", 7);
  std::string token;
  EXPECT_FALSE(GetToken(source, token, 1, "|"));
  EXPECT_EQ(std::string("a\0b", 3), token);
  EXPECT_FALSE(GetToken(source, token, 2, "|"));
  EXPECT_EQ("c\r\n", token);
}
