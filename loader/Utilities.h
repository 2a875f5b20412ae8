#pragma once
// Text, number and timing helpers that the whole loader shares. Numbers go through the "C"
// locale conversions of CRuntime.h, never through the process locale.

#include <chrono>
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

// Takes a deferred lock of a timed mutex within `wait`; false when it could not be had. The wait
// runs in short slices against a monotonic deadline, each a timed lock on the system clock: a
// clock change cannot stretch the wait, and thread checkers follow that timed lock (the one on the
// steady clock escapes them, and they then report false unlocks of the mutex).
template <class TLock>
bool LockWithin(TLock& lock, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(10)))
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    return true;
}

// Lets the GUI thread handle its waiting events inside a long wait. The platform does not say
// whether there were any, so the result is always false and callers also sleep.
bool PumpMessages();

// A monotonic time in 100 ns units and the milliseconds between two of them.
std::int64_t GetNow();
std::int64_t GetNow(std::int64_t& copy);
int ElapsedMs(std::int64_t later, std::int64_t earlier);
