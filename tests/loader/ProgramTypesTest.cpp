/*
 * Tests the loader's table of program types: the file extension of each type, the type behind an
 * extension, the file-type groups with their extensions and the program type they map to, and
 * which types are binary. It also checks whether a controller can compile or load a type, using
 * two fake controllers that answer a fixed command set or Unknown. A null controller means no
 * controller is asked, so only the table decides. The last test checks that copying a program file
 * replaces the destination.
 */
#include "loader/ProgramTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

TEST(ProgramTypes, GivesTheFileExtensionOfEveryProgramType) {
    // The empty entries are types with no file extension of their own. HMI and BAL keep their
    // upper case, so callers receive them exactly as listed.
    const char* expected[kProgramTypeCount] = {"bas", "enc",    "gco", "txt", "iec",    "",    "",    "",   "",
                                               "mcc", "ieclib", "HMI", "BAL", "ebl", "hmilib", "", "rob", "rbs"};
    for (int type = 0; type < kProgramTypeCount; ++type)
        EXPECT_EQ(GetProgramFileExtension(type), expected[type]) << type;
    EXPECT_EQ(GetProgramFileExtension(-1), "");
    // Both -1 and 18 fall outside the table and give an empty extension rather than failing.
    EXPECT_EQ(GetProgramFileExtension(18), "");
}

TEST(ProgramTypes, RecognisesTheProgramTypeOfAnExtension) {
    // Matching ignores case, and several extensions (txt, lst, hpgl) map to type 3. A list such as
    // "txt,lst" is not split, and a prefix such as "ba" does not match. Some extensions, like plt,
    // are file types but have no program type.
    struct Case {
        const char* extension;
        int type;
    } cases[] = {
        {"bas", 0},   {"BAS", 0},     {"enc", 1},     {"gco", 2},  {"txt", 3},    {"lst", 3},   {"hpgl", 3},
        {"iec", 4},   {"IeC", 4},     {"mcc", 9},     {"ieclib", 10}, {"hmi", 11}, {"HMI", 11}, {"bal", 12},
        {"ebl", 13},  {"hmilib", 14}, {"rob", 16},    {"rbs", 17}, {"", -1},      {"bin", -1},  {"plt", -1},
        {"cam", -1},  {"fnc", -1},    {"txt,lst", -1}, {"ba", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(GetProgramTypeFromExtension(c.extension), c.type) << c.extension;
}

TEST(ProgramTypes, LooksUpFileTypes) {
    // File types are numbered apart from program types. Some have no extension, and the default
    // extension can differ from the first one; for example, file type 22 lists "ieclib" first but
    // defaults to "iec".
    struct Case {
        int fileType;
        const char* first;
        const char* defaultExtension;
    } cases[] = {
        {0, "bas", "bas"}, {1, "enc", ""},   {3, "txt", "txt"},       {18, "hpgl", ""}, {22, "ieclib", "iec"},
        {7, "", ""},       {15, "", ""},     {20, "", ""},            {21, "", ""},     {23, "", ""},
        {-1, "", ""},      {11, "HMI", "HMI"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFirstExtensionOfFileType(c.fileType), c.first) << c.fileType;
        EXPECT_EQ(GetDefaultExtension(c.fileType), c.defaultExtension) << c.fileType;
    }
    std::vector<std::string> extensions{"stale"};
    // The output vector is cleared before it is filled, so "stale" is gone and an unknown file
    // type leaves it empty.
    EXPECT_EQ(GetExtensionsOfFileType(3, extensions), 2);
    EXPECT_EQ(extensions, (std::vector<std::string>{"txt", "lst"}));
    EXPECT_EQ(GetExtensionsOfFileType(7, extensions), 0);
    EXPECT_TRUE(extensions.empty());

    EXPECT_EQ(GetFileTypeFromExtension("ieclib"), 10);
    EXPECT_EQ(GetFileTypeFromExtension("LST"), 3);
    EXPECT_EQ(GetFileTypeFromExtension("plt"), 19);
    EXPECT_EQ(GetFileTypeFromExtension(""), -1);
    EXPECT_EQ(GetFileTypeFromExtension("xyz"), -1);

    // File type 18 (hpgl) belongs to program type 3, and file type 21 belongs to type 7. File
    // types 8 and 22 have no program type.
    EXPECT_EQ(GetProgramTypeOfFileType(18), 3);
    EXPECT_EQ(GetProgramTypeOfFileType(21), 7);
    EXPECT_EQ(GetProgramTypeOfFileType(8), -1);
    EXPECT_EQ(GetProgramTypeOfFileType(22), -1);
    EXPECT_EQ(GetProgramTypeOfFileType(-1), -1);
}

TEST(ProgramTypes, TellsBinaryTypes) {
    const std::set<int> binary{4, 7, 8, 10, 11, 14};
    // The loop runs from -1 to kProgramTypeCount, so both ends out of range must also report
    // false.
    for (int type = -1; type <= kProgramTypeCount; ++type)
        EXPECT_EQ(IsBinaryProgramType(type), binary.count(type) == 1) << type;
    ASSERT_NE(GetProgramTypeEntry(13), nullptr);
    EXPECT_STREQ(GetProgramTypeEntry(13)->name, "Encrypted BASIC Library");
    EXPECT_EQ(GetProgramTypeEntry(18), nullptr);
}

// A controller that offers exactly the listed commands.
class TFakeController : public ICommandAvailability {
public:
    explicit TFakeController(std::set<int> commands) : commands_(std::move(commands)) {}
    // Reports Available only for command ids in the set, and NotAvailable for every other id.
    TAvailability CommandAvailability(int id) override
    {
        return commands_.count(id) == 1 ? TAvailability::Available : TAvailability::NotAvailable;
    }

private:
    std::set<int> commands_;
};

// A controller that could not be asked.
class TUnreachableController : public ICommandAvailability {
public:
    // Gives Unknown for every command, as a controller that cannot be asked would.
    TAvailability CommandAvailability(int) override { return TAvailability::Unknown; }
};

TEST(ProgramTypes, AsksTheControllerForTheCommandsATypeNeeds) {
    // noFastLoad lacks 9, 12 and 29, which all has. This is enough to refuse loading type 1 while
    // still allowing it to be compiled.
    TFakeController noFastLoad({0, 10, 31});
    TFakeController all({0, 9, 10, 12, 29, 31});
    TFakeController none({});
    EXPECT_FALSE(IsProgramTypeLoadable(1, &noFastLoad));
    EXPECT_TRUE(IsProgramTypeLoadable(1, &all));
    EXPECT_TRUE(IsProgramTypeCompilable(1, &noFastLoad));
    // With a null controller, only the type table decides. Type 1 is loadable and type 4 is
    // compilable, but type 5 can never be loaded and type 18 is out of range.
    EXPECT_TRUE(IsProgramTypeLoadable(1, nullptr));
    EXPECT_TRUE(IsProgramTypeCompilable(4, nullptr));
    EXPECT_FALSE(IsProgramTypeCompilable(4, &none));
    EXPECT_TRUE(IsProgramTypeCompilable(4, &all));
    EXPECT_FALSE(IsProgramTypeCompilable(2, &all));
    EXPECT_FALSE(IsProgramTypeLoadable(5, nullptr));
    EXPECT_TRUE(IsProgramTypeLoadable(8, &all));
    EXPECT_FALSE(IsProgramTypeLoadable(2, &none));
    EXPECT_FALSE(IsProgramTypeLoadable(-1, nullptr));
    EXPECT_FALSE(IsProgramTypeCompilable(18, nullptr));

    // Not asked is neither yes nor no; what the table rules out needs no answer.
    TUnreachableController unreachable;
    EXPECT_EQ(ProgramTypeCompilability(4, &unreachable), TAvailability::Unknown);
    EXPECT_EQ(ProgramTypeLoadability(1, &unreachable), TAvailability::Unknown);
    EXPECT_EQ(ProgramTypeLoadability(5, &unreachable), TAvailability::NotAvailable);
    EXPECT_EQ(ProgramTypeLoadability(1, &all), TAvailability::Available);
    // The Is... helpers turn Unknown into false, while the ...ability functions pass Unknown on to
    // the caller.
    EXPECT_FALSE(IsProgramTypeLoadable(0, &unreachable));
}

TEST(ProgramTypes, CopiesAProgramFileOverTheDestination) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test runs that happen at the same time from sharing
    // a folder.
    const fs::path folder = fs::temp_directory_path() / ("ldbase_copy_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "a.bas") << "new";
    std::ofstream(folder / "b.bas") << "old and longer";
    EXPECT_TRUE(CopyProgramFile((folder / "a.bas").string(), (folder / "b.bas").string()));
    // The destination shrinks to the 3 bytes of "new", so the copy replaces the old content
    // instead of writing over only its start.
    EXPECT_EQ(fs::file_size(folder / "b.bas"), 3u);
    EXPECT_FALSE(CopyProgramFile((folder / "missing.bas").string(), (folder / "c.bas").string()));
    // When the source is missing, the copy reports failure and must not leave an empty destination
    // behind.
    EXPECT_FALSE(fs::exists(folder / "c.bas"));
    fs::remove_all(folder);
}

} // namespace
