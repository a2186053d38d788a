#pragma once

#include <string>

// The integer, date and time conversions that records are decoded with.
// Each throws Exception with the conversion's own message text on bad input.

// A signed decimal integer (optional "+" or "-", then digits, nothing else)
// within the 32-bit range.  Otherwise throws "'<text>' is not a valid
// integer value".
int StrToInt(const std::string& text);
// True when `text` is what StrToInt accepts; `value` receives it.
bool TryStrToInt(const std::string& text, int& value);

// Days since 30 December 1899 for a calendar date of the years 1 to 9999.
// Otherwise throws "Invalid argument to date encode".
double EncodeDate(int year, int month, int day);
// The fraction of a day for a time of day.  Otherwise throws "Invalid
// argument to time encode".
double EncodeTime(int hour, int minute, int second, int millisecond);
