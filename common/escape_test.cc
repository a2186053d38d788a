/*
 * Checks escaping with fixed pairs and with random texts. ReadBack decodes each result on its own,
 * without help from the code under test, and must give the input again.
 */
#include "common/escape.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Reads an escaped text back as a person would, by the rule in escape.h.
std::string ReadBack(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    // A backslash at the very end stands for itself, since EscapeControls doubles one only when a
    // byte follows.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
    } else if (next == '\\' || next == 'r' || next == 'n' || next == 't') {
      out += next == '\\' ? '\\' : next == 'r' ? '\r' : next == 'n' ? '\n' : '\t';
      ++i;
    } else if (next == 'x' && i + 3 < text.size()) {
      // For \x1b the two digits "1b" are read in base 16 and give 27. Adding 3 here and 1 in the
      // loop passes all four characters.
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      out += '\\';
    }
  }
  return out;
}

TEST(EscapeControls, Cases) {
  // The literal with \x9b is split before "2J", because a hex escape would otherwise take the
  // digit 2 as its own.
  static const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"plain text [CMD#12]", "plain text [CMD#12]"},
      {"out\r\n2024/01/01 00:00:00 [000] START.txt", "out\\r\\n2024/01/01 00:00:00 [000] START.txt"},
      {"a\tb", "a\\tb"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("NUL\0", 4), "NUL\\x00"},
      {"\x7f", "\\x7f"},
      {"C:\\Data\\Interface\\", "C:\\Data\\Interface\\"},
      {"C:\\new\\rx\\x", "C:\\\\new\\\\rx\\\\x"},
      {"\\\\server\\share", "\\\\\\server\\share"},
      {"\\\r", "\\\\\\r"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xc2\x9b" "2J \xc2\xa0", "\\xc2\\x9b2J \xc2\xa0"},
      {"\xc2", "\xc2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.escaped, EscapeControls(c.text)) << c.escaped;
    EXPECT_EQ(c.text, ReadBack(c.escaped)) << c.escaped;
  }
}

TEST(EscapeControls, HasControlCharacter) {
  EXPECT_FALSE(HasControlCharacter("PLC1 C:\\x caf\xc3\xa9"));
  EXPECT_TRUE(HasControlCharacter("PLC\r"));
  // The length 2 keeps the NUL, at which a plain C string would end.
  EXPECT_TRUE(HasControlCharacter(std::string("a\0", 2)));
  EXPECT_TRUE(HasControlCharacter("\xc2\x85"));
}

TEST(EscapeControls, AnyTextReadsBackAndKeepsToPrintableBytes) {
  // The fixed seed gives the same texts on every run.
  std::mt19937 random(7);
  // Bytes that affect one another when side by side: backslash, escape letters, hex digits and
  // both halves of a C1 character.
  const char pieces[] = {'\\', 'r', 'n', 't', 'x', '1', 'b', '\r', '\n', '\x1b', '\0',
                         '\xc2', '\x9b', '\x7f', 'A'};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int n = static_cast<int>(random() % 12); n > 0; --n)
      text += pieces[random() % sizeof pieces];
    std::string escaped = EscapeControls(text);
    ASSERT_EQ(text, ReadBack(escaped)) << escaped;
    ASSERT_FALSE(HasControlCharacter(escaped)) << escaped;
  }
}

}  // namespace
