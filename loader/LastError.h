#pragma once
// The module-wide last-error record: the code of the last failure (0 to 55) and a detail text,
// usually the program, file or command concerned. Every loader operation returns a plain result
// and leaves the reason of a failure here. A fast-load worker writes it from its own thread, so
// the record is locked.

#include <string>

// The codes of the message table, by name.
namespace lasterror {
constexpr int FileDoesNotExist = 1;
constexpr int OpeningFile = 2;
constexpr int WritingFile = 26;
} // namespace lasterror

class CLastError {
public:
    static constexpr int kLastCode = 55;

    static void Clear();
    static void SetError(int nCode, const std::string& strDetail);
    // The detail is the text of the module's string nStringId (empty when there is none).
    static void SetErrorFromResource(int nCode, unsigned nStringId);

    static int GetCode();
    static std::string GetDetail();
    // The code's message, then a blank and the detail in double quotes when there is a detail.
    static std::string GetErrorString();
    // What GetErrorString gives for that code and detail.
    static std::string FormatError(int nCode, const std::string& strDetail);

    // The message of a code; "Unknown error" outside 0..55.
    static const char* GetMessageText(int nCode);
};
