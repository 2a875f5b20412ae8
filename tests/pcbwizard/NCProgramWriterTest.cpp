// The NC program writer: the worked example as a golden file, the output switches, defaults,
// ghost holes, the solder side, number text, refused settings and saving.

#include "WizardModelSupport.h"
#include "core/MoveBlocks.h"
#include "core/ParserQuick.h"
#include "platform/wire/NumText.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

using namespace wiztest;

namespace {

// A component-side board of 100 x 80 x 1.6 with one three-node cutter-path loop and one 0.8 mm
// group of one hole at (10, 20), as a host that fixed the spindle speed and the retract height
// leaves it.
struct TExample {
    TGWizModel model;
    TNCProgramWriter writer{model};

    TExample() {
        TGWizSettings& s = model.Settings;
        s.BilletX = 100;
        s.BilletY = 80;
        s.BilletZ = 1.6;
        s.Vantorelle = true;
        s.OutputDrilling = true;
        s.SetRetractFromHost(3);
        model.ToolPath.SetContours({{{10, 10, 0}, {20, 10, 0}, {15, 18, 0}}});
        model.AddDrillToGroup(10, 20, 0.8);
        model.GerberFile = "/boards/example.gbr";
        model.ComponentSideButtClick();
        model.BuildSpeedFeedList();
        writer.DateTimeText = [](std::string& date, std::string& time) {
            date = "2026-01-02";
            time = "03:04:05";
        };
    }
    std::vector<std::string> Write() {
        EXPECT_TRUE(writer.CreateCNCProgram("")) << writer.ErrorText;
        return writer.CNCStrings;
    }
};

std::vector<std::string> SplitCrLf(const std::string& text, bool& allCrLf) {
    std::vector<std::string> lines;
    allCrLf = true;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.empty() || line.back() != '\r')
            allCrLf = false;
        else
            line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

bool IsDateOrTime(const std::string& line) { return line.rfind("(Date: ", 0) == 0 || line.rfind("(Time: ", 0) == 0; }

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

std::vector<std::string> After(const std::vector<std::string>& lines, const std::string& marker) {
    auto it = std::find(lines.begin(), lines.end(), marker);
    return it == lines.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, lines.end());
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(NCProgramWriter, WorkedExampleMatchesTheGoldenFile) {
    TExample example;
    TTempDir dir;
    const std::string file = dir.Path("example.fnc");
    ASSERT_TRUE(example.writer.CreateCNCProgram(file)) << example.writer.ErrorText;

    bool savedCrLf = false, goldenCrLf = false;
    const auto saved = SplitCrLf(ReadAll(file), savedCrLf);
    const auto golden = SplitCrLf(ReadAll(FixturePath("worked_example.fnc")), goldenCrLf);
    EXPECT_TRUE(savedCrLf);
    EXPECT_TRUE(goldenCrLf);
    EXPECT_EQ(saved, example.writer.CNCStrings);
    EXPECT_EQ(example.writer.LineCount, saved.size());
    ASSERT_EQ(saved.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        if (IsDateOrTime(golden[i]))
            EXPECT_TRUE(IsDateOrTime(saved[i])) << i;
        else
            EXPECT_EQ(saved[i], golden[i]) << "line " << i;
    }

    // Straight into the file, without keeping the lines: the same file.
    const std::string direct = dir.Path("direct.fnc");
    TExample again;
    ASSERT_TRUE(again.writer.WriteCNCProgram(direct)) << again.writer.ErrorText;
    EXPECT_EQ(ReadAll(direct), ReadAll(file));
    EXPECT_TRUE(again.writer.CNCStrings.empty());
    EXPECT_EQ(again.writer.LineCount, saved.size());
    EXPECT_FALSE(std::filesystem::exists(direct + ".part"));
}

TEST(NCProgramWriter, OutputSwitches) {
    {
        TExample example;
        auto& s = example.model.Settings;
        s.OutputCutterPath = s.SpotDrill = s.OutputDrilling = false;
        const auto lines = example.Write();
        const auto body = After(After(lines, NCRuleLine), NCRuleLine);
        EXPECT_EQ(body, (std::vector<std::string>{"G21", "[BILLET X100.000 Y80.000 Z1.600", "G90",
                                                  "G91 G28 X0 Y0 Z0", "M30"}));
    }
    {
        // Spot drilling right after the cutter path keeps the tool: only the spindle line.
        TExample example;
        const auto lines = example.Write();
        const auto spot = std::find(lines.begin(), lines.end(), "(Spot Drilling:");
        ASSERT_NE(spot, lines.end());
        EXPECT_EQ(*(spot - 1), "M03 S23000");
        EXPECT_EQ(*(spot - 2), "G1Z3.000");
        EXPECT_EQ(Count(lines, "G90 M6 T1"), 1u);
    }
    {
        // Two groups the user put on the same tool: the second only restarts the spindle.
        TExample example;
        example.model.AddDrillToGroup(30, 20, 1.0);
        example.model.SetPilotOnly(false);
        example.model.SetGroupTool(0, 2);
        example.model.SetGroupTool(1, 2);
        const auto lines = example.Write();
        EXPECT_EQ(Count(lines, "G90 M6 T2"), 1u);
        const auto second = After(lines, "(Drill group: 1");
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0], "M03 S23000");
        EXPECT_EQ(second[1], "G0X0Y0Z3.000");
    }
}

// Pilot-only drilling: the pilot drills every group, so the tool change asks for the smallest hole,
// never for the size of a group that happens to share the pilot's number; with their own tools
// each group's tool is its diameter. The operator program reads the definitions so.
TEST(NCProgramWriter, PilotDefinedByTheSmallestHole) {
    const auto toolDefs = [](const std::vector<std::string>& lines) {
        TParserMain parser;
        EXPECT_TRUE(parser.ReadStrings(lines)) << parser.ErrorString();
        TProgram program;
        parser.FillProgram(program);
        return program.ToolDefs;
    };
    TExample example;
    auto& model = example.model;
    model.ClearDrillGroups();
    model.AddDrillToGroup(10, 20, 3.0); // tool 2, the pilot's number
    model.AddDrillToGroup(30, 20, 0.3); // tool 3
    model.AddDrillToGroup(50, 20, 0.8); // tool 4
    model.SetGroupChecked(2, false);
    model.BuildSpeedFeedList();
    auto lines = example.Write();
    EXPECT_EQ(Count(lines, "(Drill T2 Diameter: 3.000mm"), 1u);
    EXPECT_EQ(Count(lines, "[TOOLDEF T0202 D3.0000"), 0u);
    EXPECT_EQ(Count(lines, "[TOOLDEF T0303 D0.3000"), 1u);
    EXPECT_EQ(Count(lines, "[TOOLDEF T0202 D0.3000"), 1u);
    EXPECT_DOUBLE_EQ(GetToolDiameter(toolDefs(lines), 2), 0.3);
    EXPECT_EQ(Count(lines, "G90 M6 T2"), 1u);

    // A pilot of no group's number is defined all the same; one of the cutter's number keeps the
    // cutter's definition.
    model.SetPilotTool(9);
    model.BuildSpeedFeedList();
    lines = example.Write();
    EXPECT_EQ(Count(lines, "[TOOLDEF T0202 D3.0000"), 1u);
    EXPECT_DOUBLE_EQ(GetToolDiameter(toolDefs(lines), 9), 0.3);
    model.SetPilotTool(1);
    model.BuildSpeedFeedList();
    lines = example.Write();
    EXPECT_EQ(Count(lines, "[TOOLDEF T0101 D0.3000"), 0u);
    EXPECT_DOUBLE_EQ(GetToolDiameter(toolDefs(lines), 1), 0.25);

    model.SetPilotOnly(false);
    model.BuildSpeedFeedList();
    lines = example.Write();
    EXPECT_DOUBLE_EQ(GetToolDiameter(toolDefs(lines), 2), 3.0);
    EXPECT_DOUBLE_EQ(GetToolDiameter(toolDefs(lines), 3), 0.3);
    EXPECT_EQ(Count(lines, "G90 M6 T2"), 1u);
    EXPECT_EQ(Count(lines, "G90 M6 T3"), 1u);
}

TEST(NCProgramWriter, DefaultsWithoutSpeedRowsOrRetract) {
    TExample example;
    auto& s = example.model.Settings;
    s.Vantorelle = false;
    s.RetractString = "3";
    example.model.ToolList.clear();
    const auto lines = example.Write();
    EXPECT_EQ(Count(lines, "M03 S20000"), 3u);
    EXPECT_EQ(Count(lines, "Z3"), 1u);
    EXPECT_EQ(Count(lines, "G1Z3F600"), 3u);

    // With the rows of the speeds page: the cutter row's feed for the path, the last row of a tool
    // for drilling, where the pilot shares the cutter's number.
    example.model.SetPilotTool(1);
    example.model.BuildSpeedFeedList();
    ASSERT_EQ(example.model.ToolList.size(), 2u);
    example.model.ToolList[0].FeedValue = 250;
    example.model.ToolList[1].FeedValue = 120.5;
    example.model.ToolList[1].SpeedValue = 18000;
    EXPECT_EQ(example.writer.GetToolFeed(1), "250.000");
    EXPECT_EQ(example.writer.GetToolFeedFromEnd(1), "120.500");
    EXPECT_EQ(example.writer.GetToolSpeed(1), "18000");
    EXPECT_EQ(example.writer.GetToolSpeed(7), "20000");
    EXPECT_EQ(example.writer.GetToolFeed(7), "600");
}

TEST(NCProgramWriter, GhostHoleAndSolderSideMirror) {
    TExample example;
    auto& model = example.model;
    model.Settings.SolderSide = true; // turned horizontally
    model.Circuit.SetContours({Rect(5, 5, 40, 30)});
    model.AddDrillToGroup(30, 25, 0.8);
    ASSERT_TRUE(model.ToggleGhostAt(10, 20));
    model.ComponentSideButtClick();
    ASSERT_EQ(model.MirrorShiftX, 100);
    const auto lines = example.Write();

    // Spot drilled mirrored, highest board X first; drilled only as an unmirrored comment.
    const auto spot = After(lines, "(Spot Drilling:");
    EXPECT_EQ(spot[3], "G0X70.000Y25.000");
    EXPECT_EQ(spot[6], "G0X90.000Y20.000");
    const auto drill = After(lines, "(Drill group: 0");
    EXPECT_EQ(Count(drill, "G0X70.000Y25.000"), 1u);
    EXPECT_EQ(Count(drill, "G0X90.000Y20.000"), 0u);
    EXPECT_EQ(Count(drill, "(Ghost Drill at: X10.000Y20.000"), 1u);
    EXPECT_EQ(Count(lines, "(Board Side: Solder Side (Turned horizontally - left to right in the X axis)"), 1u);

    // The loop: every X mirrored; cut in outline order (the mirror turns the sense).
    const auto& loop = model.ToolPath.Outline()->front();
    const auto cut = After(lines, "G1Z-0.300");
    ASSERT_GE(cut.size(), 4u);
    auto text = [&](size_t i) { return "X" + NCDim(100 - loop[i].x) + "Y" + NCDim(loop[i].y); };
    EXPECT_EQ(cut[0], text(0));
    EXPECT_EQ(cut[1], text(1));
    EXPECT_EQ(cut[2], text(2));
    EXPECT_EQ(cut[3], text(0));
}

TEST(NCProgramWriter, NumberText) {
    struct TCase {
        double value;
        const char* text;
    } cases[] = {{12.5, "12.500"}, {-0.3, "-0.300"}, {12345.6789, "12345.680"}, {100, "100.000"}, {-1e-7, "0.000"}};
    TDecimalSeparatorGuard comma(',');
    for (const auto& c : cases) EXPECT_EQ(NCDim(c.value), c.text) << c.value;

    // Rounded half up from the exact value of the double, as the general formatter does: ties
    // that a double holds exactly, values a hair either side of a tie, the largest values below
    // 10,000, tiny and huge values.
    std::vector<double> values = {0, -0.0, 0.0005, -0.0005, 0.0625, -0.0625, 2.0625, 0.00049999999999999, 1.0005,
                                  1.0015, 4.0035, 9999.9995, 9999.9994999, 9999.99951, 10000, 1e-320, -4.9e-324,
                                  1e300, -1e15, std::nextafter(0.0005, 0.0), std::nextafter(0.0005, 1.0),
                                  std::nextafter(10000.0, 0.0)};
    std::mt19937 rng(313);
    std::uniform_real_distribution<double> any(-1200, 1200);
    for (int k = 0; k < 20000; ++k) {
        const double v = any(rng);
        values.push_back(v);
        values.push_back(static_cast<float>(v)); // outline nodes are floats
        values.push_back(std::round(v * 2000) / 2000); // near ties of the third decimal
    }
    for (double v : values) ASSERT_EQ(NCDim(v), FloatToFixedSignificant(v, 7, 3, '.')) << v;
    EXPECT_EQ(ToolDefLine(16, 1.2), "[TOOLDEF T1616 D1.2000");
    EXPECT_EQ(ToolDefLine(1, 0.25), "[TOOLDEF T0101 D0.2500");

    // A whole program under a comma setting: no comma anywhere.
    TExample example;
    for (const auto& line : example.Write()) EXPECT_EQ(line.find(','), std::string::npos) << line;
}

TEST(NCProgramWriter, RefusedSettingsKeepTheLastProgram) {
    struct TCase {
        const char* what;
        void (*change)(TGWizModel&);
    } cases[] = {
        {"negative cutting depth", [](TGWizModel& m) { m.Settings.CutDepth = -0.3; }},
        {"negative drilling depth", [](TGWizModel& m) { m.Settings.DrillDepth = -2; }},
        {"zero cutter diameter", [](TGWizModel& m) { m.Settings.CutterDiameter = 0; }},
        {"cutter tool 0", [](TGWizModel& m) { m.Settings.CutterTool = 0; }},
        {"group tool 17", [](TGWizModel& m) { m.DrillGroupList[0].DrillToolNo = 17; }},
        {"pilot tool 17", [](TGWizModel& m) { m.Settings.PilotTool = 17; }},
        {"path not calculated", [](TGWizModel& m) { m.ToolPathDirty = true; }},
        {"no board read", [](TGWizModel& m) { m.GerberFile.clear(); }},
        {"board width 0", [](TGWizModel& m) { m.Settings.BilletX = 0; }},
        {"negative board height", [](TGWizModel& m) { m.Settings.BilletY = -80; }},
        {"board thickness 0", [](TGWizModel& m) { m.Settings.BilletZ = 0; }},
        {"board width not a number", [](TGWizModel& m) { m.Settings.BilletX = std::nan(""); }},
    };
    for (const auto& c : cases) {
        TExample example;
        const auto before = example.Write();
        c.change(example.model);
        EXPECT_FALSE(example.writer.CreateCNCProgram("")) << c.what;
        EXPECT_FALSE(example.writer.ErrorText.empty()) << c.what;
        EXPECT_EQ(example.writer.CNCStrings, before) << c.what;
    }
    // A negative drilling depth is harmless while drilling is not written.
    TExample example;
    example.model.Settings.DrillDepth = -2;
    example.model.Settings.OutputDrilling = false;
    for (const auto& line : example.Write())
        if (line[0] != '(') {
            EXPECT_EQ(line.find("--"), std::string::npos) << line;
        }
}

// Twenty diameters: fifteen tool numbers are free beside the cutter's, one per diameter. Drilling
// each group with its own tool is refused, saying so, while a group without a tool is checked;
// the pilot alone drills them all. No program defines a tool number with two diameters or changes
// to a tool of another diameter.
TEST(NCProgramWriter, NoToolNumberServesTwoDiameters) {
    for (bool pilotOnly : {false, true}) {
        SCOPED_TRACE(pilotOnly);
        TExample example;
        for (int n = 1; n < 20; ++n) example.model.AddDrillToGroup(10 + n, 20, 0.8 + n / 10.0);
        example.model.SetPilotOnly(pilotOnly);
        example.model.BuildSpeedFeedList();
        if (!pilotOnly) {
            EXPECT_FALSE(example.writer.CreateCNCProgram(""));
            EXPECT_EQ(example.writer.ErrorText,
                      "5 drill groups have no tool: the tool numbers 1 to 16 are used up (one drill diameter each, and "
                      "the cutter's); uncheck groups, pick their tools or drill with the pilot only");
            for (int g = 15; g < 20; ++g) example.model.SetGroupChecked(g, false);
            example.model.BuildSpeedFeedList();
        }
        const auto lines = example.Write();
        std::map<int, double> defined;
        for (const auto& line : lines) {
            int tool = 0;
            double diameter = 0;
            if (std::sscanf(line.c_str(), "[TOOLDEF T%*2d%2d D%lf", &tool, &diameter) != 2) continue;
            EXPECT_TRUE(defined.emplace(tool, diameter).second) << line;
        }
        // The cutter, the fifteen groups with a tool, and the pilot where it has a number of its own.
        EXPECT_EQ(defined.size(), 16u);
        EXPECT_EQ(Count(lines, "G90 M6 T2"), 1u);
        if (pilotOnly) continue;
        // Each group's tool change asks for a tool of the group's own diameter.
        for (size_t g = 0; g < 15; ++g) {
            const auto& group = example.model.DrillGroupList[g];
            const auto after = After(lines, "(Drill group: " + std::to_string(g));
            ASSERT_GE(after.size(), 3u);
            EXPECT_EQ(after[2], "G90 M6 T" + std::to_string(group.DrillToolNo));
            EXPECT_DOUBLE_EQ(defined[group.DrillToolNo], std::round(group.DrillDiameter * 1e4) / 1e4);
        }
    }
}

TEST(NCProgramWriter, SaveFailureIsReportedAndKeepsTheOldFile) {
    TExample example;
    TTempDir dir;
    EXPECT_FALSE(example.writer.CreateCNCProgram(dir.Path("missing/board.fnc")));
    EXPECT_EQ(example.writer.ErrorText,
              "Save failed - " + dir.Path("missing/board.fnc") + ": No such file or directory");

    // A folder in the way of the new file stays, and no temporary file is left beside it.
    const std::string folder = dir.Path("folder.fnc");
    std::filesystem::create_directory(folder);
    for (bool straight : {false, true}) {
        EXPECT_FALSE(straight ? example.writer.WriteCNCProgram(folder) : example.writer.CreateCNCProgram(folder));
        EXPECT_EQ(example.writer.ErrorText, "Save failed - " + folder + ": Is a directory");
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << "what stood in the way is not removed";
        EXPECT_EQ(Entries(dir.Path("")), (std::vector<std::string>{"folder.fnc"}));
    }

    // A full disk: a tiny file system, filled up, in a child of its own. The old file stays.
    const std::string disk = dir.Path("disk");
    std::filesystem::create_directory(disk);
    const std::string full = disk + "/full.fnc", old = disk + "/board.fnc";
    const auto run = testchild::RunInChild(
        [&] {
            std::string error = testchild::OwnMountNamespace();
            if (error.empty()) error = testchild::MountTinyFileSystem(disk, 64 * 1024);
            if (error.empty()) std::ofstream(old, std::ios::binary) << "old";
            if (error.empty()) error = testchild::FillFileSystem(disk);
            return error;
        },
        [&]() -> std::string {
            for (bool straight : {false, true})
                for (const std::string& name : {full, old}) {
                    if (straight ? example.writer.WriteCNCProgram(name) : example.writer.CreateCNCProgram(name))
                        return "written onto a full disk: " + name;
                    if (example.writer.ErrorText != "Save failed - " + name + ": No space left on device")
                        return "message: " + example.writer.ErrorText;
                    if (std::filesystem::exists(full)) return "a part of the program is left";
                    if (ReadAll(old) != "old") return "the old file changed";
                    if (Entries(disk) != std::vector<std::string>{"board.fnc", "filler"})
                        return "the partial file is not removed";
                }
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

// A link planted beside the file, where a temporary file might go, is never followed: what it
// points at stays as it was, the link stays a link and the program lands in the file itself.
TEST(NCProgramWriter, APlantedLinkIsNeverFollowed) {
    TExample example;
    TTempDir dir;
    const std::string target = dir.Write("target", "keep");
    const std::string out = dir.Path("board.fnc");
    for (const char* suffix : {".part", ".tmp", "~", ".new"})
        std::filesystem::create_symlink(target, out + suffix);
    std::filesystem::create_symlink(dir.Path("nothing"), out + ".partial");
    const auto expected = example.Write();
    for (bool straight : {false, true}) {
        ASSERT_TRUE(straight ? example.writer.WriteCNCProgram(out) : example.writer.CreateCNCProgram(out))
            << example.writer.ErrorText;
        EXPECT_EQ(ReadAll(target), "keep");
        EXPECT_FALSE(std::filesystem::exists(dir.Path("nothing")));
        EXPECT_FALSE(std::filesystem::is_symlink(out));
        for (const char* suffix : {".part", ".tmp", "~", ".new", ".partial"})
            EXPECT_TRUE(std::filesystem::is_symlink(out + suffix)) << suffix;
        bool allCrLf = false;
        const auto lines = SplitCrLf(ReadAll(out), allCrLf);
        EXPECT_TRUE(allCrLf);
        EXPECT_EQ(lines.size(), expected.size());
        EXPECT_EQ(Entries(dir.Path("")).size(), 7u) << "a temporary file is left";
    }
}

TEST(NCProgramWriter, CutCCWMeansCounterClockwiseOnTheMachineOnEitherSide) {
    struct TCase {
        bool ccw, solder, vertical;
    } cases[] = {{true, false, false}, {false, false, false}, {true, true, false},
                 {false, true, false}, {true, true, true},   {false, true, true}};
    for (const auto& c : cases) {
        TQuietUi quiet;
        TGWizModel model;
        model.Settings.CutCCW = c.ccw;
        model.Settings.SolderSide = c.solder;
        model.Settings.TurnVertically = c.vertical;
        ASSERT_TRUE(LoadGerberText(model, "%FSLAX34Y34*%\n%MOMM*%\n%ADD10R,2.0X1.0*%\nD10*\nX100000Y50000D03*\nM02*\n"));
        model.AutoSizeBillet();
        ASSERT_TRUE(PreparePages(model));
        TNCProgramWriter writer(model);
        ASSERT_TRUE(writer.CreateCNCProgram(""));

        // The cut runs from the plunge to the retract.
        TContourNodes cut;
        for (const auto& line : After(writer.CNCStrings, "G1Z-0.300")) {
            if (line[0] != 'X') break;
            const size_t y = line.find('Y');
            double px = 0, py = 0;
            ASSERT_TRUE(TryTextToFloat(line.substr(1, y - 1), px) && TryTextToFloat(line.substr(y + 1), py)) << line;
            cut.push_back({float(px), float(py), 0});
        }
        ASSERT_GT(cut.size(), 4u);
        EXPECT_EQ(SignedArea(cut) > 0, c.ccw) << c.ccw << c.solder << c.vertical;
    }
}
