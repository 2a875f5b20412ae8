#pragma once
// Numbers as they stand in files and protocols (NC programs, Gerber, drill, INI, controller
// commands). Nothing here depends on the process locale: Qt sets it from the environment on
// start-up, and a German locale would otherwise read and write a comma.

#include <cstdint>
#include <string>
#include <string_view>

// The user's number settings: only the decimal separator of text shown to the operator.
struct TFormatSettings {
    char DecimalSeparator = '.';
};
TFormatSettings& FormatSettings();

// Whole-text conversions with '.' as the decimal point. Blanks around the number and a leading
// '+' are accepted; anything else left over makes the conversion fail.
bool TryTextToFloat(std::string_view text, double& value);
double TextToFloatDef(std::string_view text, double defaultValue);
bool TryTextToInt(std::string_view text, int& value);
int TextToIntDef(std::string_view text, int defaultValue);

// Shortest text that reads back to the same double ("2.5", "0.1", "-3", "0.0005"), '.' as the point;
// plain decimals from 1e-7 up to 1e21, the exponent form ("1e-08", "1e+21") beyond.
std::string FloatToText(double value);
std::string IntToText(long long value);

// Fixed notation with `decimals` digits after the point, rounded half-up on the exact decimal
// expansion of the binary value; never "-0.000".
std::string FloatToFixed(double value, int decimals, char separator = '.');

// Fixed notation after rounding to at most `significant` digits (one rounding, half-up, at the
// nearer of the two limits), e.g. 12345.6789 -> "12345.680" with 7 and 3.
std::string FloatToFixedSignificant(double value, int significant, int decimals, char separator = '.');

// Nearest integer, halves to even; saturates at the int range, NaN gives 0.
int RoundToInt(double value);
long long RoundToInt64(double value);
// Toward zero; saturates, NaN gives 0.
int TruncToInt(double value);
