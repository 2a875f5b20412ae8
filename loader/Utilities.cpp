/*
 * Implements the shared helpers: number text through the C-locale functions, checks of integer
 * texts and program names, a message pump, and a monotonic clock in 100 ns ticks.
 */
#include "loader/Utilities.h"

#include "loader/CRuntime.h"
#include "platform/ui/UiService.h"

#include <chrono>

std::string NumberToText(double value, bool allowExponent) {
    if (allowExponent && value > 1e15) return crt::Format("%24.16e", value);
    // Cutting stops when fewer than two zeros end the text, so at least one digit stays after the
    // point. 0.1 prints as "0.10000000000000000555" and keeps all its digits.
    std::string text = crt::Format("%0.20f", value);
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, "00") == 0) text.pop_back();
    return text;
}

double TextToDouble(const std::string& text) { return crt::Strtod(text); }

std::uint32_t TextToULong(const std::string& text) { return crt::Strtoul(text, nullptr, 10); }

bool IsIntegerText(std::string& text, bool keepDigits) {
    std::string kept;
    bool started = false;
    for (const char c : text) {
        bool ok = true;
        if (crt::IsDigit(c)) {
            started = true;
        } else if (c == '-' || c == '+') {
            ok = !started;
            started = true;
        } else if (crt::IsSpace(c)) {
            // Blanks before the first digit or sign are skipped and not kept. "12 " fails at the
            // blank, which leaves "12" when keepDigits is set.
            if (started) ok = false;
            else continue;
        } else {
            ok = false;
        }
        if (!ok) {
            if (keepDigits) text = kept;
            return false;
        }
        kept += c;
    }
    return true;
}

bool IsIntegerText(const std::string& text) {
    std::string copy = text;
    return IsIntegerText(copy, false);
}

bool IsValidProgramName(const std::string& name) {
    if (name.empty()) return false;
    std::string rest = name;
    // Only one ending is removed: "a.hmi.hmi" keeps "a.hmi" and then fails on the point, and
    // ".cam" alone leaves nothing and fails.
    if (rest.size() >= 4) {
        const std::string ending = rest.substr(rest.size() - 4);
        if (crt::EqualNoCase(ending, ".hmi") || crt::EqualNoCase(ending, ".cam")) rest.resize(rest.size() - 4);
    }
    if (rest.empty() || rest.size() > 32) return false;
    for (const char c : rest)
        if (!crt::IsAlnum(c) && c != '_') return false;
    return true;
}

bool PumpMessages() {
    ui::PumpMessages();
    return false;
}

std::int64_t GetNow() {
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t GetNow(std::int64_t& copy) {
    copy = GetNow();
    return copy;
}

// The division truncates, so 25,000 ticks give 2 ms.
int ElapsedMs(std::int64_t later, std::int64_t earlier) { return static_cast<int>((later - earlier) / 10000); }
