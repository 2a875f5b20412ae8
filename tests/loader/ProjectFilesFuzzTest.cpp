// Truncated and garbled variants of every fixture: each read ends in a result or a clear error,
// never a crash, and never in a project that holds names the controller cannot take.

#include "loader/CRuntime.h"
#include "loader/IniFile.h"
#include "loader/QV2_ProjectFile.h"
#include "loader/QVv3ProjectFile.h"
#include "loader/TableList.h"
#include "loader/Utilities.h"

#include "LoaderTestFiles.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The number of randomly garbled copies made from each fixture, on top of the truncations.
constexpr int kGarbledVariants = 150;

// Every truncation (at most `truncations` of them, spread evenly), then garbled copies with one to
// four bytes replaced by characters that mean something to one of the formats.
std::vector<std::string> Variants(const std::string& fixture, std::size_t truncations, int garbled) {
    static const std::string kBytes = "<>/\"'=[];:,.-+ \t\r\n\0\xFF?!aZ09";
    std::vector<std::string> variants;
    // For example, the table fixture has 33 bytes, and 33 / 1000 is 0, so the step becomes 1 and
    // every length from 0 to 32 is tried.
    const std::size_t step = std::max<std::size_t>(1, fixture.size() / truncations);
    for (std::size_t length = 0; length < fixture.size(); length += step)
        variants.push_back(fixture.substr(0, length));
    // A fixed seed makes the garbled variants the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    for (int i = 0; i < garbled; ++i) {
        std::string variant = fixture;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int j = 0; j < changes; ++j)
            variant[random() % variant.size()] = kBytes[random() % (kBytes.size() + 1) % kBytes.size()];
        variants.push_back(variant);
    }
    return variants;
}

// An empty path means the load was refused, and then no programs may remain. A loaded project may
// hold at most kMaxPrograms programs, each with a name the controller accepts.
void ExpectSoundProject(const CProjectFile& project, const std::string& variant) {
    const bool loaded = !project.GetPath().empty();
    if (!loaded) {
        EXPECT_EQ(project.GetProgramCount(), 0) << variant;
    }
    EXPECT_LE(project.GetProgramCount(), CQV2_ProjectFile::kMaxPrograms) << variant;
    for (int i = 0; i < project.GetProgramCount(); ++i) {
        CProgramData program;
        ASSERT_TRUE(project.GetProgram(i, program));
        EXPECT_TRUE(IsValidProgramName(program.m_strName)) << variant;
    }
}

TEST(ProjectFilesFuzz, XmlProjects) {
    ui::TRecordingUi recording;
    // The guard keeps the recording UI in place for the whole loop, so any UI calls made while
    // reading go to the recorder.
    ui::TUiGuard guard(recording);
    TTestFolder folder;
    const std::string path = folder.Path("f.qvv3prj");
    const std::size_t rootStart = kXmlFixture.find("<Project");
    // rootEnd is the index just after "</Project>", so cuts from inside the opening tag up to the
    // last byte of the closing tag count as inside the root.
    const std::size_t rootEnd = kXmlFixture.find("</Project>") + std::string("</Project>").size();
    for (const std::string& variant : Variants(kXmlFixture, 1000, kGarbledVariants)) {
        folder.Write("f.qvv3prj", variant);
        const CQVv3ProjectFile project(path);
        ExpectSoundProject(project, variant);
        // Cut anywhere inside the root element: an error, not a smaller project.
        if (variant.size() > rootStart && variant.size() < rootEnd &&
            kXmlFixture.compare(0, variant.size(), variant) == 0) {
            EXPECT_EQ(project.GetPath(), "") << variant;
        }
    }
}

TEST(ProjectFilesFuzz, PrjProjects) {
    TTestFolder folder;
    for (const std::string& variant : Variants(kPrjFixture, 1000, kGarbledVariants)) {
        const CQV2_ProjectFile project(folder.Write("f.prj", variant));
        ExpectSoundProject(project, variant);
    }
}

TEST(ProjectFilesFuzz, TableFiles) {
    TTestFolder folder;
    for (const std::string& variant : Variants(kTableFixture, 1000, kGarbledVariants)) {
        CTableList table;
        // ":;" lists the characters that may end the index, and ',' separates the values on a
        // line.
        const bool ok = table.Load(folder.Write("f.tab", variant), ":;", ',');
        // A failed line number of 0 means no line failed, so it must agree with what Load
        // returned.
        EXPECT_EQ(ok, table.GetFailedLine() == 0) << variant;
        // Each entry needs at least one byte of input, so the count can never be larger than the
        // variant's size.
        EXPECT_LE(table.GetCount(), static_cast<int>(variant.size())) << variant;
        if (table.GetCount() > 0) {
            EXPECT_FALSE(table.FormatRange(table.GetStart(), table.GetCount(), ',').empty()) << variant;
        }
    }
}

TEST(ProjectFilesFuzz, IniWritesKeepTheOtherSections) {
    const std::string fixture = "; top\n[A]\nx=1\ny = two\n[Unknown]\nk=v\n; note\n[B]\nz=3\n";
    TTestFolder folder;
    const std::string path = folder.Path("f.ini");
    // The fixture has 51 bytes, so 51 / 20 gives a step of 2 and 26 truncations, followed by 60
    // garbled copies.
    for (const std::string& variant : Variants(fixture, 20, 60)) {
        folder.Write("f.ini", variant);
        CIniFile ini(path.c_str());
        std::vector<std::string> names;
        ini.GetSectionNames(names);
        std::vector<std::vector<std::string>> before(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            ini.ReadSection(names[i].c_str(), before[i], true);

        EXPECT_TRUE(ini.SetString("A", "written", "value"));
        EXPECT_EQ(ini.GetString("A", "written", ""), "value") << variant;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Section A is skipped because the write changed it. Section names are compared
            // ignoring case, as the INI lookups do.
            if (crt::EqualNoCase(names[i], "A")) continue;
            std::vector<std::string> after;
            ini.ReadSection(names[i].c_str(), after, true);
            EXPECT_EQ(after, before[i]) << variant;
        }
    }
}

} // namespace
