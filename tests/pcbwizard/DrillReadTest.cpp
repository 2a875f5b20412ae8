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
