/*
 * Converts numbers to and from text without the process locale, through from_chars and to_chars
 * with '.' as the point. Parsing trims blanks and tabs, drops one leading '+', then demands that
 * the whole text is consumed. Output uses plain decimals within a range, and fixed-notation output
 * rounds half-up on a 41-digit decimal expansion. The rounding helpers clamp through Saturate
 * instead of casting out-of-range values. FormatSettings hands out one function-local static
 * shared by every caller.
 */
#include "platform/wire/NumText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

TFormatSettings& FormatSettings() {
    static TFormatSettings settings;
    return settings;
}

namespace {

// Blanks and tabs only; a newline or other white space stays and makes the conversion fail.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string_view StripPlus(std::string_view text) {
    // One '+' is dropped because from_chars refuses it; "+-3" keeps its '+' and fails, and a lone
    // "+" stays and fails.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    return text;
}

template <typename T>
T Saturate(double value) {
    // The limits are compared as doubles. The long long maximum becomes 2^63 as a double, so >=
    // catches every value whose cast would overflow.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

} // namespace

bool TryTextToFloat(std::string_view text, double& value) {
    text = StripPlus(Trim(text));
    if (text.empty()) return false;
    double result = 0;
    // from_chars also accepts "inf" and "nan", and reports result_out_of_range for values beyond
    // double such as "1e400".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = result;
    return true;
}

double TextToFloatDef(std::string_view text, double defaultValue) {
    double value = 0;
    return TryTextToFloat(text, value) ? value : defaultValue;
}

bool TryTextToInt(std::string_view text, int& value) {
    text = StripPlus(Trim(text));
    if (text.empty()) return false;
    int result = 0;
    // Base 10 only. "3.5" stops at the point and fails the whole-text check, and a value outside
    // int fails as out of range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = result;
    return true;
}

int TextToIntDef(std::string_view text, int defaultValue) {
    int value = 0;
    return TryTextToInt(text, value) ? value : defaultValue;
}

std::string FloatToText(double value) {
    // -0.0 == 0 is true, so this stores positive zero before printing.
    if (value == 0) value = 0; // no "-0"
    // Plain decimals read best in a file a person edits ("0.0005", not "5e-04"); only where that
    // would run to many zeros does the exponent form take over.
    const double size = std::fabs(value);
    // 0.0005 prints as "0.0005" in fixed form, while 1e-8 falls to general and prints "1e-08".
    // Without a precision, to_chars gives the shortest text that reads back. NaN and infinity fail
    // both range tests and go to general.
    const auto format = (size == 0 || (size >= 1e-7 && size < 1e21)) ? std::chars_format::fixed
                                                                      : std::chars_format::general;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    // A conversion failure gives "0" instead of an empty string.
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string IntToText(long long value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

std::string FloatToFixedSignificant(double value, int significant, int decimals, char separator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    if (decimals < 0) decimals = 0;
    if (significant < 1) significant = 1;

    // The decimal digits of |value| as d0.d1d2... x 10^exponent. 40 digits go well past the 17 a
    // double carries, so half-up at any position we round to sees the exact expansion.
    char buffer[128];
    // The scientific form has one digit before the point and 40 after. For example, 2.5 gives
    // "2.5000…e+00", so exponent is 0 and digits begins "25".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 40);
    if (ec != std::errc()) return "0";
    std::string text(buffer, end);
    const auto ePos = text.find('e');
    int exponent = 0;
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    std::string digits;
    for (size_t i = 0; i < ePos; ++i)
        if (text[i] != '.') digits += text[i];
    if (value == 0) exponent = 0;

    // Digits to keep: the significant-digit limit or the last decimal place, whichever comes first.
    int keep = std::min(significant, exponent + 1 + decimals);
    std::string kept;
    // A negative keep means the value is under a tenth of the last place and rounds to zero with
    // kept empty. A keep of 0 can still round up: 0.006 at 2 decimals becomes "0.01".
    if (keep >= 0) {
        kept = digits.substr(0, static_cast<size_t>(keep));
        const char next = static_cast<size_t>(keep) < digits.size() ? digits[static_cast<size_t>(keep)] : '0';
        if (next >= '5') {
            int i = keep - 1;
            while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
            if (i >= 0) {
                ++kept[static_cast<size_t>(i)];
            } else {
                kept.insert(kept.begin(), '1');
                ++exponent;
            }
        }
    }
    // zero decides the sign, so -0.0004 at 2 decimals prints "0.00" and not "-0.00".
    bool zero = kept.find_first_not_of('0') == std::string::npos;

    // Lay the kept digits out around the point: digit k has the weight 10^(exponent - k).
    std::string integerPart, fraction;
    // Powers run from the highest integer place, at least the units, down to the last decimal;
    // places outside the kept digits print as zeros.
    for (int power = std::max(exponent, 0); power >= -decimals; --power) {
        const int index = exponent - power;
        const char digit =
            (index >= 0 && static_cast<size_t>(index) < kept.size()) ? kept[static_cast<size_t>(index)] : '0';
        (power >= 0 ? integerPart : fraction) += digit;
    }
    std::string result = (value < 0 && !zero) ? "-" : "";
    result += integerPart;
    if (decimals > 0) {
        result += separator;
        result += fraction;
    }
    return result;
}

std::string FloatToFixed(double value, int decimals, char separator) {
    // The limit of 400 is above the 41 digits FloatToFixedSignificant computes, so the rounding
    // place comes from decimals.
    return FloatToFixedSignificant(value, 400, decimals, separator);
}

int RoundToInt(double value) { return Saturate<int>(std::nearbyint(value)); }

long long RoundToInt64(double value) { return Saturate<long long>(std::nearbyint(value)); }

// Truncation drops the fraction toward zero, so -2.7 gives -2.
int TruncToInt(double value) { return Saturate<int>(std::trunc(value)); }
