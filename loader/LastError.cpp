/*
 * Keeps one process-wide error record, a code and a detail text, behind a mutex, and turns codes
 * into messages through a table indexed by code. Setters replace both fields in one locked step,
 * and getters copy them out under the same lock. FormatError and GetMessageText touch no shared
 * state, so GetErrorString can call them while it holds the lock.
 */
#include "loader/LastError.h"

#include "loader/ModuleStrings.h"

#include <mutex>

namespace {

// The texts stand as the controller tools have always shown them, misspellings included.
constexpr const char* kMessages[CLastError::kLastCode + 1] = {
    "NoError",
    "File does not exist",
    "Error opening file",
    "Invalid IP address",
    "Invalid IP port",
    "Invaid integer",
    "Invalid communications port",
    "Invalid communications parameters",
    "Communications error",
    "Communications echo error",
    "Invalid controllersystem version",
    "Invalid controller type",
    "Controller type not found",
    "Invalid ramge",
    "Version check failed",
    "Controller locked",
    "Failed to set project",
    "Invalid command",
    "Directory does not exist",
    "No file specified",
    "Program not in project",
    "Program not on controller",
    "CRC mismatch",
    "Invalid directory",
    "Failed to create directory",
    "Invalid program name",
    "Error wtiting to file",
    "Error reading CRC",
    "Error calculation CRC",
    "File not in project",
    "Invalid program name",
    "Failed to halt programs",
    "Error reading directory",
    "Program failed to compile",
    "Failed to set communications parameters",
    "Failed to get communications parameters",
    "Transmit failure",
    "Invalid connecton type",
    "Internal pointer error",
    "Eror sending string",
    "Error sending command",
    "Failed to select program",
    "Program not loadable",
    "Program does not exist",
    "Project failed to load",
    "Program failed to load",
    "Program not compilable",
    "Error deleting program",
    "Error opening communications port",
    "Error locking controller",
    "Error unlocking controller",
    "Program cannot be slow-loaded",
    "Invalid project file name",
    "Command not available",
    "Failed to get controller type",
    "Load aborted by controller",
};

// Code and detail share one mutex, so a reader never pairs the code of one failure with the detail
// of another.
struct TRecord {
    std::mutex mutex;
    int code = 0;
    std::string detail;
};

// A function-local static is built on its first call, so it already exists even when an error is
// set during another object's static initialization.
TRecord& Record() {
    static TRecord record;
    return record;
}

} // namespace

// Code 0 with an empty detail, so GetErrorString then gives the bare message of code 0.
void CLastError::Clear() { SetError(0, {}); }

void CLastError::SetError(int nCode, const std::string& strDetail) {
    TRecord& record = Record();
    std::lock_guard lock(record.mutex);
    record.code = nCode;
    record.detail = strDetail;
}

void CLastError::SetErrorFromResource(int nCode, unsigned nStringId) { SetError(nCode, LoadModuleString(nStringId)); }

int CLastError::GetCode() {
    TRecord& record = Record();
    std::lock_guard lock(record.mutex);
    return record.code;
}

std::string CLastError::GetDetail() {
    TRecord& record = Record();
    std::lock_guard lock(record.mutex);
    return record.detail;
}

const char* CLastError::GetMessageText(int nCode) {
    // The unsigned cast folds negatives into one range check: -1 becomes 4294967295, which is
    // above 55.
    if (static_cast<unsigned>(nCode) > static_cast<unsigned>(kLastCode)) return "Unknown error";
    return kMessages[nCode];
}

std::string CLastError::FormatError(int nCode, const std::string& strDetail) {
    std::string text = GetMessageText(nCode);
    // Code 19 with detail abc gives the message of 19, a blank, then abc in double quotes; an
    // empty detail adds nothing.
    if (!strDetail.empty()) text += " \"" + strDetail + "\"";
    return text;
}

std::string CLastError::GetErrorString() {
    TRecord& record = Record();
    std::lock_guard lock(record.mutex);
    // FormatError takes no lock, but calling GetCode or GetDetail here would lock the
    // non-recursive mutex a second time.
    return FormatError(record.code, record.detail);
}
