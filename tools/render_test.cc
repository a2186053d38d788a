#include "tools/render.h"

#include <gtest/gtest.h>

#include <string>

TEST(RenderBytes, ShowsEveryByteOnOneLine) {
  static const struct {
    std::string bytes;
    const char* shown;
  } cases[] = {
      {"hello", "hello"},
      {"\x02"
       "abc\x03"
       "Z",
       "<STX>abc<ETX>Z"},
      {"line\r\n", "line<CR><LF>"},
      {std::string("\0\x1f\x7f", 3), "<NUL><US><DEL>"},
      {"\xe9\xff\x80", "<xE9><xFF><x80>"},
      // A "<" of the payload is doubled, so "<CR>" as text stays apart from
      // the byte CR.
      {"<CR>", "<<CR>"},
      {"a<b>c", "a<<b>c"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, RenderBytes(c.bytes)) << c.shown;
}
