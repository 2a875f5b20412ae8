/*
 * Implements the general helpers: waits that keep pumping the UI event loop, file-name numbering
 * and writability tests over std::filesystem and POSIX calls, standard folders from
 * QStandardPaths, filters and conversions of number text, and the cycle-time text. The one setting
 * written is the decimal separator in the shared FormatSettings, which RealToDimText, and so
 * DimToText, reads.
 */
#include "core/Utilities.h"

#include "platform/wire/NumText.h"
#include "core/VectorsNet.h"
#include "platform/ui/UiService.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void Wait(int milliseconds) {
    const std::uint64_t start = ui::Ui().TickCountMs();
    // A negative or zero length still pumps messages once, since the loop tests the clock only
    // after pumping.
    const std::uint64_t length = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
    // A short sleep per pass keeps the wait from holding a processor for its whole length.
    for (;;) {
        ui::PumpMessages();
        // Leaves only once the clock has moved more than length: a wait of 10 ends at 11 ms or
        // later.
        if (ui::Ui().TickCountMs() - start > length) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Only a GUI application has a cursor, and only its GUI thread may change it.
bool HasCursor() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

// The file system that holds Path, or would hold it: the nearest folder that exists.
bool OnReadOnlyFileSystem(const fs::path& path) {
    std::error_code error;
    fs::path probe = fs::absolute(path, error);
    // Climbs towards the root until a path exists; the root's parent is itself, which ends the
    // loop.
    while (!probe.empty() && !fs::exists(probe, error)) {
        const fs::path parent = probe.parent_path();
        if (parent == probe) break;
        probe = parent;
    }
    struct statvfs info {};
    // When no folder can be examined the file system is not counted as read-only; the later checks
    // decide.
    if (probe.empty() || statvfs(probe.c_str(), &info) != 0) return false;
    return (info.f_flag & ST_RDONLY) != 0;
}

} // namespace

void DelayWithHourglass(int Milliseconds) {
    const bool cursor = HasCursor();
    if (cursor) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    Wait(Milliseconds);
    if (cursor) QGuiApplication::restoreOverrideCursor();
}

void Delay(int Milliseconds) { Wait(Milliseconds); }

int ExtractTrailingNumber(std::string& Name) {
    size_t first = Name.size();
    while (first > 0 && IsDigit(Name[first - 1])) --first;
    // Example: "board17" leaves Name "board" and returns 17; a run of ten digits is still removed
    // but gives TrailingNumberTooLong.
    if (first == Name.size()) return 0;
    const std::string digits = Name.substr(first);
    Name.erase(first);
    // A longer run would not fit; it counts as past every number the file-name search uses.
    if (digits.size() > 9) return TrailingNumberTooLong;
    return TextToIntDef(digits, 0);
}

void MakeUniqueFileName(std::string& FileName) {
    std::error_code error;
    fs::path path = fs::absolute(fs::path(FileName), error).lexically_normal();
    if (error) path = fs::path(FileName);
    FileName = path.string();

    constexpr long long lastNumber = 565534;
    long long used = 0;
    while (used <= lastNumber && fs::exists(fs::path(FileName), error)) {
        const size_t slash = FileName.rfind('/');
        const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
        // A dot before the last '/' belongs to a folder, so "/a.b/board" has no extension and the
        // number goes at the end.
        size_t dot = FileName.rfind('.');
        if (dot == std::string::npos || dot < nameStart) dot = FileName.size();
        std::string name = FileName.substr(nameStart, dot - nameStart);
        const int number = ExtractTrailingNumber(name);
        // A trailing number too long to continue ends the search, leaving the existing name.
        if (number == TrailingNumberTooLong) break;
        // Example: "/d/board.fnc" existing gives name "board", number 0, so "/d/board1.fnc"; if
        // that exists too, "board1" yields 1 and "/d/board2.fnc" is tried.
        used = static_cast<long long>(number) + 1;
        FileName = FileName.substr(0, nameStart) + name + IntToText(used) + FileName.substr(dot);
    }
}

bool IsFileWritable(const std::string& Path) {
    const fs::path path(Path);
    if (OnReadOnlyFileSystem(path)) return false;
    struct stat info {};
    // Any other stat failure, such as a folder that cannot be searched, counts as not writable.
    if (stat(Path.c_str(), &info) != 0) return errno == ENOENT; // a missing file can be created
    // Write permission for someone stands in for the read-only attribute (root passes access()).
    if (!S_ISREG(info.st_mode) || (info.st_mode & 0222) == 0 || access(Path.c_str(), W_OK) != 0) return false;
    // Open without truncating or creating: the file may be the parameter file itself.
    const int fd = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void NormalisePath(std::string& Path, bool TrailingSlash) {
    std::string result;
    result.reserve(Path.size() + 1);
    for (char c : Path)
        if (!(c == '/' && !result.empty() && result.back() == '/')) result += c;
    if (TrailingSlash && (result.empty() || result.back() != '/')) result += '/';
    Path = result;
}

std::string GetSpecialFolder(int Index) {
    auto location = [](QStandardPaths::StandardLocation which) {
        return QStandardPaths::writableLocation(which).toStdString();
    };
    switch (Index) {
    case 16:
    case 17:
    case 18: return location(QStandardPaths::GenericConfigLocation);
    case 8: return location(QStandardPaths::DocumentsLocation);
    case 22: {
        const std::string pictures = location(QStandardPaths::PicturesLocation);
        return pictures.empty() ? location(QStandardPaths::DocumentsLocation) : pictures;
    }
    default: return "";
    }
}

std::string FilterFloatText(const std::string& Text) {
    std::string result;
    bool point = false;
    for (char c : Text) {
        if (IsDigit(c) || c == '-') {
            result += c;
        } else if ((c == '.' || c == ',') && !point) {
            result += '.';
            point = true;
        }
    }
    return result.empty() || result == "-" ? "0" : result;
}

std::string FilterIntegerText(const std::string& Text) {
    std::string result;
    for (char c : Text) {
        // The integer part ends at the first separator: "12,7" gives "12".
        if (c == '.' || c == ',') break;
        if (IsDigit(c) || c == '-' || c == '+') result += c;
    }
    return result;
}

void LoadSystemFormatSettings() {
    const QString point = QLocale::system().decimalPoint();
    // A separator outside ASCII cannot stand in 8-bit dimension text; the point stays then.
    FormatSettings().DecimalSeparator = point.size() == 1 && point[0].unicode() < 128 ? point[0].toLatin1() : '.';
}

std::string DimToText(double Value) { return RealToDimText(Value); }

bool TryTextToDim(const std::string& Text, TUnits Units, double& Value) {
    double value = 0;
    if (!TryTextToFloat(Text, value)) return false;
    // On bad text Value is left unchanged; an inch text "2" gives 50.8.
    Value = Units == TUnits::Inch ? value * MMPerInch : value;
    return true;
}

double TextToDim(const std::string& Text, TUnits Units) {
    double value = 0;
    return TryTextToDim(Text, Units, value) ? value : 0;
}

std::string CycleTimeText(double StartTime) {
    if (StartTime == 0) return "";
    return CycleTimeText(StartTime, ui::Ui().TimeOfDay());
}

std::string CycleTimeText(double StartTime, double Now) {
    if (StartTime == 0) return "";
    // A start later than Now means midnight passed: start 0.75 and now 0.25 give 0.5 of a day.
    const double elapsed = StartTime <= Now ? Now - StartTime : Now + (1 - StartTime);
    constexpr long long msPerDay = 86400000;
    // Whole milliseconds first, as a time of day is decoded; then the milliseconds are dropped.
    long long ms = RoundToInt64(elapsed * msPerDay) % msPerDay;
    // The remainder keeps results below a day, so hours fit two digits; the guard keeps it
    // non-negative.
    if (ms < 0) ms += msPerDay;
    const long long seconds = ms / 1000;
    auto two = [](long long v) { return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10); };
    // Example: 0.5 of a day is 43,200,000 ms, 43,200 s, "Cycle time: 12:00:00 ".
    return "Cycle time: " + two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60) + " ";
}
