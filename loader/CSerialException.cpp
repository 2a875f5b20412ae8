/*
 * Turns the stored error number into the system's strerror text.
 */
#include "loader/CSerialException.h"

#include <cstring>

std::string CSerialException::GetErrorMessage() const
{
    return std::strerror(m_nError);
}
