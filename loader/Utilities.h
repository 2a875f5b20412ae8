#pragma once
// Text, number and timing helpers that the whole loader shares. Numbers go through the "C"
// locale conversions of CRuntime.h, never through the process locale.

#include <cstdint>
#include <string>

// The text of a table value as the controller reads it: "%0.20f" with trailing zeros cut down
// to one ("2.0", "1.50", "8.1250"); with allowExponent and a value above 1e15, "%24.16e" as it
// stands.
std::string NumberToText(double value, bool allowExponent);

// strtod and base-10 strtoul of a 32-bit program (see CRuntime.h).
double TextToDouble(const std::string& text);
std::uint32_t TextToULong(const std::string& text);

// Optional leading blanks, at most one sign, digits, nothing after them. The empty text, blanks
// only and a lone sign pass. On failure with keepDigits, text becomes what was kept before the
// failing character.
bool IsIntegerText(std::string& text, bool keepDigits);
bool IsIntegerText(const std::string& text);

// The controller's program-name rule: after one final ".hmi" or ".cam" (any case) is removed,
// 1 to 32 letters, digits or '_'.
bool IsValidProgramName(const std::string& name);

// Lets the GUI thread handle its waiting events inside a long wait. The platform does not say
// whether there were any, so the result is always false and callers also sleep.
bool PumpMessages();

// A monotonic time in 100 ns units and the milliseconds between two of them.
std::int64_t GetNow();
std::int64_t GetNow(std::int64_t& copy);
int ElapsedMs(std::int64_t later, std::int64_t earlier);
