#pragma once
// Small stateless helpers of the whole program: waits that keep the user interface alive, unique
// file names, the file-writability test, the user's special folders, the cleaning of number texts
// read from NC and Gerber files, dimension text and the cycle-time text.

#include <string>

// Waits that re-enter the event loop (ui::PumpMessages), so timers, posted requests and clicks
// run inside them. The time comes from the UI service's clock: a test that installs a fixed clock
// must advance it from its pump hook.
void DelayWithHourglass(int Milliseconds); // shows the wait cursor meanwhile
void Delay(int Milliseconds);

// Makes FileName absolute and, while that file exists, numbers it on: board.fnc -> board1.fnc ->
// board2.fnc; board7.fnc -> board8.fnc. The search stops once a number above 565534 was used.
void MakeUniqueFileName(std::string& FileName);
// The number formed by the digits at the end of Name, which are removed from it; 0 and Name
// unchanged when it does not end in a digit. More than 9 digits give TrailingNumberTooLong.
constexpr int TrailingNumberTooLong = 2147483647;
int ExtractTrailingNumber(std::string& Name);
// Whether Path can be written: never on a read-only file system; a missing file can; an existing
// one when it is a regular file with write permission that opens for writing (without truncation).
bool IsFileWritable(const std::string& Path);
// Collapses doubled '/' and, when TrailingSlash is set, ensures one at the end. Path must not be
// empty.
void NormalisePath(std::string& Path, bool TrailingSlash);
// The user's special folders by the index of the shell table: 16 (application data) is the XDG
// configuration folder, 17 and 18 fall back to it, 8 is Documents, 22 Pictures (else 8). Other
// indexes give "".
std::string GetSpecialFolder(int Index);

// Keeps digits and every '-', turns the first '.' or ',' into '.', drops the rest; "" or "-"
// become "0".
std::string FilterFloatText(const std::string& Text);
// Keeps digits, '-' and '+' up to the first '.' or ','; may return "".
std::string FilterIntegerText(const std::string& Text);

// Takes the user's decimal separator (for text shown to the operator) from the system locale;
// called once at start-up.
void LoadSystemFormatSettings();

enum class TUnits { Metric, Inch };
constexpr double MMPerInch = 25.4;

// Dimension text in millimetres, the same as RealToDimText.
std::string DimToText(double Value);
// Text with the point as decimal separator whatever the user's settings; inch values times 25.4.
// The Try form says whether the text was a number; the other gives 0 for bad text.
bool TryTextToDim(const std::string& Text, TUnits Units, double& Value);
double TextToDim(const std::string& Text, TUnits Units);

// "Cycle time: hh:mm:ss " of the time of day elapsed since StartTime (a fraction of a day),
// counting across midnight; "" when StartTime is exactly 0. Without Now, the UI service's clock.
std::string CycleTimeText(double StartTime);
std::string CycleTimeText(double StartTime, double Now);
