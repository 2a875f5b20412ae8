/*
 * Tests the loading side of project files. A factory picks the INI or XML reader by extension. The
 * XML reader turns each Item element into a CProgramData record, or refuses the whole project with
 * a UI message or a CLastError code. Folder helpers find program and data files on disk. Tests
 * that check messages install a recording UI through a guard for their scope, so every message can
 * be compared. The last test copies an HPGL file onto a full file system inside a child process.
 */
#include "loader/LastError.h"
#include "loader/ProjectFolder.h"
#include "loader/QV2_ProjectFile.h"
#include "loader/QVv3ProjectFile.h"

#include "LoaderTestFiles.h"
#include "platform/ui/UiService.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A project file whose path stays set whatever its loads give.
class TXmlProbe : public CQVv3ProjectFile {
public:
    // Constructed with an empty path and given the real path afterwards. Load can then be called
    // directly, and its own result and program count checked, apart from the path clearing that a
    // failed construction does.
    explicit TXmlProbe(const std::string& path) : CQVv3ProjectFile("") { m_strPath = path; }
};

// Reads every program by index into a vector sized from GetProgramCount. The result of GetProgram
// is not checked; the tests compare the fields instead.
std::vector<CProgramData> Programs(const CProjectFile& project) {
    std::vector<CProgramData> programs(static_cast<std::size_t>(project.GetProgramCount()));
    for (std::size_t i = 0; i < programs.size(); ++i)
        project.GetProgram(static_cast<int>(i), programs[i]);
    return programs;
}

// Extensions match regardless of case. PRJ gives 1 and qvv3prj gives 2; anything else, an empty
// extension included, gives 0.
TEST(ProjectFileFactory, PicksTheFormatByExtension) {
    EXPECT_EQ(GetProjectFileType(""), 0);
    EXPECT_EQ(GetProjectFileType("PRJ"), 1);
    EXPECT_EQ(GetProjectFileType("qvv3prj"), 2);
    EXPECT_EQ(GetProjectFileType("xml"), 0);

    TTestFolder folder;
    const struct {
        std::string path;
        int kind; // 0 none, 1 INI form, 2 XML form
    } cases[] = {
        {folder.Path("X.QVV3PRJ"), 2}, {folder.Path("X.prj"), 1}, {folder.Path("X.xml"), 0},
        {folder.Path("X"), 0},         {folder.Path("X."), 0},    {"X.prj", 0},
    };
    // Each case checks together that the object exists and what its class is. A bare X.prj with no
    // folder part gets no object even though its extension is known.
    for (const auto& c : cases) {
        const std::unique_ptr<CProjectFile> file = CreateProjectFile(c.path);
        EXPECT_EQ(file != nullptr, c.kind != 0) << c.path;
        EXPECT_EQ(dynamic_cast<CQV2_ProjectFile*>(file.get()) != nullptr, c.kind == 1) << c.path;
        EXPECT_EQ(dynamic_cast<CQVv3ProjectFile*>(file.get()) != nullptr, c.kind == 2) << c.path;
    }

    // The object has loaded its file already.
    const std::string path = folder.Write("P.qvv3prj", kXmlFixture);
    // The factory loads the file while creating the object, so the path and the three programs are
    // there without a Load call.
    const std::unique_ptr<CProjectFile> loaded = CreateProjectFile(path);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetPath(), path);
    EXPECT_EQ(loaded->GetProgramCount(), 3);
}

TEST(QVv3ProjectFile, ReadsTheFixture) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    TTestFolder folder;
    fs::create_directory(folder.Path("vorncode"));
    // The file is written with CRLF line ends, so they must read the same as plain line feeds.
    const std::string path = folder.Write("vorncode/Orlimbrace.qvv3prj", WithCrLf(kXmlFixture));
    const CQVv3ProjectFile project(path);
    EXPECT_EQ(project.GetPath(), path);
    const std::vector<CProgramData> programs = Programs(project);
    ASSERT_EQ(programs.size(), 3u);
    const struct {
        const char* name;
        int type;
        int autorun;
    } expected[] = {{"MAIN", 0, 3}, {"HOMING", 0, 0}, {"AUX", 0, -1}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(programs[i].m_strName, expected[i].name);
        EXPECT_EQ(programs[i].m_nType, expected[i].type) << expected[i].name;
        EXPECT_EQ(programs[i].m_nAutorun, expected[i].autorun) << expected[i].name;
        EXPECT_EQ(programs[i].m_dwCRC, 0u);
        EXPECT_EQ(programs[i].m_nStorage, 0);
    }
    EXPECT_TRUE(recording.Messages().empty());
}

// The record read from a project holding one item with the given attributes.
CProgramData ReadItem(const TTestFolder& folder, const std::string& attributes) {
    // Each call rewrites the same file with one Item named P plus the attributes under test, so
    // the record reflects only those attributes.
    const CQVv3ProjectFile project(folder.Write(
        "one.qvv3prj", "<Project>\n<Items>\n<Item Name=\"P\" " + attributes + "/>\n</Items>\n</Project>\n"));
    CProgramData record;
    EXPECT_TRUE(project.GetProgram(0, record)) << attributes;
    return record;
}

// Attribute names and values match regardless of case. The defaults are type -1, storage 0,
// autorun -1 and CRC 0. An unknown Type or Storage value keeps its default, and a repeated
// attribute takes the later value. A non-numeric autorun becomes 0, not -1. The CRC takes its
// leading digits (12ab gives 12) and stops at 0xFFFFFFFF.
TEST(QVv3ProjectFile, ReadsItemAttributes) {
    TTestFolder folder;
    const struct {
        std::string attributes;
        int type;
        int storage;
        int autorun;
        std::uint32_t crc;
    } cases[] = {
        {"", -1, 0, -1, 0},
        {"TYPE=\"GCODE\"", 2, 0, -1, 0},
        {"Type=\"hmilibrary\"", 14, 0, -1, 0},
        {"Type=\"gcod\"", -1, 0, -1, 0},
        {"Type=\"basic\" type=\"robotBasic\"", 17, 0, -1, 0}, // the last one counts
        {"Storage=\"SDCARDSTORAGE\"", -1, 1, -1, 0},
        {"Storage=\"sdcard\"", -1, 0, -1, 0},
        {"Autorun=\"1\"", -1, 0, 1, 0},
        {"Autorun=\"-2\"", -1, 0, -2, 0},
        {"autorun=\"x\"", -1, 0, 0, 0},
        {"EncryptionCRC=\"4294967295\"", -1, 0, -1, 0xFFFFFFFFu},
        {"EncryptionCRC=\"12ab\"", -1, 0, -1, 12},
        {"ENCRYPTIONCRC=\"4294967296\"", -1, 0, -1, 0xFFFFFFFFu},
        {"Unknown=\"1\"", -1, 0, -1, 0},
    };
    for (const auto& c : cases) {
        const CProgramData record = ReadItem(folder, c.attributes);
        EXPECT_EQ(record.m_strName, "P") << c.attributes;
        EXPECT_EQ(record.m_nType, c.type) << c.attributes;
        EXPECT_EQ(record.m_nStorage, c.storage) << c.attributes;
        EXPECT_EQ(record.m_nAutorun, c.autorun) << c.attributes;
        EXPECT_EQ(record.m_dwCRC, c.crc) << c.attributes;
    }
}

TEST(QVv3ProjectFile, AMalformedProjectIsAnErrorWithNoPrograms) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    TTestFolder folder;
    const std::string path = folder.Path("bad.qvv3prj");
    const std::string where = " while parsing XML file " + path;
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"<Project>\n<Items>\n<Item Name=\"A\"/>\n</items>\n</Project>\n",
         "Mismatching XML tag" + where + "\nLine: 4, Tag: <items>"},
        {"</Project>\n", "Unknown error" + where},
        {"<project>\n<Items>\n<Item Name=\"A\"/>\n</Items>\n</project>\n",
         "XML structure error" + where + "\nLine: 5\""},
        // Cut short: elements still open, or the file ends inside a tag.
        {"<Project>\n<Items>\n<Item Name=\"A\"/>\n", "XML structure error" + where + "\nLine: 3\""},
        {"<Project>\n<Items>\n<Item Name=\"A\"/>\n<Item Name=\"B\"",
         "XML structure error" + where + "\nLine: 4\""},
    };
    for (const auto& c : cases) {
        recording.Clear();
        folder.Write("bad.qvv3prj", c.text);
        CQVv3ProjectFile project(path);
        EXPECT_EQ(project.GetPath(), "") << c.text;
        EXPECT_EQ(project.GetProgramCount(), 0) << c.text;
        EXPECT_EQ(recording.Messages(), std::vector<std::string>{c.message});
        // Load itself refuses the partial list, not only the path change around it.
        TXmlProbe again(path);
        EXPECT_FALSE(again.Load());
        EXPECT_EQ(again.GetProgramCount(), 0);
    }

    // A missing file fails quietly.
    recording.Clear();
    // A missing file also empties the path but shows no message, unlike a malformed one.
    CQVv3ProjectFile missing(folder.Path("none.qvv3prj"));
    EXPECT_EQ(missing.GetPath(), "");
    EXPECT_TRUE(recording.Messages().empty());
}

TEST(QVv3ProjectFile, InvalidProgramNamesRefuseTheProject) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    TTestFolder folder;
    for (const char* name : {"MY PROG", " MAIN", "A23456789012345678901234567890123", "x-y"}) {
        CLastError::Clear();
        CQVv3ProjectFile project(
            folder.Write("p.qvv3prj", std::string("<Project><Items><Item Name=\"OK\"/><Item Name=\"") + name +
                                          "\"/></Items></Project>"));
        // One bad name refuses the whole project, the valid OK item before it included. CLastError
        // then holds code 30 with the bad name as detail; it is cleared first, so each case sees
        // only its own error.
        EXPECT_EQ(project.GetProgramCount(), 0) << name;
        EXPECT_EQ(project.GetPath(), "") << name;
        EXPECT_EQ(CLastError::GetCode(), 30) << name;
        EXPECT_EQ(CLastError::GetDetail(), name);
    }
    // The endings the controller takes for screens and CAM programs pass.
    const CQVv3ProjectFile project(folder.Write(
        "p.qvv3prj", "<Project><Items><Item Name=\"screen.HMI\" Type=\"HMI\"/></Items></Project>"));
    EXPECT_EQ(project.GetProgramCount(), 1);
    EXPECT_TRUE(recording.Messages().empty());
}

TEST(QVv3ProjectFile, ProjectsWithoutItemsAreEmpty) {
    TTestFolder folder;
    // Even a file holding only an XML declaration loads: the path stays set and the count is zero.
    // This tells an empty project from a refused one.
    for (const char* text :
         {"<Project><Items></Items></Project>", "<Project></Project>", "<?xml version=\"1.0\"?>"}) {
        const CQVv3ProjectFile project(folder.Write("e.qvv3prj", text));
        EXPECT_FALSE(project.GetPath().empty()) << text;
        EXPECT_EQ(project.GetProgramCount(), 0) << text;
    }
}

TEST(ProjectFolder, FindsProgramFilesExactlyFirstThenIgnoringCase) {
    TTestFolder folder;
    folder.Write("main.BAS", "a");
    folder.Write("HOMING.bas", "b");
    folder.Write("homing.bas", "c");
    folder.Write("Orlimbrace.QVV3RC", "\x01\x02opaque\x00\xFF");
    fs::create_directory(folder.Path("aux.bas"));

    std::string path;
    // No file is named MAIN.bas exactly, so the search falls back to ignoring case and finds
    // main.BAS.
    EXPECT_TRUE(FindProgramFile(folder.Folder(), "MAIN", 0, true, path));
    EXPECT_EQ(path, folder.Path("main.BAS"));
    EXPECT_TRUE(FindProgramFile(folder.Folder(), "HOMING", 0, false, path));
    EXPECT_EQ(path, folder.Path("HOMING.bas"));
    // Two files match Homing ignoring case. The first in byte order wins, and uppercase sorts
    // before lowercase.
    EXPECT_TRUE(FindProgramFile(folder.Folder(), "Homing", 0, false, path));
    EXPECT_EQ(path, folder.Path("HOMING.bas"));                           // the first in byte order
    EXPECT_FALSE(FindProgramFile(folder.Folder(), "AUX", 0, true, path)); // a folder is no program file
    // On failure the output still holds the name that was looked for.
    EXPECT_EQ(path, folder.Path("AUX.bas"));

    // Only the file's extension becomes qvv3rc; the dot inside the folder name x.y is left alone.
    EXPECT_EQ(GetProjectDataFilePath("/d/x.y/Orlimbrace.qvv3prj"), "/d/x.y/Orlimbrace.qvv3rc");
    EXPECT_TRUE(FindProjectDataFile(folder.Path("Orlimbrace.qvv3prj"), path));
    EXPECT_EQ(path, folder.Path("Orlimbrace.QVV3RC"));
    EXPECT_FALSE(FindProjectDataFile(folder.Path("Other.qvv3prj"), path));
}

TEST(ProjectFolder, NamesProgramFiles) {
    // With type 0, append true adds .bas and append false replaces an existing extension, so A.B
    // becomes A.B.bas or A.bas. A .HMI name with type 11 stays as it is, but with type 0 it still
    // gets .bas.
    const struct {
        const char* name;
        int type;
        bool append;
        const char* file;
    } cases[] = {
        {"MAIN", 0, true, "MAIN.bas"},
        {"MAIN", 0, false, "MAIN.bas"},
        {"A.B", 0, true, "A.B.bas"},
        {"A.B", 0, false, "A.bas"},
        {"screen.HMI", 11, true, "screen.HMI"},
        {"screen.hmi", 0, true, "screen.hmi.bas"},
        {"plot.CAM", 3, false, "plot.CAM"},
        {"DATA", 8, true, "DATA."},
        {"LIB", 12, true, "LIB.BAL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetProgramFileName(c.name, c.type, c.append), c.file) << c.name;
}

// Each command comes out on its own CRLF line ending in a semicolon. A line end of any kind or a
// semicolon ends a command, and empty commands vanish. A last command without an end is written
// without one.
TEST(CopyHpglFile, PutsEveryCommandOnALineOfItsOwn) {
    TTestFolder folder;
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"IN;PU0,0;\n", "IN;\r\nPU0,0;\r\n"},
        {"IN\nPU0,0\n", "IN;\r\nPU0,0;\r\n"},
        {"IN;;\r\n;PU0,0", "IN;\r\nPU0,0"},
        {"IN\rPU", "IN;\r\nPU"},
        {"", ""},
        // The copy starts inside a command: a leading line end or ';' closes that (empty) one.
        {"\nIN;", ";\r\nIN;\r\n"},
        {";IN", ";\r\nIN"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(CopyHpglFile(folder.Write("in.plt", c.in), folder.Path("out.plt")));
        EXPECT_EQ(folder.Read("out.plt"), c.out) << c.in;
    }
    EXPECT_FALSE(CopyHpglFile(folder.Path("missing.plt"), folder.Path("out2.plt")));
    EXPECT_FALSE(fs::exists(folder.Path("out2.plt")));
}

// The child gets its own mount namespace, so it can mount a 64 KiB file system, put the old copy
// on it and fill it. Setup returns an error text, and a child that cannot be set up skips the
// test.
TEST(CopyHpglFile, AFullDiskLeavesTheOldCopy) {
    TTestFolder folder;
    const std::string source = folder.Write("in.plt", std::string(32 * 1024, 'P'));
    const std::string disk = folder.Path("disk");
    fs::create_directory(disk);
    const std::string destination = disk + "/out.plt";
    const std::string old = "IN;\r\nPU0,0;\r\n";
    const auto run = testchild::RunInChild(
        [&] {
            std::string error = testchild::OwnMountNamespace();
            if (error.empty()) error = testchild::MountTinyFileSystem(disk, 64 * 1024);
            if (error.empty()) std::ofstream(destination, std::ios::binary) << old;
            if (error.empty()) error = testchild::FillFileSystem(disk, 8192);
            return error;
        },
        [&]() -> std::string {
            // The 32 KiB copy cannot fit. It must fail, keep the old content and leave no file
            // besides the old copy and the filler.
            if (CopyHpglFile(source, destination)) return "copied onto a full disk";
            if (folder.Read("disk/out.plt") != old) return "the old copy changed";
            for (const auto& entry : fs::directory_iterator(disk))
                if (entry.path().filename() != "out.plt" && entry.path().filename() != "filler")
                    return "left behind: " + entry.path().string();
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

} // namespace
