/*
 * Converts text and formats numbers without depending on the process locale. Character tests and
 * case folding compare ASCII ranges directly, and the integer parsers scan digits by hand, either
 * saturating or wrapping. Only Strtod and Format call the C library, and both are pinned to one
 * shared "C" locale object that is created on first use. SkipBlanks serves every parser except
 * StrToIntA, which accepts no leading blanks, and Atol and Atoi share ReadDecimal.
 */
#include "loader/CRuntime.h"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace crt {

namespace {

// Built once by the thread-safe static initialisation and never freed, so every caller in every
// thread gets the same locale object.
locale_t ClassicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the "C" locale for one conversion.
class TClassicScope {
public:
    // uselocale changes only the calling thread, so other threads keep their locale while one
    // conversion runs. The destructor puts back exactly the locale that was active before.
    TClassicScope() : previous_(uselocale(ClassicLocale())) {}
    ~TClassicScope() { uselocale(previous_); }
    TClassicScope(const TClassicScope&) = delete;
    TClassicScope& operator=(const TClassicScope&) = delete;

private:
    locale_t previous_;
};

// Returns 99 for any character that is not a letter or digit. Because 99 exceeds every allowed
// base (at most 36), the test DigitValue(c) < base rejects such characters in any base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

std::size_t SkipBlanks(std::string_view text, std::size_t i = 0) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

// Leading blanks, sign and decimal digits; the magnitude saturates at `limit`.
struct TDecimal {
    bool negative = false;
    bool digits = false;
    std::uint64_t magnitude = 0;
};

// No digits gives digits == false and magnitude 0. The sign is consumed even when no digit follows
// it.
TDecimal ReadDecimal(std::string_view text, std::uint64_t limit) {
    TDecimal result;
    std::size_t i = SkipBlanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) result.negative = text[i++] == '-';
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        result.digits = true;
        // Clamping at every step keeps the running value near the limit, so magnitude * 10 cannot
        // overflow 64 bits.
        result.magnitude = std::min<std::uint64_t>(result.magnitude * 10 + (text[i] - '0'), limit);
    }
    return result;
}

} // namespace

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToUpper(c);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = ToLower(c);
    return result;
}

// Bytes are compared as unsigned, so bytes above 0x7F sort after all ASCII. When one string is a
// prefix of the other, the shorter one sorts first: "ab" is less than "ABC".
int CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(ToUpper(a[i]));
        const auto cb = static_cast<unsigned char>(ToUpper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::int32_t Atol(std::string_view text) {
    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int32_t>::max();
    // The limit is one above INT32_MAX so that a negative number can reach INT32_MIN. For
    // "-3000000000" the magnitude saturates at 2147483648 and the result is -2147483648, while
    // "3000000000" is clamped on the next lines to 2147483647.
    const TDecimal d = ReadDecimal(text, maxPositive + 1);
    if (d.negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(d.magnitude));
    return static_cast<std::int32_t>(std::min(d.magnitude, maxPositive));
}

std::int32_t Atoi(std::string_view text) { return Atol(text); }

std::uint32_t Strtoul(std::string_view text, std::size_t* end, int base) {
    constexpr std::uint64_t maxValue = std::numeric_limits<std::uint32_t>::max();
    if (end) *end = 0;
    // Base 1, negative bases and bases above 36 give 0, and *end stays 0.
    if (base < 0 || base == 1 || base > 36) return 0;
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // "0x" counts as a prefix only when a hex digit follows it. "0xz" with base 0 therefore picks
    // base 8, reads just the "0", and sets *end to the index after that zero.
    const bool hexPrefix = i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                           i + 2 < text.size() && DigitValue(text[i + 2]) < 16;
    if (base == 0) base = hexPrefix ? 16 : (i < text.size() && text[i] == '0') ? 8 : 10;
    if (base == 16 && hexPrefix) i += 2;
    std::uint64_t value = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < text.size() && DigitValue(text[i]) < base; ++i) {
        digits = true;
        value = value * base + DigitValue(text[i]);
        // The value is clamped as soon as it passes 2^32-1. This keeps value * base within 64
        // bits, and an overflowing number still consumes all of its digits.
        if (value > maxValue) {
            overflow = true;
            value = maxValue;
        }
    }
    if (!digits) return 0;
    if (end) *end = i;
    if (overflow) return static_cast<std::uint32_t>(maxValue);
    // A minus sign negates modulo 2^32: "-5" gives 4294967291. An overflowed value ignores the
    // sign.
    return negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(value))
                    : static_cast<std::uint32_t>(value);
}

double Strtod(std::string_view text, std::size_t* end) {
    if (end) *end = 0;
    // The extent of the number is scanned here first; strtod_l then parses only that copied slice.
    // Example: "  -2.5e3x" spans indices 2 to 8, sets *end to 8 and gives -2500.
    const std::size_t start = SkipBlanks(text);
    std::size_t i = start;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t mantissaDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) ++mantissaDigits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && IsDigit(text[i]); ++i) ++mantissaDigits;
    }
    // A lone sign or "." has no digit, so it gives 0.0 with *end left at 0. ".5" and "5." both
    // count as numbers.
    if (mantissaDigits == 0) return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        // The exponent is taken only if a digit follows it. For "1e+" the scan stops after the
        // "1", so *end is 1 and the result is 1.0.
        if (j < text.size() && IsDigit(text[j])) {
            while (j < text.size() && IsDigit(text[j])) ++j;
            i = j;
        }
    }
    // The matched text is plain decimal, so strtod_l reads exactly it, with overflow to HUGE_VAL.
    const std::string number(text.substr(start, i - start));
    if (end) *end = i;
    return strtod_l(number.c_str(), nullptr, ClassicLocale());
}

double Atof(std::string_view text) { return Strtod(text); }

std::int32_t StrToIntA(std::string_view text) {
    std::size_t i = 0;
    // Only a '-' in the very first byte counts; a leading blank or '+' makes the result 0.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    std::uint32_t value = 0;
    // Overflow wraps in unsigned arithmetic, so the cast back gives the 32-bit two's-complement
    // result; "-5" becomes 4294967291 and then -5.
    for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

std::string Format(const char* format, ...) {
    // Holds the "C" locale for both vsnprintf passes, so a %f always prints '.' as its decimal
    // point.
    TClassicScope classic;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The sizing pass consumes its va_list, so it runs on a copy and the real pass gets the
    // untouched args.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        // The extra byte holds vsnprintf's terminating NUL and is trimmed afterwards. A length of
        // 0 or a negative error length returns an empty string.
        result.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return result;
}

} // namespace crt
