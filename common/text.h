#pragma once

#include <string>
#include <string_view>

// Helpers for 8-bit texts.  Letter case is folded for ASCII letters only.

// Removes leading and trailing characters with codes 0 to 32.
std::string Trim(std::string_view text);
// The same without a copy: the part of `text` that Trim keeps.
std::string_view TrimView(std::string_view text);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// True when both texts are equal without regard to letter case.
bool SameText(std::string_view a, std::string_view b);
// Case-insensitive three-way comparison (<0, 0, >0).
int CompareText(std::string_view a, std::string_view b);
// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
