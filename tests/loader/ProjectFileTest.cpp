/*
 * Tests the behaviour that every project format inherits from CProjectFile through a subclass
 * whose Load returns programs set by the test and counts its calls. SetPath starts a load, and a
 * failed load empties the object. The lookups then answer by program name ignoring case, or by
 * index. CProgramData's defaults, Copy and Reset are checked on their own first.
 */
#include "loader/ProjectFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A format whose Load counts its calls and gives the programs it was told to.
class TCountingProjectFile : public CProjectFile {
public:
    // Clears the list before adding, so that repeated loads do not pile up programs. It also sets
    // the EPROM flag, so the failure test can show that the base class clears the flag again.
    bool Load() override {
        ++loads;
        m_Programs.DeleteAll();
        m_bRunFromEPROM = true;
        for (const auto& program : programs) m_Programs.AddCopy(&program);
        return succeed;
    }
    bool RunFromEPROM() const { return m_bRunFromEPROM; }

    int loads = 0;
    bool succeed = true;
    std::vector<CProgramData> programs;
};

CProgramData Program(const char* name, int type, int autorun, std::uint32_t crc) {
    CProgramData program;
    program.m_strName = name;
    program.m_nType = type;
    program.m_nAutorun = autorun;
    program.m_dwCRC = crc;
    return program;
}

TEST(ProgramData, StartsUnsetAndResetsAllButTheName) {
    CTList<CProgramData> list;
    // A null source to AddCopy adds a default program: no name, type and autorun -1, CRC 0 and
    // storage 0.
    const CProgramData* fresh = list.AddCopy(nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->m_strName, "");
    EXPECT_EQ(fresh->m_nType, -1);
    EXPECT_EQ(fresh->m_nAutorun, -1);
    EXPECT_EQ(fresh->m_dwCRC, 0u);
    EXPECT_EQ(fresh->m_nStorage, 0);

    CProgramData program = Program("MAIN", 0, 3, 0xBEEF);
    program.m_nColumn2 = 7;
    program.m_nStorage = 1;
    CProgramData copy;
    copy.Copy(program);
    EXPECT_EQ(copy.m_nColumn2, 7);
    EXPECT_EQ(copy.m_dwCRC, 0xBEEFu);
    // Reset clears every field back to its default but keeps the name.
    program.Reset();
    EXPECT_EQ(program.m_strName, "MAIN");
    EXPECT_EQ(program.m_nType, -1);
    EXPECT_EQ(program.m_nAutorun, -1);
    EXPECT_EQ(program.m_dwCRC, 0u);
    EXPECT_EQ(program.m_nColumn2, 0);
    EXPECT_EQ(program.m_nStorage, 0);
}

TEST(ProjectFile, LoadsANewPathOnceAndForgetsAFailedOne) {
    TCountingProjectFile file;
    file.programs = {Program("MAIN", 0, 0, 1)};
    // The dot in "dir.x" must not confuse GetDirectory, which returns everything before the last
    // '/'.
    file.SetPath("/p/dir.x/Orlimbrace.qvv3prj");
    EXPECT_EQ(file.loads, 1);
    EXPECT_EQ(file.GetPath(), "/p/dir.x/Orlimbrace.qvv3prj");
    EXPECT_EQ(file.GetDirectory(), "/p/dir.x");
    EXPECT_EQ(file.GetProgramCount(), 1);
    // Setting the same path again does not reload. The path comparison is case-sensitive, so the
    // upper-case name on the next SetPath loads a second time.
    file.SetPath("/p/dir.x/Orlimbrace.qvv3prj");
    EXPECT_EQ(file.loads, 1);
    // Another letter case names another file here.
    file.SetPath("/p/dir.x/ORLIMBRACE.qvv3prj");
    EXPECT_EQ(file.loads, 2);

    file.succeed = false;
    // After a failed load the path, the programs and the EPROM flag are all cleared, and
    // FileExists reports false.
    file.SetPath("/p/broken.prj");
    EXPECT_EQ(file.loads, 3);
    EXPECT_EQ(file.GetPath(), "");
    EXPECT_EQ(file.GetProgramCount(), 0);
    EXPECT_FALSE(file.RunFromEPROM());
    EXPECT_FALSE(file.FileExists());
}

TEST(ProjectFile, AnswersByProgramNameIgnoringCase) {
    TCountingProjectFile file;
    // Both "MAIN" and "Main" are listed, and a lookup returns the first match. That is why "Main"
    // yields CRC 0x1234 and not 9.
    file.programs = {Program("MAIN", 0, 2, 0x1234), Program("screen.hmi", 11, -1, 7), Program("Main", 3, 5, 9)};
    file.SetPath("/p/a.prj");

    CProgramData found;
    ASSERT_TRUE(file.FindProgram("main", found));
    EXPECT_EQ(found.m_nType, 0);
    int autorun = -77, type = -77;
    std::uint32_t crc = 0;
    EXPECT_TRUE(file.GetProgramAutorun("SCREEN.HMI", autorun));
    EXPECT_EQ(autorun, -1);
    EXPECT_TRUE(file.GetProgramCRC("Main", crc));
    EXPECT_EQ(crc, 0x1234u);
    // On a miss, the lookup returns false and leaves the output value unchanged, so it stays at
    // -77.
    EXPECT_FALSE(file.GetProgramType("OTHER", type));
    EXPECT_EQ(type, -77);
    EXPECT_FALSE(file.FindProgram("", found));

    ASSERT_TRUE(file.GetProgram(2, found));
    EXPECT_EQ(found.m_strName, "Main");
    EXPECT_FALSE(file.GetProgram(3, found));
    EXPECT_FALSE(file.GetProgram(-1, found));

    // The placeholder added here checks that GetPrograms replaces the list's contents instead of
    // adding to them.
    CTList<CProgramData> copies;
    copies.AddCopy(nullptr);
    file.GetPrograms(copies);
    ASSERT_EQ(copies.GetCount(), 3);
    EXPECT_EQ(copies.GetFirst()->m_strName, "MAIN");
    EXPECT_EQ(copies.GetLast()->m_nAutorun, 5);
}

} // namespace
