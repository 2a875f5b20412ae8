#pragma once
// The program-type table (ids 0 to 17: what a program may be, and whether it is loaded,
// compiled or sent as binary data) and the file-type table (the file extensions of each file
// type), with their lookups. Extensions are given without their point and compared ignoring case.

#include <string>
#include <vector>

// The copy routine a file type names. Nothing in the loader copies program files today.
enum ECopyRoutine { COPY_NONE, COPY_PROGRAM_FILE, COPY_HPGL_FILE };

struct FileTypeEntry {
    int id;
    const char* extensions; // separated by ","
    const char* defaultExtension;
    ECopyRoutine copyRoutine;
};

struct ProgramTypeEntry {
    int id;
    int fileTypes[4]; // -1 ends the list early
    const char* name;
    bool loadable;
    bool compilable;
    int command; // the controller command whose availability the type needs
    bool binary;
};

constexpr int kFileTypeCount = 23;
constexpr int kProgramTypeCount = 18;
extern const FileTypeEntry g_FileTypes[kFileTypeCount];
extern const ProgramTypeEntry g_ProgramTypes[kProgramTypeCount];

// Whether a controller offers a loader feature (a command id). A controller that could not be
// asked (no answer, an error text, a lost link) offers neither yes nor no: Unknown, and the query
// has stored why in the last-error record.
enum class TAvailability { NotAvailable, Available, Unknown };

// What the type lookups ask of a connected controller.
class ICommandAvailability {
public:
    virtual ~ICommandAvailability() = default;
    virtual TAvailability CommandAvailability(int id) = 0;
    // Available for certain; false also when the controller could not be asked.
    bool IsCommandAvailable(int id) { return CommandAvailability(id) == TAvailability::Available; }
};

// The extensions of a file type, in order, into `out` (emptied first); their count.
int GetExtensionsOfFileType(int fileType, std::vector<std::string>& out);
std::string GetFirstExtensionOfFileType(int fileType);
std::string GetDefaultExtension(int fileType);
// The first file type whose list holds the extension; -1 when none does.
int GetFileTypeFromExtension(const std::string& extension);

const ProgramTypeEntry* GetProgramTypeEntry(int programType);
// The first extension of the type's first file type; empty when it has none.
std::string GetProgramFileExtension(int programType);
int GetProgramTypeOfFileType(int fileType);
int GetProgramTypeFromExtension(const std::string& extension);
bool IsBinaryProgramType(int programType);
// Without a controller the table's flag; with one, also the availability of the type's command
// (and of command 9 for encrypted programs when loading).
// Unknown when the controller could not be asked.
TAvailability ProgramTypeCompilability(int programType, ICommandAvailability* controller);
TAvailability ProgramTypeLoadability(int programType, ICommandAvailability* controller);
bool IsProgramTypeCompilable(int programType, ICommandAvailability* controller);
bool IsProgramTypeLoadable(int programType, ICommandAvailability* controller);

// Copies a file over the destination when the source exists.
bool CopyProgramFile(const std::string& source, const std::string& destination);
