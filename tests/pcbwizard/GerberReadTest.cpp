#include "pcbwizard/GerberRead.h"

#include "WizardTestSupport.h"

#include <gtest/gtest.h>

using namespace wiztest;

namespace {

// Reads a file made of the given lines; the last operation's position.
struct TPosCase {
    const char* name;
    std::string text;
    double x, y;
};

std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\r\n";
    return s;
}

} // namespace

TEST(GerberCoordinates, NumberFormatsZerosAndUnits) {
    const std::vector<TPosCase> cases = {
        {"leading zeros omitted", Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "X2540Y-1000D02*"}), 2.54, -1.0},
        {"inch", Lines({"%FSLAX23Y23*%", "%MOIN*%", "%ADD10C,0.1*%", "X2540Y-1000D02*"}), 64.516, -25.4},
        {"trailing zeros omitted", Lines({"%FSTAX24Y24*%", "%ADD10C,0.1*%", "X01Y0025D03*"}), 1.0, 0.25},
        {"trailing, one digit", Lines({"%FSTAX24Y24*%", "%ADD10C,0.1*%", "X1Y0D03*"}), 10.0, 0},
        {"one digit, leading", Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "X5Y0D02*"}), 0.005, 0},
        {"incremental", Lines({"%FSLIX23Y23*%", "%ADD10C,0.1*%", "X1000Y2000D02*", "X500D02*"}), 1.5, 2.0},
        {"metric 4.6", Lines({"%FSLAX46Y46*%", "%MOMM*%", "%ADD10C,0.1*%", "X12345678Y-500000D02*"}), 12.345678, -0.5},
        {"inch 2.4", Lines({"%FSLAX24Y24*%", "%MOIN*%", "%ADD10C,0.01*%", "X12500Y5000D03*"}), 31.75, 12.7},
        // Parameter blocks holding several statements apply every one of them.
        {"format and units in one block", Lines({"%FSLAX24Y24*MOIN*%", "%ADD10C,0.0100*%", "X10000Y0D03*"}), 25.4, 0},
        // A block may span lines.
        {"block over lines", Lines({"%FSLAX24Y24*", "MOMM*", "%", "%ADD10C,0.1*%", "X10000Y20000D03*"}), 1.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, c.text));
        ASSERT_FALSE(reader.OperationList.empty());
        const auto& op = *reader.OperationList.back();
        EXPECT_NEAR(op.Xpos, c.x, 1e-9);
        EXPECT_NEAR(op.Ypos, c.y, 1e-9);
    }
}

TEST(GerberFormatStatement, GoodAndBad) {
    struct TCase {
        const char* fs;
        bool ok;
        TNumberFormat x, y, z;
    };
    const TNumberFormat d{2, 3}, f44{4, 4};
    const std::vector<TCase> cases = {
        {"%FS*%", false, d, d, d},
        {"%FSLA*%", true, d, d, d},
        {"%FSLAX23Y23Z23*%", true, d, d, d},
        {"%FSLAX44Y44Z44*%", true, f44, f44, f44},
        {"%FSLAX2Y44*%", true, d, f44, d},
        {"%FSLAY44X44*%", true, d, f44, d}, // letters out of order are skipped
        {"%FSLAN2G1X44Y44*%", true, f44, f44, d},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs);
        TGerberReader reader;
        std::vector<std::string> notified;
        reader.OnErrorNotify = [&](TGerberReader*, const std::string& m, const std::string& det) {
            notified = {m, det};
        };
        const bool ok = reader.ParseStrings({c.fs, "%ADD10C,0.1*%"});
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(notified, (std::vector<std::string>{std::string("Invalid format string: ") + c.fs,
                                                          "Should be of the format: %FSLAX23Y23*%"}));
            EXPECT_TRUE(reader.Apertures.empty()) << "the read stops at the bad statement";
            continue;
        }
        const TNumberFormat* want[3] = {&c.x, &c.y, &c.z};
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(reader.NumberFormats[axis].IntegerDigits, want[axis]->IntegerDigits) << axis;
            EXPECT_EQ(reader.NumberFormats[axis].DecimalDigits, want[axis]->DecimalDigits) << axis;
        }
    }
}

TEST(GerberApertures, Definitions) {
    struct TCase {
        std::vector<std::string> statements;
        TApType type;
        std::vector<double> dims;
    };
    const std::vector<TCase> cases = {
        {{"%ADD10C,0.0600*%"}, TApType::apCircle, {0.06}},
        {{"%ADD11R,0.0600X0.0400*%"}, TApType::apRectangle, {0.06, 0.04}},
        {{"%ADD12P,0.1X6X45*%"}, TApType::apPolygon, {0.1, 6, 45}},
        {{"%MOIN*%", "%ADD12P,0.1X6X45*%"}, TApType::apPolygon, {2.54, 6, 45}},
        {{"%MOIN*%", "%ADD11R,0.05X0.1*%"}, TApType::apRectangle, {1.27, 2.54}},
        {{"%ADD13C,0*%"}, TApType::apCircle, {0.001}},
        {{"%ADD14O,1.6X0.8*%"}, TApType::apObround, {1.6, 0.8}},
        {{"%ADD15C,1.6X0.8*%"}, TApType::apCircle, {1.6, 0.8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements.back());
        TGerberReader reader;
        ASSERT_TRUE(reader.ParseStrings(c.statements));
        ASSERT_EQ(reader.Apertures.size(), 1u);
        const auto& ap = *reader.Apertures[0];
        EXPECT_EQ(ap.ApType, c.type);
        ASSERT_EQ(ap.Dimensions.size(), c.dims.size());
        for (size_t i = 0; i < c.dims.size(); ++i) EXPECT_NEAR(ap.Dimensions[i], c.dims[i], 1e-12);
        EXPECT_FALSE(ap.Unsupported);
    }
    TGerberReader reader;
    ASSERT_TRUE(reader.ParseStrings({"%ADD10C,0.5*%", "%ADD10R,1X1*%"}));
    ASSERT_NE(reader.GetAperture(10), nullptr);
    EXPECT_EQ(reader.GetAperture(10)->ApType, TApType::apCircle) << "the first of two equal numbers";
    EXPECT_EQ(reader.GetAperture(11), nullptr);
    EXPECT_TRUE(reader.Warning().empty());
}

TEST(GerberApertures, MacrosAreSkippedWithAWarningNamingTheCodes) {
    TGerberReader reader;
    const std::string text = Lines({"G04 header*", "%FSLAX24Y24*%", "%MOIN*%", "%AMOC8*",
                                    "5,1,8,0,0,1.08239X$1,22.5*", "%", "%AMRoundRect*",
                                    "0 Rectangle with rounded corners, X,Y pos of 4 corners*",
                                    "21,1,$1,$2,0,0,0*%", "%ADD10C,0.0100*%", "%ADD11OC8,0.0600*%",
                                    "%ADD12RoundRect,0.1X0.2*%", "D10*", "X0Y0D02*", "X10000Y0D01*", "D11*",
                                    "X20000Y0D03*", "M02*"});
    ASSERT_TRUE(ReadGerberText(reader, text));
    ASSERT_EQ(reader.Apertures.size(), 3u);
    EXPECT_TRUE(reader.GetAperture(11)->Unsupported);
    EXPECT_TRUE(reader.GetAperture(12)->Unsupported);
    EXPECT_NE(reader.Warning().find("D11, D12"), std::string::npos) << reader.Warning();

    // The stroke is drawn (25.4 mm long); the macro pad is not. A circle this small has segments
    // as long as its radius: a hexagon with a vertex on +X, swept along X.
    TMultiPolygon copper;
    ASSERT_TRUE(reader.DrawCircuit(copper, nullptr, nullptr, 0));
    EXPECT_EQ(LoopCount(copper), 1);
    const double r = 0.127;
    EXPECT_NEAR(OutlineArea(copper), 25.4 * std::sqrt(3.0) * r + 1.5 * std::sqrt(3.0) * r * r, 1e-4);
}

TEST(GerberOperations, ModalStateAndComments) {
    TGerberReader reader;
    ASSERT_TRUE(reader.ParseStrings({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "G04 board top*", "D10*", "X1000Y1000D01*",
                                     "D03*", "%LPC*%", "X2000Y2000*", "G75*", "G01X3000D01*"}));
    ASSERT_EQ(reader.Comments.back(), "BOARD TOP*");
    const auto& ops = reader.OperationList;
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0]->ActiveApertureID, 10);
    EXPECT_EQ(ops[0]->ActiveDCode, -1);
    EXPECT_EQ(ops[1]->ActiveDCode, 1);
    EXPECT_EQ(ops[2]->ActiveDCode, 3);
    EXPECT_DOUBLE_EQ(ops[2]->Xpos, 1.0) << "a flash without coordinates stays in place";
    EXPECT_DOUBLE_EQ(ops[2]->LastX, 1.0);
    EXPECT_TRUE(ops[3]->LevelClear);
    EXPECT_EQ(ops[3]->ActiveDCode, -1);
    EXPECT_TRUE(ops[4]->LevelClear);
    EXPECT_EQ(ops[4]->ActiveDCode, -1) << "coordinates alone after a level change have no D code";
    EXPECT_TRUE(ops[5]->NoMotion) << "a bare G code moves nothing";
    EXPECT_FALSE(ops[4]->NoMotion);
    EXPECT_EQ(ops[6]->ActiveGCode, 1);
    EXPECT_EQ(ops[6]->ActiveApertureID, 10);
}

TEST(GerberReadFile, FailuresAndCarryOver) {
    TTempDir dir;
    TGerberReader reader;
    ASSERT_TRUE(reader.ReadFile(dir.Write("a.gbr", Lines({"%FSLAX23Y23*%", "%MOIN*%", "%ADD10C,0.1*%", "X1D03*"}))));
    ASSERT_EQ(reader.OperationList.size(), 1u);

    // A missing file changes nothing.
    EXPECT_FALSE(reader.ReadFile(dir.Path("missing.gbr")));
    EXPECT_EQ(reader.OperationList.size(), 1u);
    EXPECT_EQ(reader.Apertures.size(), 1u);

    // Statements but no aperture.
    EXPECT_FALSE(reader.ReadFile(dir.Write("b.gbr", Lines({"%FSLAX23Y23*%", "X1000Y1000D02*"}))));

    // A second file without %MO keeps the units of the first.
    ASSERT_TRUE(reader.ReadFile(dir.Write("c.gbr", Lines({"%ADD10C,0.1*%", "X1000D02*"}))));
    EXPECT_EQ(reader.Units(), TUnits::Inch);
    EXPECT_NEAR(reader.OperationList.back()->Xpos, 25.4, 1e-9);
}

TEST(GerberReadFile, BadNumbersFailWithTheLine) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"decimal coordinate", "X1.5Y0D02*"},
        {"lone sign in a code", "D-*"},
        {"sign after digits", "X15-Y0D02*"},
        {"huge code", "D99999999999*"},
        {"too many digits", "X1234567890123456789012Y0D02*"},
    };
    for (const auto& [name, statement] : cases) {
        SCOPED_TRACE(name);
        TGerberReader reader;
        std::string message;
        reader.OnErrorNotify = [&](TGerberReader*, const std::string& m, const std::string&) { message = m; };
        EXPECT_FALSE(ReadGerberText(reader, Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "D10*", statement.c_str(), "M02*"})));
        EXPECT_NE(message.find("line 4"), std::string::npos) << message;
    }
    TGerberReader reader;
    EXPECT_FALSE(reader.ParseStrings({"%ADD*%"})) << "no D number";
    EXPECT_FALSE(reader.ParseStrings({"%ADDC,0.5*%"})) << "a D without digits";
}
