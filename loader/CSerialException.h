#pragma once
// The one exception of the loader's own code: a failure of the serial port wrapper. The serial
// link catches it in every operation.

#include <string>

class CSerialException {
public:
    explicit CSerialException(int error) : m_nError(error) {}
    int GetError() const { return m_nError; }
    // The system's text for the error.
    std::string GetErrorMessage() const;

private:
    int m_nError;
};
