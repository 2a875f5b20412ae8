#include "pcbwizard/GerberRead.h"

#include "WizardTestSupport.h"

#include <gtest/gtest.h>

using namespace wiztest;

namespace {

std::string Text(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

// A reader left in the state of an inch 2.4 Gerber file, as the wizard reads the drill file after it.
void ReadInchGerber(TGerberReader& reader) {
    ASSERT_TRUE(ReadGerberText(reader, Text({"%FSLAX24Y24*%", "%MOIN*%", "%ADD10C,0.0100*%", "X0Y0D03*"})));
}

void ExpectHoles(const TGerberReader& reader, const std::vector<TDrillPos>& want) {
    ASSERT_EQ(reader.DrillList.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.DrillList[i].Tool, want[i].Tool);
        EXPECT_NEAR(reader.DrillList[i].XPos, want[i].XPos, 1e-9);
        EXPECT_NEAR(reader.DrillList[i].YPos, want[i].YPos, 1e-9);
        EXPECT_NEAR(reader.DrillList[i].Diam, want[i].Diam, 1e-12);
        EXPECT_EQ(reader.DrillList[i].NonPlated, want[i].NonPlated);
    }
}

} // namespace

TEST(DrillFile, PositionsToolsAndKeys) {
    struct TCase {
        const char* name;
        std::string text;
        std::vector<TDrillPos> holes;
    };
    const std::vector<TCase> cases = {
        {"gerber number state", Text({"T2", "X012500Y025000", "M30"}), {{2, 31.75, 63.5, 0.802}}},
        {"omitted coordinates persist", Text({"T1", "X100", "Y200"}), {{1, 0.254, 0, 0.801}, {1, 0.254, 0.508, 0.801}}},
        {"tool and hole on one line", Text({"T1X100Y100", "T12X200"}), {{1, 0.254, 0.254, 0.801}, {12, 0.508, 0.254, 0.812}}},
        // Comment lines add nothing.
        {"comments", Text({"M48", ";TYPE=PLATED", "INCH,LZ", "T1C0.0300", "%", "T1", ";Y12", "X012500Y025000", "M30"}),
         {{1, 31.75, 63.5, 0.801}}},
        // The drill file's own units and decimal coordinates.
        {"metric decimals", Text({"M48", "METRIC,TZ", "T1C0.800", "%", "T1", "X12.7Y3.81", "M30"}),
         {{1, 12.7, 3.81, 0.801}}},
        {"header digit format", Text({"M48", "METRIC,TZ,000.000", "%", "T3", "X12700Y-3810", "M30"}),
         {{3, 12.7, -3.81, 0.803}}},
        {"trailing zeros omitted", Text({"M48", "INCH,LZ", "%", "T1", "X01Y0025", "M30"}), {{1, 25.4, 6.35, 0.801}}},
        {"metric code", Text({"M71", "T1", "X10000Y20000"}), {{1, 1, 2, 0.801}}},
        {"metric code with zeros", Text({"M48", "M71,LZ", "%", "T1", "X01Y002"}), {{1, 1, 0.2, 0.801}}},
        {"format comment", Text({"M48", ";FILE_FORMAT=2:3", "INCH,LZ", "%", "T1", "X01Y00025"}),
         {{1, 25.4, 0.635, 0.801}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ReadInchGerber(reader);
        EXPECT_TRUE(ReadDrillText(reader, c.text));
        ExpectHoles(reader, c.holes);
        EXPECT_EQ(reader.Units(), TUnits::Inch) << "the Gerber state is left alone";
    }
}

TEST(DrillFile, Failures) {
    TTempDir dir;
    TGerberReader reader;
    ReadInchGerber(reader);
    EXPECT_FALSE(reader.ReadDrillFile(dir.Path("missing.drl")));
    EXPECT_EQ(reader.ReadFailure, TReadFailure::Unreadable);
    EXPECT_EQ(reader.LastErrorMessage, dir.Path("missing.drl") + ": No such file or directory");
    const std::string tools =
        dir.Write("tools.drl", Text({"M48", "INCH,TZ", "T1C0.8", "T2C1.0", "%", "M30"}));
    EXPECT_FALSE(reader.ReadDrillFile(tools));
    EXPECT_EQ(reader.ReadFailure, TReadFailure::NotUnderstood);
    EXPECT_EQ(reader.LastErrorMessage, tools + ": not a valid drill file: it holds no hole positions");
    EXPECT_TRUE(reader.ReadDrillFile(dir.Write("a.drl", Text({"T1", "X100Y100", "X200Y200"}))));
    EXPECT_TRUE(reader.ReadDrillFile(dir.Write("b.drl", Text({"T1", "X300Y300"}))));
    EXPECT_EQ(reader.DrillList.size(), 1u) << "a second file replaces the first";

    // A coordinate that is no number fails the read instead of becoming 0.
    const std::string bad = dir.Write("bad.drl", Text({"T1", "X100Y100", "X1-2Y100"}));
    EXPECT_FALSE(reader.ReadDrillFile(bad));
    EXPECT_EQ(reader.LastErrorMessage.rfind(bad + ": Invalid number in drill file line 3", 0), 0u)
        << reader.LastErrorMessage;
}

// Lines with a G code: only drilling, slots and the points of a route are holes; every other
// G code makes the line something else (G93X0Y0, the zero set PADS writes after its header, is
// no hole at X0 Y0). A slot is drilled at both ends, a slot too short to tell from a hole once.
TEST(DrillFile, GCodeLinesAndSlots) {
    const std::string head = Text({"M48", "METRIC,TZ,000.000", "T1C0.8", "T2C1.0", "%"});
    struct TCase {
        const char* name;
        std::string text;
        std::vector<TDrillPos> holes;
    } cases[] = {
        {"zero set and modes", head + Text({"G90", "G93X0Y0", "G05", "T1", "X10000Y20000", "M30"}), {{1, 10, 20, 0.801}}},
        {"other codes with coordinates", head + Text({"T1", "G90X5000Y5000", "G04X1000", "G81X1000Y2000"}),
         {{1, 1, 2, 0.801}}},
        {"slot", head + Text({"T2", "X10000Y5000G85X12000Y5000", "X1000"}),
         {{2, 10, 5, 0.802}, {2, 12, 5, 0.802}, {2, 1, 5, 0.802}}},
        {"slot code with a zero", head + Text({"T2", "X10000Y5000G085X12000Y7500"}),
         {{2, 10, 5, 0.802}, {2, 12, 7.5, 0.802}}},
        {"slot end keeps what it omits", head + Text({"T2", "X10000Y5000G85Y7500"}),
         {{2, 10, 5, 0.802}, {2, 10, 7.5, 0.802}}},
        {"slot shorter than a hole", head + Text({"T2", "X10000Y5000G85X10006Y5000"}), {{2, 10, 5, 0.802}}},
        {"routed slot", head + Text({"T1", "G00X1000Y1000", "M15", "G01X3000Y1000", "M16", "G05"}),
         {{1, 1, 1, 0.801}, {1, 3, 1, 0.801}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ReadInchGerber(reader);
        EXPECT_TRUE(ReadDrillText(reader, c.text)) << reader.LastErrorMessage;
        ExpectHoles(reader, c.holes);
    }
}

// Coordinates that would put every later hole somewhere else, and a slot without its start, fail
// the read, naming the line.
TEST(DrillFile, RefusesLinesThatMoveTheHoles) {
    struct TCase {
        const char* line;
        const char* why;
    } cases[] = {
        {"G91", "incremental coordinates (G91) are not supported"},
        {"ICI,ON", "incremental coordinates (ICI,ON) are not supported"},
        {"G93X1000Y0", "a zero set that moves the holes (G93) is not supported"},
        // Its start would be wherever the last hole was.
        {"G85X2000Y1000", "a slot (G85) must give its start before G85"},
        {"G085X2000Y1000", "a slot (G85) must give its start before G85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TTempDir dir;
        TGerberReader reader;
        ReadInchGerber(reader);
        const std::string file = dir.Write("board.drl", Text({"M48", "METRIC", "%", "T1", "X1000Y1000", c.line, "X2000Y2000"}));
        EXPECT_FALSE(reader.ReadDrillFile(file));
        EXPECT_EQ(reader.ReadFailure, TReadFailure::NotUnderstood);
        EXPECT_EQ(reader.LastErrorMessage, file + ": " + c.why + " in drill file line 6: " + c.line);
        EXPECT_TRUE(reader.DrillList.empty());
    }
}

// Tools the header marks non-plated, in the ways the drill writers mark them.
TEST(DrillFile, NonPlatedTools) {
    const std::string text = Text({"M48", "METRIC", ";TYPE=PLATED", "T1C0.8", ";TYPE=NON_PLATED", "T2C3.0",
                                   "; #@! TA.AperFunction,Plated,PTH,ComponentDrill", "T3C1.0",
                                   "; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill", "T4C2.0", "%", "T1",
                                   "X1.0Y1.0", "T2", "X2.0Y2.0", "T3", "X3.0Y3.0", "T4", "X4.0Y4.0"});
    TGerberReader reader;
    ReadInchGerber(reader);
    ASSERT_TRUE(ReadDrillText(reader, text));
    ExpectHoles(reader, {{1, 1, 1, 0.801, false}, {2, 2, 2, 0.802, true}, {3, 3, 3, 0.803, false}, {4, 4, 4, 0.804, true}});
}

// The readings a file without a digit format may have: the usual one of its units and the
// Gerber file's, with the zeros the file states or either, less what its numbers rule out.
TEST(DrillFile, ReadingsTheNumbersAllow) {
    struct TCase {
        const char* name;
        std::string gerber;
        std::string drill;
        std::vector<std::string> readings;
    } cases[] = {
        // Six digits with a zero at each end: only a format of six digits fits.
        {"full width", "%FSLAX25Y25*%\n%MOIN*%\n", Text({"M48", "INCH", "%", "T1", "X011000Y013000", "X003500Y025000"}),
         {"inch 2.4 without leading zeros", "inch 2.4 without trailing zeros"}},
        {"leading zeros kept", "%FSLAX35Y35*%\n%MOIN*%\n", Text({"T1", "X01095Y0127"}),
         {"inch 2.4 without trailing zeros", "inch 3.5 without trailing zeros"}},
        {"zeros stated", "%FSLAX23Y23*%\n%MOIN*%\n", Text({"M48", "INCH,TZ", "%", "T1", "X3070Y2010"}),
         {"inch 2.4 without leading zeros", "inch 2.3 without leading zeros"}},
        {"metric, gerber in inch", "%FSLAX24Y24*%\n%MOIN*%\n", Text({"M48", "METRIC", "%", "T1", "X12345Y6789"}),
         {"metric 3.3 without leading zeros", "metric 3.3 without trailing zeros", "metric 2.4 without leading zeros",
          "metric 2.4 without trailing zeros"}},
        // Numbers no format allows: every candidate stays.
        {"too long for all", "%FSLAX23Y23*%\n%MOMM*%\n", Text({"M48", "METRIC,TZ", "%", "T1", "X12345678Y1"}),
         {"metric 3.3 without leading zeros", "metric 2.3 without leading zeros"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, c.gerber + "%ADD10C,0.0100*%\nD10*\nX0Y0D03*\nM02*\n"));
        ASSERT_TRUE(ReadDrillText(reader, c.drill)) << reader.LastErrorMessage;
        EXPECT_FALSE(reader.DrillFormatStated);
        std::vector<std::string> readings;
        for (const auto& r : reader.DrillReadings()) readings.push_back(reader.DescribeDrillReading(r));
        EXPECT_EQ(readings, c.readings);
    }
}
