/*
 * Parses table files into one contiguous run of values. Load reads the file through ReadTextFile
 * and splits it into lines, and LoadLines feeds each line to ParseLine and records where reading
 * stopped. ParseLine appends to m_Values and m_nCount, which FormatRange later turns back into
 * text. The first parsed line fixes m_nStart, and each later line must begin at GetEnd().
 */
#include "loader/TableList.h"

#include "loader/CRuntime.h"
#include "loader/TextFile.h"
#include "loader/Utilities.h"

#include <cstring>
#include <new>
#include <string_view>

namespace {

bool IsBlankLine(const std::string& line) {
    return TrimText(line).empty();
}

// Decimal digits as a 64-bit number that stops growing at 10^18: far past any table index, and
// far from the 64-bit limit when the count is added.
std::int64_t ReadIndex(std::string_view digits) {
    // Digits are summed as value*10+digit, so "12" gives 1 and then 12. Once the value reaches
    // 10^17, the next digit pins it at 10^18, so a long run of digits cannot overflow.
    constexpr std::int64_t kCeiling = 1'000'000'000'000'000'000;
    std::int64_t value = 0;
    for (const char c : digits)
        value = value >= kCeiling / 10 ? kCeiling : value * 10 + (c - '0');
    return value;
}

} // namespace

bool CTableList::Load(const std::string& path, const char* firstSeparators, char separator, TFileRefusal* why) {
    std::string content;
    if (!ReadTextFile(path, content, why)) return false;
    return LoadLines(SplitTextLines(content), firstSeparators, separator);
}

bool CTableList::LoadLines(const std::vector<std::string>& lines, const char* firstSeparators, char) {
    // Only the failure record is reset here. Start and values from an earlier call stay, so a
    // second call continues the same stretch.
    m_nFailedLine = 0;
    m_bBlankTail = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool parsed = false;
        try {
            parsed = ParseLine(lines[i], firstSeparators ? firstSeparators : "");
        } catch (const std::bad_alloc&) {
            parsed = false;
        }
        if (parsed) continue;
        m_nFailedLine = static_cast<int>(i) + 1;
        // The scan starts at the failing line itself. A blank line fails because it has no index,
        // so good data followed only by blank lines sets the flag, while a failing non-blank line
        // clears it at once.
        m_bBlankTail = true;
        for (std::size_t j = i; j < lines.size() && m_bBlankTail; ++j)
            m_bBlankTail = IsBlankLine(lines[j]);
        return false;
    }
    return true;
}

bool CTableList::ParseLine(const std::string& line, const char* firstSeparators) {
    const std::size_t n = line.size();
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
        while (pos < n && crt::IsSpace(line[pos]))
            ++pos;
    };
    const auto skipDigits = [&] {
        while (pos < n && crt::IsDigit(line[pos]))
            ++pos;
    };

    skipBlanks();
    const std::size_t indexStart = pos;
    skipDigits();
    if (pos == indexStart) return false;
    const std::int64_t index = ReadIndex(std::string_view(line).substr(indexStart, pos - indexStart));
    // Example: after "5: 1.0, 2.0" the start is 5 and the count 2, so the next line must begin
    // with index 7.
    if (m_nCount > 0) {
        if (index != GetEnd()) return false;
    } else {
        m_nStart = index;
    }

    bool first = true;
    while (pos < n) {
        skipBlanks();
        if (pos == n) return first; // blanks after the index alone are no value; after a number they fail
        const char c = line[pos];
        // The '\0' test is needed because strchr also finds the separator string's terminator,
        // which would let a NUL byte pass as a first separator. Values pushed before a failing
        // separator stay counted.
        if (first ? (c == '\0' || std::strchr(firstSeparators, c) == nullptr) : c != ',') return false;
        ++pos;
        skipBlanks();
        const std::size_t numberStart = pos;
        if (pos < n && (line[pos] == '+' || line[pos] == '-')) ++pos;
        const std::size_t digitsStart = pos;
        skipDigits();
        if (pos == digitsStart) {
            pos = numberStart; // no digits: nothing matches, the value reads as 0.0
        } else if (pos + 1 < n && line[pos] == '.' && crt::IsDigit(line[pos + 1])) {
            ++pos;
            skipDigits();
        }
        // Once at most one free slot is left, capacity grows by m_nGrowBy.
        if (m_Values.capacity() <= m_Values.size() + 1)
            m_Values.reserve(m_Values.capacity() + static_cast<std::size_t>(m_nGrowBy));
        m_Values.push_back(crt::Atof(std::string_view(line).substr(numberStart, pos - numberStart)));
        ++m_nCount;
        first = false;
    }
    return true;
}

std::string CTableList::FormatRange(std::int64_t index, int count, char separator) const {
    // Example: start 10 with five values; index 12 with count 10 gives offsets 2 to 4, so three
    // values are joined by the separator.
    const long long offset = index - m_nStart;
    if (count <= 0 || offset < 0 || offset >= m_nCount) return {};
    std::string text;
    for (long long j = offset; j < m_nCount && j < offset + count; ++j) {
        if (j > offset) text += separator;
        text += NumberToText(m_Values[static_cast<std::size_t>(j)], false);
    }
    return text;
}
