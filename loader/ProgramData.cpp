/*
 * Reset moves the name aside, reassigns a default object, then restores the name.
 */
#include "loader/ProgramData.h"

#include <utility>

void CProgramData::Reset() {
    std::string name = std::move(m_strName);
    *this = CProgramData();
    m_strName = std::move(name);
}
