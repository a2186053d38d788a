/*
 * Turns decimal text into integers, and dates and times into day numbers. StrToInt relies on
 * TryStrToInt and throws where that answers false. EncodeDate gives whole days and EncodeTime a
 * fraction below one, so their sum is one moment; both throw on values out of range.
 */
#include "exchange/conversion.h"

#include <cstdint>

#include "common/exception.h"
#include "exchange/messages.h"

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January of the year 1 to the given date (proleptic Gregorian).
int64_t DaysFromYearOne(int year, int month, int day) {
  int64_t y = year - 1;
  // Year 5 has four years before it: 4 * 365 + 1 = 1461 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

}  // namespace

bool TryStrToInt(const std::string& text, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Tested at each digit, so a long text cannot overflow the sum. 2147483648 itself passes here
    // because its negative is a valid int; the positive one is refused below.
    if (magnitude > INT64_C(2147483648)) return false;
  }
  int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX) return false;
  value = static_cast<int>(result);
  return true;
}

int StrToInt(const std::string& text) {
  int value = 0;
  if (!TryStrToInt(text, value)) {
    // Built by hand rather than with printf so that any byte of the text,
    // NUL included, appears in the message.
    std::string message = kNotAnInteger;
    message.replace(message.find("%s"), 2, text);
    throw Exception(message);
  }
  return value;
}

double EncodeDate(int year, int month, int day) {
  // The month is tested before DaysInMonth uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    throw Exception(kInvalidDate);
  // This makes 30 December 1899 day 0 and 1 January 1900 day 2.
  static const int64_t kEpoch = DaysFromYearOne(1899, 12, 30);
  return static_cast<double>(DaysFromYearOne(year, month, day) - kEpoch);
}

double EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    throw Exception(kInvalidTime);
  // Noon is 43200000 / 86400000 = 0.5.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
}
