#pragma once
// The values of a table file: one contiguous stretch of the controller's TABLE indices. Each line
// of the file holds a table index and the values from that index on:
//     <blanks> index <blanks> (':'|';') number { <blanks> ',' <blanks> number }
// A number is [+-]digits[.digits] (no exponent; an empty one reads as 0.0). The first line sets
// the start index; every later line must continue where the values read so far end. Indices are
// kept as written, in 64 bits: whether the controller can take them is the sender's question.

#include "loader/TextFile.h"

#include <cstdint>
#include <string>
#include <vector>

class CTableList {
public:
    CTableList() = default;
    virtual ~CTableList() = default;

    // Reads the file's lines until the first one that fails; the values before it stay. TRUE when
    // every line parsed (also for an empty file); FALSE also when the file cannot be read.
    // `firstSeparators` are the characters allowed after the index; later values always follow ','.
    // A file that cannot be read (no regular file, larger than a settings file may be) says why in
    // `why` when given.
    bool Load(const std::string& path, const char* firstSeparators, char separator, TFileRefusal* why = nullptr);
    bool LoadLines(const std::vector<std::string>& lines, const char* firstSeparators, char separator);

    std::int64_t GetStart() const { return m_nStart; }
    int GetCount() const { return m_nCount; }
    // The index after the last value.
    std::int64_t GetEnd() const { return m_nStart + m_nCount; }
    // The texts of up to `count` values from table index `index`, joined by `separator`; empty for
    // an index outside the stretch or a count of 0 or less.
    std::string FormatRange(std::int64_t index, int count, char separator) const;

    // The 1-based line at which reading stopped, 0 when every line parsed.
    int GetFailedLine() const { return m_nFailedLine; }
    // Reading stopped at a blank line and only blank lines follow it: nothing of the file was lost.
    bool FailedAtBlankTail() const { return m_bBlankTail; }

protected:
    bool ParseLine(const std::string& line, const char* firstSeparators);

    // Read in 64 bits and held below 10^18, so that start plus count never overflows.
    std::int64_t m_nStart = 0;
    int m_nCount = 0;
    std::vector<double> m_Values;
    double m_dReserved = 0.0;
    int m_nGrowBy = 16;
    int m_nFailedLine = 0;
    bool m_bBlankTail = false;
};
