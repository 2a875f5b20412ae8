#pragma once
// The C runtime conversions and character tests the loader relies on, with the results they give
// in the "C" locale of a 32-bit Windows program. The process locale never enters: inside the
// operator program Qt sets it from the environment, and a comma-decimal locale would otherwise
// change what goes to the controller and what is read back from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crt {

// ASCII classification; bytes above 0x7F are never letters, digits or blanks.
bool IsSpace(char c); // blank, \t, \n, \v, \f, \r
bool IsDigit(char c);
bool IsAlpha(char c);
bool IsAlnum(char c);
char ToUpper(char c);
char ToLower(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool EqualNoCase(std::string_view a, std::string_view b);
// <0, 0, >0 as the ASCII upper-case forms compare, byte by byte.
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// atoi/atol of a 32-bit program: leading blanks, one sign, digits; stops at the first other
// character; 0 when no digit stands there; saturates at the 32-bit range.
std::int32_t Atoi(std::string_view text);
std::int32_t Atol(std::string_view text);

// strtoul with a 32-bit unsigned long: leading blanks, one sign, digits of the base (0 picks 8,
// 10 or 16 by prefix as C does); a value out of range gives 4294967295; a minus sign negates
// modulo 2^32 ("-1" gives 4294967295). *end receives the index after the number, 0 when none.
std::uint32_t Strtoul(std::string_view text, std::size_t* end = nullptr, int base = 10);

// strtod of decimal text (no hexadecimal, infinity or NaN forms): leading blanks, sign, digits
// with an optional '.', an optional exponent; 0.0 and *end = 0 when no number starts the text.
double Strtod(std::string_view text, std::size_t* end = nullptr);
double Atof(std::string_view text);

// The shell's StrToIntA: an optional '-' and digits at the very start (no blanks, no '+'); 0 when
// no digit stands there; wraps like 32-bit integer arithmetic.
std::int32_t StrToIntA(std::string_view text);

// printf-style formatting with the "C" locale's '.' whatever the process locale.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace crt
