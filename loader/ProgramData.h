#pragma once
// One program, as a project file states it or the controller's directory lists it.

#include <cstdint>
#include <string>

class CProgramData {
public:
    CProgramData() = default;

    // An exact copy, name and all eleven following fields.
    void Copy(const CProgramData& source) { *this = source; }
    // Every field but the name back to its initial value.
    void Reset();

    std::string m_strName;
    std::uint32_t m_dwCRC = 0;
    std::int32_t m_nReserved1 = 0;
    // 0 manual, n > 0 power-up on process n, negative (unset -1) power-up with no process named;
    // -999999 for a directory entry that says "NONE".
    std::int32_t m_nAutorun = -1;
    std::int32_t m_nReserved2 = 0;
    std::int32_t m_nReserved3 = 0;
    std::int32_t m_nReserved4 = 0;
    std::int32_t m_nReserved5 = 0;
    std::int32_t m_nType = -1; // program type id, -1 unknown
    std::int32_t m_nColumn2 = 0;
    std::int32_t m_nColumn3 = 0;
    std::int32_t m_nStorage = 0; // 0 internal storage, 1 SD card
};
