#pragma once
// The module-wide last-error record: the code of the last failure (0 to 55) and a detail text,
// usually the program, file or command concerned. Every loader operation returns a plain result
// and leaves the reason of a failure here. A fast-load worker writes it from its own thread, so
// the record is locked.

#include <string>

// The codes of the last-error record, by name, in the order of the message table.
constexpr int ErrNone = 0;
constexpr int ErrFileDoesNotExist = 1;
constexpr int ErrOpeningFile = 2;
constexpr int ErrInvalidIpAddress = 3;
constexpr int ErrInvalidIpPort = 4;
constexpr int ErrInvalidInteger = 5;
constexpr int ErrInvalidCommPort = 6;
constexpr int ErrInvalidCommParameters = 7;
constexpr int ErrCommunications = 8;
constexpr int ErrEcho = 9;
constexpr int ErrInvalidSystemVersion = 10;
constexpr int ErrInvalidControllerType = 11;
constexpr int ErrControllerTypeNotFound = 12;
constexpr int ErrInvalidRange = 13;
constexpr int ErrVersionCheck = 14;
constexpr int ErrControllerLocked = 15;
constexpr int ErrFailedToSetProject = 16;
constexpr int ErrInvalidCommand = 17;
constexpr int ErrDirectoryDoesNotExist = 18;
constexpr int ErrNoFileSpecified = 19;
constexpr int ErrNotInProject = 20;
constexpr int ErrNotOnController = 21;
constexpr int ErrCrcMismatch = 22;
constexpr int ErrInvalidDirectory = 23;
constexpr int ErrCreatingDirectory = 24;
constexpr int ErrInvalidName = 25;
constexpr int ErrWritingFile = 26;
constexpr int ErrReadingCrc = 27;
constexpr int ErrCalculatingCrc = 28;
constexpr int ErrFileNotInProject = 29;
constexpr int ErrInvalidProgramName = 30;
constexpr int ErrHaltingPrograms = 31;
constexpr int ErrReadingDirectory = 32;
constexpr int ErrFailedToCompile = 33;
constexpr int ErrFailedSetParameters = 34;
constexpr int ErrFailedGetParameters = 35;
constexpr int ErrTransmit = 36;
constexpr int ErrInvalidLinkType = 37;
constexpr int ErrInternalPointer = 38;
constexpr int ErrSendingString = 39;
constexpr int ErrSendingCommand = 40;
constexpr int ErrFailedToSelect = 41;
constexpr int ErrNotLoadable = 42;
constexpr int ErrProgramDoesNotExist = 43;
constexpr int ErrProjectFailedToLoad = 44;
constexpr int ErrFailedToLoad = 45;
constexpr int ErrNotCompilable = 46;
constexpr int ErrDeletingProgram = 47;
constexpr int ErrOpeningPort = 48;
constexpr int ErrLocking = 49;
constexpr int ErrUnlocking = 50;
constexpr int ErrNotSlowLoadable = 51;
constexpr int ErrInvalidProjectFileName = 52;
constexpr int ErrCommandNotAvailable = 53;
constexpr int ErrControllerType = 54;
constexpr int ErrLoadAborted = 55;

class CLastError {
public:
    static constexpr int kLastCode = ErrLoadAborted;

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
