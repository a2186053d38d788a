/*
 * Pins the conversions down with tables of inputs and expected results. Accepted input is compared
 * by value; rejected input goes through MessageOf, which turns the thrown Exception into its text,
 * so the exact wording is part of what is tested.
 */
#include "exchange/conversion.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/exception.h"

namespace {

// An empty result means nothing was thrown, which matches no expected message; an exception of
// another type passes through and fails the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

TEST(Conversion, Integers) {
  static const struct {
    const char* text;
    bool ok;
    // Compared only in rows where `ok` is true.
    int value;
  } cases[] = {{"0", true, 0},           {"007", true, 7},
               {"-12", true, -12},       {"+5", true, 5},
               {"2147483647", true, 2147483647},
               {"-2147483648", true, -2147483647 - 1},
               {"2147483648", false, 0}, {"99999999999999999999", false, 0},
               {"", false, 0},           {"-", false, 0},
               {"1 2", false, 0},        {" 1", false, 0},
               {"0x1A", false, 0},       {"$1A", false, 0},
               {"1.0", false, 0},        {"ab", false, 0}};
  for (const auto& c : cases) {
    // No row expects -99, so a success that left `value` unset would show.
    int value = -99;
    EXPECT_EQ(c.ok, TryStrToInt(c.text, value)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.value, value) << c.text;
      EXPECT_EQ(c.value, StrToInt(c.text)) << c.text;
    } else {
      EXPECT_EQ(std::string("'") + c.text + "' is not a valid integer value",
                MessageOf([&] { StrToInt(c.text); }));
    }
  }
  // Any byte of the offending text shows in the message.
  EXPECT_EQ(std::string("'a\0b' is not a valid integer value", 34),
            MessageOf([] { StrToInt(std::string("a\0b", 3)); }));
}

TEST(Conversion, Dates) {
  static const struct {
    int year, month, day;
    bool valid;
    // 1 March 1900 is 61: 1 January is day 2, January adds 31 and February 28, as 1900 is no leap
    // year.
    double days;
  } cases[] = {{1899, 12, 30, true, 0},       {1900, 3, 1, true, 61},
               {2005, 2, 1, true, 38384},     {2000, 2, 29, true, 36585},
               {9999, 12, 31, true, 2958465}, {1, 1, 1, true, -693593},
               {2005, 2, 29, false, 0},       {1900, 2, 29, false, 0},
               {2005, 2, 31, false, 0},       {2005, 4, 31, false, 0},
               {2005, 13, 1, false, 0},       {2005, 0, 1, false, 0},
               {2005, 1, 0, false, 0},        {0, 1, 1, false, 0},
               {10000, 1, 1, false, 0}};
  for (const auto& c : cases) {
    if (c.valid) {
      // Exact comparison works because a double holds whole days of this size exactly.
      EXPECT_EQ(c.days, EncodeDate(c.year, c.month, c.day)) << c.year << "-" << c.month;
    } else {
      EXPECT_EQ("Invalid argument to date encode",
                MessageOf([&] { EncodeDate(c.year, c.month, c.day); }))
          << c.year << "-" << c.month << "-" << c.day;
    }
  }
}

TEST(Conversion, Times) {
  EXPECT_EQ(0.0, EncodeTime(0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(0.5, EncodeTime(12, 0, 0, 0));
  // 86399 seconds of 86400, the last whole second of a day.
  EXPECT_DOUBLE_EQ((23 * 3600 + 59 * 60 + 59) / 86400.0, EncodeTime(23, 59, 59, 0));
  // Each row puts a single field just outside its range.
  const int bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                        {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1000}};
  for (const auto& t : bad)
    EXPECT_EQ("Invalid argument to time encode",
              MessageOf([&] { EncodeTime(t[0], t[1], t[2], t[3]); }))
        << t[0] << ":" << t[1] << ":" << t[2];
}

}  // namespace
