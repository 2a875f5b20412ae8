/*
 * Tests CQV2_ProjectFile, which reads a project from an INI-style file with sections for programs,
 * program types, autorun, CRCs and the controller. Constructing the object loads the file at once,
 * and an empty GetPath afterwards means the load was refused. TProbe exposes the protected EPROM
 * flag so the tests can check it. Refusals also leave a code and message in CLastError, and the
 * tests check these.
 */
#include "loader/CRuntime.h"
#include "loader/LastError.h"
#include "loader/QV2_ProjectFile.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the protected run-from-EPROM flag.
class TProbe : public CQV2_ProjectFile {
public:
    using CQV2_ProjectFile::CQV2_ProjectFile;
    bool RunFromEPROM() const { return m_bRunFromEPROM; }
};

TEST(QV2_ProjectFile, ReadsTheFixture) {
    TTestFolder folder;
    // CR LF line ends check that '\r' does not end up in names or values.
    const std::string path = folder.Write("Orlimbrace.prj", WithCrLf(kPrjFixture));
    TProbe project(path);
    EXPECT_EQ(project.GetPath(), path);
    // Program03 is not read because Program02 is missing, so the list stops after two programs.
    ASSERT_EQ(project.GetProgramCount(), 2);
    CProgramData main, homing;
    ASSERT_TRUE(project.GetProgram(0, main));
    ASSERT_TRUE(project.GetProgram(1, homing));
    // Names are stored in upper case. Keys in the type, autorun and CRC sections match ignoring
    // case. Type "12abc" reads as 12, and Run=eprom sets the flag.
    EXPECT_EQ(main.m_strName, "MAIN");
    EXPECT_EQ(main.m_nType, 0);
    EXPECT_EQ(main.m_nAutorun, 3);
    EXPECT_EQ(main.m_dwCRC, 7409u);
    EXPECT_EQ(homing.m_strName, "HOMING");
    EXPECT_EQ(homing.m_nType, 12);
    EXPECT_EQ(homing.m_nAutorun, -1);
    EXPECT_EQ(homing.m_dwCRC, 0u);
    EXPECT_EQ(homing.m_nStorage, 0);
    EXPECT_TRUE(project.RunFromEPROM());
}

// Program keys Program00 to Program<count - 1>, named P0, P1, ...
std::string ProgramKeys(int count) {
    std::string text = "[Programs]\n";
    for (int i = 0; i < count; ++i)
        text += "Program" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=P" + std::to_string(i) + "\n";
    return text;
}

TEST(QV2_ProjectFile, ProgramListsAndTheRunFlag) {
    TTestFolder folder;
    const struct {
        std::string text;
        int programs;
        bool eprom;
    } cases[] = {
        {ProgramKeys(32), 32, false},
        {ProgramKeys(32) + "Program33=GAP\n", 32, false}, // the list ends before the missing Program32
        {ProgramKeys(2) + "Program32=STRAY\n", 2, false},  // a key past the end of the list is no 33rd program
        {"[Programs]\nProgram1=main\n[Controller]\nRun=EPROM\n", 0, true}, // the index has two digits
        {"[Other]\nx=1\n[Controller]\nRun=Flash\n", 0, false},
        {"[Programs]\nProgram00=\nProgram01=main\n", 0, false}, // the list ends at the first empty value
        {"", 0, false},
    };
    // Each of these cases still counts as a loaded project, even with no programs or an empty
    // file.
    for (const auto& c : cases) {
        TProbe project(folder.Write("p.prj", c.text));
        EXPECT_FALSE(project.GetPath().empty()) << c.text;
        EXPECT_EQ(project.GetProgramCount(), c.programs) << c.text;
        EXPECT_EQ(project.RunFromEPROM(), c.eprom) << c.text;
    }
}

TEST(QV2_ProjectFile, MissingFileAndInvalidNamesLeaveNoProject) {
    TTestFolder folder;
    // A file that does not exist leaves no path and no programs.
    CQV2_ProjectFile missing(folder.Path("none.prj"));
    EXPECT_EQ(missing.GetPath(), "");
    EXPECT_EQ(missing.GetProgramCount(), 0);

    // The bad names are one with a space, one with 33 characters and one with a dot. Each makes
    // the whole load fail with code 30, and the message quotes the name in upper case, even though
    // "ok" came first and was valid.
    for (const char* name : {"my prog", "A23456789012345678901234567890123", "main.bas"}) {
        CLastError::Clear();
        CQV2_ProjectFile project(
            folder.Write("bad.prj", std::string("[Programs]\nProgram00=ok\nProgram01=") + name + "\n"));
        EXPECT_EQ(project.GetPath(), "") << name;
        EXPECT_EQ(project.GetProgramCount(), 0) << name;
        EXPECT_EQ(CLastError::GetCode(), 30) << name;
        EXPECT_EQ(CLastError::GetErrorString(), "Invalid program name \"" + crt::UpperCase(name) + "\"");
    }
}

TEST(QV2_ProjectFile, MoreProgramsThanAProjectCanSendLeaveNoProject) {
    TTestFolder folder;
    // Keys may go on far past the 32 a project can hold; the refusal must not read them all.
    for (const int count : {33, 3000}) {
        CLastError::Clear();
        const std::string path = folder.Write("many.prj", ProgramKeys(count));
        CQV2_ProjectFile project(path);
        EXPECT_EQ(project.GetPath(), "") << count;
        EXPECT_EQ(project.GetProgramCount(), 0) << count;
        // Load error 16 is the refusal for too many programs. CLastError's detail holds the path
        // and the reason inside one pair of quotes.
        EXPECT_EQ(project.GetLoadError(), 16) << count;
        EXPECT_EQ(CLastError::GetErrorString(), "Failed to set project \"" + path + ": more than 32 programs\"");
    }
}

} // namespace
