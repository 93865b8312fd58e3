#pragma once
// Decimal numbers in text, read as the C library's strtof reads them but in
// time linear in their length. The library's reader (MinGW's, from gdtoa)
// takes time in the square of the digits a numeral has: a million digits take
// a minute. Which float a numeral rounds to depends only on its first few
// hundred significant digits and on whether a later digit is not 0 (a
// midpoint between two floats, or two doubles, has at most 767 significant
// digits), so a numeral longer than DECIMAL_DIGITS_READ characters is read as
// its first DECIMAL_DIGITS_READ significant digits, a last 1 when any digit
// after them is not 0, and its exponent.
//
// Pure logic: no windows.h, so the native fuzz build links it as it is.

#include <cstddef>

const size_t DECIMAL_DIGITS_READ = 800;

// A float as strtof reads it at `text`: blanks, a sign, and a decimal or
// hexadecimal numeral, "inf" or "nan". False when there is none; `end` (when
// given) receives where the numeral ends, or `text`.
bool ReadDecimalFloat(const char *text, float &value, const char **end = nullptr);
