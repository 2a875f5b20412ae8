/*
 * Holds the two lookup tables and answers questions that join them: a program type lists up to
 * four file type ids, and each file type names a comma-separated extension list. Extension lookups
 * split those lists on every call, compare the pieces ignoring case and scan rows in table order,
 * so the first match wins. Loadability and compilability combine a table flag with a controller's
 * answer for the type's command.
 */
#include "loader/ProgramTypes.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/TextFile.h"

#include <filesystem>

// Order matters: the first row of an extension wins ("ieclib" is file type 10, never 22).
const FileTypeEntry g_FileTypes[kFileTypeCount] = {
    {0, "bas", "bas", COPY_PROGRAM_FILE},
    {1, "enc", "", COPY_PROGRAM_FILE},
    {2, "gco", "gco", COPY_PROGRAM_FILE},
    {3, "txt,lst", "txt", COPY_PROGRAM_FILE},
    {18, "hpgl", "", COPY_HPGL_FILE},
    {19, "plt", "", COPY_HPGL_FILE},
    {8, "bin", "bin", COPY_PROGRAM_FILE},
    {9, "mcc", "mcc", COPY_PROGRAM_FILE},
    {4, "iec", "iec", COPY_PROGRAM_FILE},
    {10, "ieclib", "ieclib", COPY_PROGRAM_FILE},
    {22, "ieclib", "iec", COPY_PROGRAM_FILE},
    {11, "HMI", "HMI", COPY_PROGRAM_FILE},
    {12, "BAL", "BAL", COPY_PROGRAM_FILE},
    {13, "ebl", "ebl", COPY_PROGRAM_FILE},
    {14, "hmilib", "hmilib", COPY_PROGRAM_FILE},
    {16, "rob", "rob", COPY_PROGRAM_FILE},
    {17, "rbs", "rbs", COPY_PROGRAM_FILE},
    {0, "", "", COPY_NONE},
    {0, "", "", COPY_NONE},
    {0, "", "", COPY_NONE},
    {0, "", "", COPY_NONE},
    {0, "", "", COPY_NONE},
    {0, "", "", COPY_NONE},
};

// Rows are found by their id field, not by their index, and a row's fileTypes list stops at the
// first -1.
const ProgramTypeEntry g_ProgramTypes[kProgramTypeCount] = {
    {0, {0, -1, -1, -1}, "BASIC", true, true, 0, false},
    {1, {1, -1, -1, -1}, "Encrypted", true, true, 10, false},
    {2, {2, -1, -1, -1}, "GCode", true, false, 12, false},
    {3, {3, 18, -1, -1}, "Text", true, false, 29, false},
    {4, {4, 4, -1, -1}, "IEC project", true, true, 31, true},
    {5, {-1, -1, -1, -1}, "FIFO", false, false, 0, false},
    {6, {-1, -1, -1, -1}, "Temporary file", false, false, 0, false},
    {7, {7, 20, 21, -1}, "Project file", false, false, 0, true},
    {8, {-1, -1, -1, -1}, "Binary file", true, false, 0, true},
    {9, {9, -1, -1, -1}, "MC_CONFIG", true, true, 0, false},
    {10, {10, -1, -1, -1}, "IEC library", true, false, 31, true},
    {11, {11, -1, -1, -1}, "HMI design", true, false, 39, true},
    {12, {12, -1, -1, -1}, "BASIC Library", true, false, 40, false},
    {13, {13, -1, -1, -1}, "Encrypted BASIC Library", true, false, 42, false},
    {14, {14, -1, -1, -1}, "HMI Library", true, false, 43, true},
    {15, {15, -1, -1, -1}, "Unused", true, false, 0, false},
    {16, {16, -1, -1, -1}, "Robot Project", true, false, 44, false},
    {17, {17, -1, -1, -1}, "Robot BASIC Program", true, false, 44, false},
};

namespace {

// Encrypted programs, type 1, need a second command when they are loaded.
constexpr int kEncryptedType = 1;
constexpr int kFastLoadCommand = 9;

const FileTypeEntry* FindFileType(int fileType) {
    // The scan returns the first row with the id, so id 0 finds the bas row and never the empty
    // rows after it.
    if (fileType < 0 || fileType >= kFileTypeCount) return nullptr;
    for (const FileTypeEntry& entry : g_FileTypes)
        if (entry.id == fileType) return &entry;
    return nullptr;
}

// The pieces of an extension list; empty pieces are dropped, nothing is trimmed.
std::vector<std::string> SplitExtensions(const char* list) {
    std::vector<std::string> pieces;
    std::string piece;
    // A list like ",bas,,txt," gives bas and txt, while "a b" stays one piece, blank included.
    for (const char* c = list; *c; ++c) {
        if (*c != ',') {
            piece += *c;
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

bool ListHolds(const char* list, const std::string& extension) {
    for (const std::string& piece : SplitExtensions(list))
        if (crt::EqualNoCase(piece, extension)) return true;
    return false;
}

// The type's flag and, with a controller, the availability of the commands the type needs.
TAvailability TypeUsable(int programType, bool ProgramTypeEntry::*flag, ICommandAvailability* controller,
                         bool loading) {
    const ProgramTypeEntry* entry = GetProgramTypeEntry(programType);
    // A missing type or a cleared flag answers NotAvailable without asking the controller.
    if (!entry || !(entry->*flag)) return TAvailability::NotAvailable;
    if (!controller) return TAvailability::Available;
    const TAvailability command = controller->CommandAvailability(entry->command);
    // Only an Available first answer, and only when loading type 1, leads to a second query;
    // NotAvailable and Unknown are returned as they are. Loading type 1 asks command 10, then
    // command 9, and returns the answer for 9.
    if (command != TAvailability::Available || !(loading && programType == kEncryptedType)) return command;
    return controller->CommandAvailability(kFastLoadCommand);
}

} // namespace

int GetExtensionsOfFileType(int fileType, std::vector<std::string>& out) {
    out.clear();
    // An unknown file type leaves out empty and returns 0.
    if (const FileTypeEntry* entry = FindFileType(fileType)) out = SplitExtensions(entry->extensions);
    return static_cast<int>(out.size());
}

std::string GetFirstExtensionOfFileType(int fileType) {
    std::vector<std::string> extensions;
    return GetExtensionsOfFileType(fileType, extensions) > 0 ? extensions.front() : std::string();
}

std::string GetDefaultExtension(int fileType) {
    const FileTypeEntry* entry = FindFileType(fileType);
    // File type 1 has a row with an empty default, so it gives the same empty result as an unknown
    // type.
    return entry ? entry->defaultExtension : "";
}

// Pieces are never empty, so an empty extension finds no row and gives -1.
int GetFileTypeFromExtension(const std::string& extension) {
    for (const FileTypeEntry& entry : g_FileTypes)
        if (ListHolds(entry.extensions, extension)) return entry.id;
    return -1;
}

const ProgramTypeEntry* GetProgramTypeEntry(int programType) {
    for (const ProgramTypeEntry& entry : g_ProgramTypes)
        if (entry.id == programType) return &entry;
    return nullptr;
}

std::string GetProgramFileExtension(int programType) {
    const ProgramTypeEntry* entry = GetProgramTypeEntry(programType);
    // Only the first listed file type counts: type 3 gives txt, the first piece of "txt,lst", and
    // type 5 lists none and gives an empty string.
    if (!entry || entry->fileTypes[0] == -1) return {};
    return GetFirstExtensionOfFileType(entry->fileTypes[0]);
}

int GetProgramTypeOfFileType(int fileType) {
    // Returns the first program type that lists the file type, so file type 18 gives type 3.
    if (fileType == -1) return -1;
    for (const ProgramTypeEntry& entry : g_ProgramTypes) {
        for (int listed : entry.fileTypes) {
            if (listed == -1) break;
            if (listed == fileType) return entry.id;
        }
    }
    return -1;
}

int GetProgramTypeFromExtension(const std::string& extension) {
    // The first program type that lists a matching file type wins, so bas gives 0.
    if (extension.empty()) return -1;
    for (const ProgramTypeEntry& entry : g_ProgramTypes) {
        for (int fileType : entry.fileTypes) {
            if (fileType == -1) break;
            const FileTypeEntry* file = FindFileType(fileType);
            if (file && ListHolds(file->extensions, extension)) return entry.id;
        }
    }
    return -1;
}

bool IsBinaryProgramType(int programType) {
    const ProgramTypeEntry* entry = GetProgramTypeEntry(programType);
    // An unknown type counts as not binary.
    return entry && entry->binary;
}

TAvailability ProgramTypeCompilability(int programType, ICommandAvailability* controller) {
    return TypeUsable(programType, &ProgramTypeEntry::compilable, controller, false);
}

TAvailability ProgramTypeLoadability(int programType, ICommandAvailability* controller) {
    return TypeUsable(programType, &ProgramTypeEntry::loadable, controller, true);
}

bool IsProgramTypeCompilable(int programType, ICommandAvailability* controller) {
    return ProgramTypeCompilability(programType, controller) == TAvailability::Available;
}

bool IsProgramTypeLoadable(int programType, ICommandAvailability* controller) {
    return ProgramTypeLoadability(programType, controller) == TAvailability::Available;
}

bool CopyProgramFile(const std::string& source, const std::string& destination) {
    // Only a regular file: copying a named pipe would wait for a writer.
    TFileRefusal why;
    // The reason for the refusal is dropped, and only false reaches the caller.
    if (!CheckProgramFile(source, why)) return false;
    std::error_code error;
    // The error_code overload turns a failed copy into false instead of an exception.
    return std::filesystem::copy_file(source, destination, std::filesystem::copy_options::overwrite_existing, error);
}
