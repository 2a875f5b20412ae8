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
        EXPECT_EQ(reader.DrillList[i].DiamStated, want[i].DiamStated);
    }
}

} // namespace

// Holes, their tools and diameters: the diameter a definition states (in the file's units), the
// key n / 1000 + 0.8 mm for a tool without one.
TEST(DrillFile, PositionsToolsAndDiameters) {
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
         {{1, 31.75, 63.5, 0.762, false, true}}},
        // The drill file's own units and decimal coordinates.
        {"metric decimals", Text({"M48", "METRIC,TZ", "T1C0.800", "%", "T1", "X12.7Y3.81", "M30"}),
         {{1, 12.7, 3.81, 0.8, false, true}}},
        // Inch diameters, one without its leading zero; a tool defined twice takes the later size;
        // one without a definition keeps its key.
        {"inch diameters", Text({"M48", "INCH", "T1C0.0157", "T2C.1969", "%", "T1", "X1.0Y1.0", "T2", "X2.0Y2.0",
                                 "T3", "X3.0Y3.0", "T4", "X4.0Y4.0", "T1C0.0200F095S3", "X5.0Y5.0"}),
         {{1, 25.4, 25.4, 0.39878, false, true},
          {2, 50.8, 50.8, 5.00126, false, true},
          {3, 76.2, 76.2, 0.803},
          {4, 101.6, 101.6, 0.804},
          {1, 127, 127, 0.508, false, true}}},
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

// A stated diameter that no drill has (no number, not finite, zero, negative, absurd) fails the
// read naming its line, instead of a made-up size; an exponent is read as part of the number.
TEST(DrillFile, ImpossibleDiametersAreRefused) {
    const char* const Bad = "a tool diameter must be a number above 0 and at most 1000 mm";
    struct TCase {
        const char* diameter;
        const char* why; // empty: taken
        double mm;
    } cases[] = {
        {"C0.8", "", 0.8},
        {"C8E-1", "", 0.8},
        {"C0.8F095S3", "", 0.8},
        {"C1E30", Bad, 0},
        {"CNAN", Bad, 0},
        {"CINF", Bad, 0},
        {"C0", Bad, 0},
        {"C-0.5", Bad, 0},
        {"C", Bad, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diameter);
        TGerberReader reader;
        ReadInchGerber(reader);
        const std::string line = std::string("T1") + c.diameter;
        const bool read = ReadDrillText(reader, "M48\nMETRIC\n" + line + "\n%\nT1\nX1.0Y1.0\nM30\n");
        EXPECT_EQ(read, std::string(c.why).empty());
        if (read) {
            ASSERT_EQ(reader.DrillList.size(), 1u);
            EXPECT_DOUBLE_EQ(reader.DrillList[0].Diam, c.mm);
            continue;
        }
        EXPECT_TRUE(reader.LastErrorMessage.ends_with(": " + std::string(c.why) + " in drill file line 3: " + line))
            << reader.LastErrorMessage;
        EXPECT_TRUE(reader.DrillList.empty());
    }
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
        {"zero set and modes", head + Text({"G90", "G93X0Y0", "G05", "T1", "X10000Y20000", "M30"}), {{1, 10, 20, 0.8, false, true}}},
        {"other codes with coordinates", head + Text({"T1", "G90X5000Y5000", "G04X1000", "G81X1000Y2000"}),
         {{1, 1, 2, 0.8, false, true}}},
        {"slot", head + Text({"T2", "X10000Y5000G85X12000Y5000", "X1000"}),
         {{2, 10, 5, 1.0, false, true}, {2, 12, 5, 1.0, false, true}, {2, 1, 5, 1.0, false, true}}},
        {"slot code with a zero", head + Text({"T2", "X10000Y5000G085X12000Y7500"}),
         {{2, 10, 5, 1.0, false, true}, {2, 12, 7.5, 1.0, false, true}}},
        {"slot end keeps what it omits", head + Text({"T2", "X10000Y5000G85Y7500"}),
         {{2, 10, 5, 1.0, false, true}, {2, 10, 7.5, 1.0, false, true}}},
        {"slot shorter than a hole", head + Text({"T2", "X10000Y5000G85X10006Y5000"}), {{2, 10, 5, 1.0, false, true}}},
        {"routed slot", head + Text({"T1", "G00X1000Y1000", "M15", "G01X3000Y1000", "M16", "G05"}),
         {{1, 1, 1, 0.8, false, true}, {1, 3, 1, 0.8, false, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ReadInchGerber(reader);
        EXPECT_TRUE(ReadDrillText(reader, c.text)) << reader.LastErrorMessage;
        ExpectHoles(reader, c.holes);
    }
}

// Coordinates that would put every later hole somewhere else, repeated holes, and a slot without
// its start fail the read, naming the line.
TEST(DrillFile, RefusesLinesThatMoveTheHoles) {
    struct TCase {
        const char* line;
        const char* why;
    } cases[] = {
        {"G91", "incremental coordinates (G91) are not supported"},
        {"ICI,ON", "incremental coordinates (ICI,ON) are not supported"},
        {"G93X1000Y0", "a zero set that moves the holes (G93) is not supported"},
        // The last hole again, a step apart: read as one hole it would land at the step.
        {"R02X-1000", "repeated holes (R codes) are not supported"},
        {"R3Y500", "repeated holes (R codes) are not supported"},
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
    ExpectHoles(reader, {{1, 1, 1, 0.8, false, true},
                         {2, 2, 2, 3, true, true},
                         {3, 3, 3, 1, false, true},
                         {4, 4, 4, 2, true, true}});
}

// The other plating marks drill writers give: a file function for the whole file, a layer name,
// tool ranges, one comment per tool; and a tool defined again at its holes keeps the plating of
// its first definition.
TEST(DrillFile, PlatingMarksOfTheWholeFileRangesAndSingleTools) {
    const auto plating = [](const std::string& text) {
        TGerberReader reader;
        ReadInchGerber(reader);
        std::vector<bool> nonPlated;
        if (!ReadDrillText(reader, text)) ADD_FAILURE() << reader.LastErrorMessage;
        for (const auto& hole : reader.DrillList) nonPlated.push_back(hole.NonPlated);
        return nonPlated;
    };
    const std::string holes = Text({"%", "T1", "X1.0Y1.0", "T2", "X2.0Y2.0", "T100", "X3.0Y3.0"});
    struct TCase {
        const char* name;
        std::string text;
        std::vector<bool> nonPlated;
    } cases[] = {
        {"non-plated file", Text({"M48", "; #@! TF.FileFunction,NonPlated,1,2,NPTH", "METRIC", "T1C3.0"}) + holes,
         {true, true, true}},
        {"non-plated layer", Text({";Layer: NPTH_Through", "M48", "METRIC"}) + holes, {true, true, true}},
        {"plated layer", Text({";Layer: PTH_Through", "M48", "METRIC"}) + holes, {false, false, false}},
        {"tool ranges", Text({"; NON-PLATED HOLES START AT T1", "; THROUGH (PLATED) HOLES START AT T100", "M48", "METRIC",
                              "T1C2.2", "T100C0.9"}) + holes,
         {true, true, false}},
        {"one comment per tool", Text({"M48", "METRIC", "T01C0.33", "T02C1.19",
                                       ";T01 Holesize 1. = 0.330200 Tolerance = +0.000000/-0.000000 PLATED MM Quantity = 1",
                                       ";T02 Holesize 2. = 1.191260 Tolerance = +0.000000/-0.000000 NON_PLATED MM Quantity = 1"}) +
             holes,
         {false, true, false}},
        {"defined again at its holes", Text({"M48", ";TYPE=PLATED", "METRIC", "T1C0.3", ";TYPE=NON_PLATED", "T2C1.0", "%",
                                             "T1C0.3F095S3", "X1.0Y1.0", "T2C1.0F095S3", "X2.0Y2.0"}),
         {false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plating(c.text), c.nonPlated);
    }
}

// A Gerber layer picked as the drill file, or a file that never selects a tool, is no drill file:
// refused, naming the file and the line, instead of drilling every coordinate.
TEST(DrillFile, RefusesWhatIsNoDrillFile) {
    struct TCase {
        const char* name;
        std::string text;
        std::string why;
    } cases[] = {
        {"gerber header", Text({"%FSLAX24Y24*%", "%MOMM*%", "%ADD10C,0.8*%", "D10*", "X10000Y10000D03*", "M02*"}),
         "not a drill file: line 1 is a Gerber statement: %FSLAX24Y24*%"},
        {"gerber comment first", Text({"G04 copper layer*", "%FSLAX24Y24*%"}),
         "not a drill file: line 1 is a Gerber statement: G04 copper layer*"},
        // Lines cut without their block ends still give themselves away by their D codes.
        {"d codes", Text({"M48", "METRIC", "%", "T1", "X1.0Y1.0", "X2.0Y2.0D01", "M30"}),
         "not a drill file: line 6 is a Gerber statement: X2.0Y2.0D01"},
        {"no tool", Text({"M48", "METRIC", "%", "X1.0Y1.0", "X2.0Y2.0", "M30"}),
         "not a drill file: it selects no drill tool (T1, T2, ...) for its holes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        TGerberReader reader;
        ReadInchGerber(reader);
        const std::string file = dir.Write("board.drl", c.text);
        EXPECT_FALSE(reader.ReadDrillFile(file));
        EXPECT_EQ(reader.ReadFailure, TReadFailure::NotUnderstood);
        EXPECT_EQ(reader.LastErrorMessage, file + ": " + c.why);
        EXPECT_TRUE(reader.DrillList.empty());
    }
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
