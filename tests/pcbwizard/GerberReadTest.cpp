/*
 * Checks the Gerber reader against small texts built in memory or written to a temporary folder.
 * Each test makes a fresh TGerberReader and feeds it statements through ParseStrings,
 * ReadGerberText or ReadFile. It then inspects the parsed state: the operation list with its
 * positions and modal codes, the aperture table, the number formats, the error fields and the
 * faults reported for copper that cannot be drawn. Table-driven cases use SCOPED_TRACE so that a
 * failure names its case, and positions are expected in millimetres whatever units the file uses.
 */
#include "pcbwizard/GerberRead.h"

#include "WizardTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace wiztest;

namespace {

// Reads a file made of the given lines; the last operation's position.
struct TPosCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    // Whole file text, normally built with Lines.
    std::string text;
    // Expected millimetre position of the last operation, compared to within 1e-9.
    double x, y;
};

// Joins the statements into one text and ends each with CR LF, so the reader gets DOS line endings
// here; the last test feeds plain LF text instead.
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
        // Old files choose the units in a data statement, for the coordinates from it on.
        {"G70 inch", Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "G70*", "X1000Y-500D02*"}), 25.4, -12.7},
        {"G70 in the statement", Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "G70X1000Y0D02*"}), 25.4, 0},
        {"G71 after %MOIN", Lines({"%FSLAX23Y23*%", "%MOIN*%", "%ADD10C,0.1*%", "G71*", "X1000Y0D02*"}), 1.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, c.text));
        ASSERT_FALSE(reader.OperationList.empty());
        // Only the last operation is checked, so in the incremental case the sum of both moves is
        // what gets compared.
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
    // Both digit counts are the defaults. A letter missing from the statement, or one that is
    // skipped, is expected to keep them, as Z does when absent and X does when written X2 with a
    // single digit.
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
        // The aperture after the format statement shows whether reading went on past it.
        const bool ok = reader.ParseStrings({c.fs, "%ADD10C,0.1*%"});
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ((std::vector<std::string>{reader.LastErrorMessage, reader.LastErrorDetails}),
                      (std::vector<std::string>{std::string("Invalid format string: ") + c.fs,
                                                "Should be of the format: %FSLAX23Y23*%"}));
            EXPECT_TRUE(reader.Apertures.empty()) << "the read stops at the bad statement";
            continue;
        }
        // Axes 0, 1 and 2 of NumberFormats are checked against the x, y and z columns.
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
    // Sizes are stored in millimetres: under %MOIN a 0.1 in polygon becomes 2.54, while its vertex
    // count 6 and rotation 45 stay as written. A zero circle diameter is expected to come out as
    // 0.001, and a second circle dimension is kept as a second entry.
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
    // A repeated D number keeps the first definition, and an undefined number gives nullptr.
    TGerberReader reader;
    ASSERT_TRUE(reader.ParseStrings({"%ADD10C,0.5*%", "%ADD10R,1X1*%"}));
    ASSERT_NE(reader.GetAperture(10), nullptr);
    EXPECT_EQ(reader.GetAperture(10)->ApType, TApType::apCircle) << "the first of two equal numbers";
    EXPECT_EQ(reader.GetAperture(11), nullptr);
    EXPECT_TRUE(reader.CopperFaults().empty());
}

// Only the macro apertures a drawing uses are named: old CAD output defines many it never selects.
TEST(GerberApertures, MacrosAreSkippedAndTheUsedOnesNamed) {
    TGerberReader reader;
    // Two macros are defined: OC8 across lines, and RoundRect with a 0 comment primitive. D11 and
    // D12 use them, but only D11 is selected and flashed.
    const std::string text = Lines({"G04 header*", "%FSLAX24Y24*%", "%MOIN*%", "%AMOC8*",
                                    "5,1,8,0,0,1.08239X$1,22.5*", "%", "%AMRoundRect*",
                                    "0 Rectangle with rounded corners, X,Y pos of 4 corners*",
                                    "21,1,$1,$2,0,0,0*%", "%ADD10C,0.0100*%", "%ADD11OC8,0.0600*%",
                                    "%ADD12RoundRect,0.1X0.2*%", "D10*", "X0Y0D02*", "X10000Y0D01*", "D11*",
                                    "X20000Y0D03*", "M02*"});
    ASSERT_TRUE(ReadGerberText(reader, text));
    // All three definitions enter the table; the macro-based ones are flagged, not dropped.
    ASSERT_EQ(reader.Apertures.size(), 3u);
    EXPECT_TRUE(reader.GetAperture(11)->Unsupported);
    EXPECT_TRUE(reader.GetAperture(12)->Unsupported);

    // The stroke is drawn (25.4 mm long); the macro pad is not. A circle this small has segments
    // as long as its radius: a hexagon with a vertex on +X, swept along X.
    TMultiPolygon copper;
    // DrawCircuit is expected to succeed even with a pad it cannot draw. The loss is reported
    // through CopperFaults, which names only D11 because D12 is never selected.
    ASSERT_TRUE(reader.DrawCircuit(copper, nullptr, nullptr, 0));
    EXPECT_EQ(reader.CopperFaults(),
              std::vector<std::string>{"aperture macros are not supported: the pads of D11 are not drawn (export the "
                                       "copper layer with aperture macros turned off, so that its pads are written "
                                       "as plain apertures or regions)"});
    EXPECT_EQ(LoopCount(copper), 1);
    const double r = 0.127;
    // Worked area: D10 is 0.01 in, so 0.254 mm wide and r = 0.127. A hexagon with a vertex on +X
    // is sqrt(3)·r tall, so sweeping it 25.4 mm adds 25.4·sqrt(3)·r. The two end halves make one
    // hexagon of 1.5·sqrt(3)·r².
    EXPECT_NEAR(OutlineArea(copper), 25.4 * std::sqrt(3.0) * r + 1.5 * std::sqrt(3.0) * r * r, 1e-4);
}

TEST(GerberOperations, ModalStateAndComments) {
    TGerberReader reader;
    ASSERT_TRUE(reader.ParseStrings({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "G04 board top*", "D10*", "X1000Y1000D01*",
                                     "D03*", "%LPC*%", "X2000Y2000*", "G75*", "G01X3000D01*"}));
    // Comments are expected upper-cased, with their closing asterisk kept.
    ASSERT_EQ(reader.Comments.back(), "BOARD TOP*");
    const auto& ops = reader.OperationList;
    // Seven operations: the D10 selection, the D01 draw, the D03 flash, the %LPC level change, the
    // bare coordinates, the G75 and the G01 draw. The FS, AD and G04 statements add none.
    ASSERT_EQ(ops.size(), 7u);
    EXPECT_EQ(ops[0]->ActiveApertureID, 10);
    // -1 stands for no operation code: both the D10 selection and the level change carry none.
    EXPECT_EQ(ops[0]->ActiveDCode, -1);
    EXPECT_EQ(ops[1]->ActiveDCode, 1);
    EXPECT_EQ(ops[2]->ActiveDCode, 3);
    EXPECT_DOUBLE_EQ(ops[2]->Xpos, 1.0) << "a flash without coordinates stays in place";
    EXPECT_DOUBLE_EQ(ops[2]->LastX, 1.0);
    // Level polarity is modal: the clear level set by %LPC is still on for the operation after it.
    EXPECT_TRUE(ops[3]->LevelClear);
    EXPECT_EQ(ops[3]->ActiveDCode, -1);
    EXPECT_TRUE(ops[4]->LevelClear);
    EXPECT_EQ(ops[4]->ActiveDCode, -1) << "coordinates alone after a level change have no D code";
    EXPECT_TRUE(ops[5]->NoMotion) << "a bare G code moves nothing";
    EXPECT_FALSE(ops[4]->NoMotion);
    // G01 is taken from the same statement as its D01, and the aperture selected by D10 is still
    // active.
    EXPECT_EQ(ops[6]->ActiveGCode, 1);
    EXPECT_EQ(ops[6]->ActiveApertureID, 10);
}

TEST(GerberReadFile, FailuresAndCarryOver) {
    TTempDir dir;
    TGerberReader reader;
    // The first file sets inch units and one aperture; the later failures are checked against this
    // state.
    ASSERT_TRUE(reader.ReadFile(dir.Write("a.gbr", Lines({"%FSLAX23Y23*%", "%MOIN*%", "%ADD10C,0.1*%", "X1D03*"}))));
    ASSERT_EQ(reader.OperationList.size(), 1u);

    // A file that cannot be read changes nothing; each failure names the file and the cause.
    std::filesystem::create_directory(dir.Path("folder.gbr"));
    // /dev/zero exists but is a device, so it fails the regular-file check just as a folder does.
    const struct {
        std::string file;
        TReadFailure failure;
        const char* cause;
    } unread[] = {{dir.Path("missing.gbr"), TReadFailure::Unreadable, "No such file or directory"},
                  {dir.Path("folder.gbr"), TReadFailure::Unreadable, "not a regular file"},
                  {"/dev/zero", TReadFailure::Unreadable, "not a regular file"}};
    for (const auto& c : unread) {
        EXPECT_FALSE(reader.ReadFile(c.file));
        EXPECT_EQ(reader.ReadFailure, c.failure);
        // The message is the path, a colon and the cause.
        EXPECT_EQ(reader.LastErrorMessage, c.file + ": " + c.cause);
        EXPECT_EQ(reader.OperationList.size(), 1u);
        EXPECT_EQ(reader.Apertures.size(), 1u);
    }

    // Statements but no aperture; a statement that fails.
    const std::string noAperture = dir.Write("b.gbr", Lines({"%FSLAX23Y23*%", "X1000Y1000D02*"}));
    // This fails because statements parse but no aperture was defined.
    EXPECT_FALSE(reader.ReadFile(noAperture));
    EXPECT_EQ(reader.ReadFailure, TReadFailure::NotUnderstood);
    EXPECT_EQ(reader.LastErrorMessage,
              noAperture + ": not an RS-274X Gerber file or aperture data table is missing");
    const std::string badFormat = dir.Write("f.gbr", Lines({"%FS*%", "%ADD10C,0.1*%"}));
    EXPECT_FALSE(reader.ReadFile(badFormat));
    EXPECT_EQ(reader.ReadFailure, TReadFailure::NotUnderstood);
    EXPECT_EQ(reader.LastErrorMessage, badFormat + ": Invalid format string: %FS*%");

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
        // The bad statement is the fourth line of the text, after the format, the aperture and
        // D10. ReadGerberText is expected to report it under the name board.gbr.
        EXPECT_FALSE(ReadGerberText(reader, Lines({"%FSLAX23Y23*%", "%ADD10C,0.1*%", "D10*", statement.c_str(), "M02*"})));
        EXPECT_NE(reader.LastErrorMessage.find("board.gbr: Invalid number in line 4"), std::string::npos)
            << reader.LastErrorMessage;
    }
    TGerberReader reader;
    EXPECT_FALSE(reader.ParseStrings({"%ADD*%"})) << "no D number";
    EXPECT_FALSE(reader.ParseStrings({"%ADDC,0.5*%"})) << "a D without digits";
}

// Statements that move or repeat the copper drawn after them are never passed over: each is named
// in the faults. The forms that change nothing, which old tools write, are accepted.
TEST(GerberPlacementStatements, NamedUnlessTheyChangeNothing) {
    const struct {
        const char* statement;
        const char* name; // "" when accepted
    } cases[] = {
        {"%SRX3Y2I5.0J4.0*%", "step and repeat (%SRX3Y2I5.0J4.0*%)"},
        {"%SRX1Y2I0J4.0*%", "step and repeat (%SRX1Y2I0J4.0*%)"},
        {"%LR45.0*%", "load rotation (%LR45.0*%)"},
        {"%OFA1.5B0*%", "image offset (%OFA1.5B0*%)"},
        {"%SFA2B2*%", "scale factor (%SFA2B2*%)"},
        {"%MIA1B0*%", "mirror image (%MIA1B0*%)"},
        {"%IPNEG*%", "negative image (%IPNEG*%)"},
        {"%ASAYBX*%", "axis swap (%ASAYBX*%)"},
        {"%LMXY*%", "load mirroring (%LMXY*%)"},
        {"%LS0.5*%", "load scaling (%LS0.5*%)"},
        {"%IR90*%", "image rotation (%IR90*%)"},
        {"%LR*%", "load rotation (%LR*%)"}, // no angle to prove it turns nothing
        {"%IJA1B1*%", "image justify (%IJA1B1*%)"},
        {"%IJALBC*%", "image justify (%IJALBC*%)"},
        {"%IOA1B0*%", "image offset (%IOA1B0*%)"},
        {"%KOCX0Y0I1J1*%", "knockout (%KOCX0Y0I1J1*%)"},
        {"%ABD12*%", "aperture block (%ABD12*%)"},
        {"%IFother.gbr*%", "unknown statement (%IFOTHER.GBR*%)"},
        {"%LPX*%", "level polarity (%LPX*%)"},
        {"G91*", "incremental coordinates (G91*)"},
        {"%SRX1Y1I0J0*%", ""},
        {"%SRX1Y1I2.5J1.0*%", ""},
        {"%SR*%", ""},
        {"%OFA0B0*%", ""},
        {"%OFA0.000B0.000*%", ""},
        {"%SFA1B1*%", ""},
        {"%SFA1.0B1.0*%", ""},
        {"%MIA0B0*%", ""},
        {"%IPPOS*%", ""},
        {"%ASAXBY*%", ""},
        {"%LMN*%", ""},
        {"%LR0*%", ""},
        {"%LS1.0*%", ""},
        {"%IR0*%", ""},
        {"%INBOARD*%", ""},
        {"%IOA0B0*%", ""},
        {"%IJA0B0*%", ""},
        {"%KO*%", ""},
        {"%LNTOP*%", ""},
        {"%LPD*%", ""},
        {"%ICAS*%", ""},
        {"%TF.FileFunction,Copper,L1,Top*%", ""},
        {"%TA.AperFunction,SMDPad,CuDef*%", ""},
        {"%TO.N,GND*%", ""},
        {"%TD*%", ""},
        {"G90*", ""},
        {"G70*", ""},
        {"G71*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        TGerberReader reader;
        // The statement sits between %MOMM and the aperture, so a flash follows it and there is
        // copper it would affect.
        ASSERT_TRUE(ReadGerberText(reader, Lines({"%FSLAX24Y24*%", "%MOMM*%", c.statement, "%ADD10C,1*%",
                                                  "D10*", "X10000Y10000D03*", "M02*"})));
        const auto faults = reader.CopperFaults();
        // The streamed faults.front() is evaluated only when the expectation fails, and faults
        // then holds at least one entry.
        if (!*c.name) {
            EXPECT_TRUE(faults.empty()) << faults.front();
            continue;
        }
        // A rejected statement must give exactly one fault: its name, then the statement as read.
        // The %IF case shows that the statement is upper-cased.
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0],
                  std::string("statements that move or repeat copper are not supported: ") + c.name);
    }

    // In a block with others, and many of them: the first few different ones are named.
    TGerberReader reader;
    // SR sits inside the format block, and the loop writes LR1 after every other angle, so LR1
    // repeats 20 times. Expected: distinct statements in order of first appearance (SR, LR1, LR2,
    // LR3, LR4), then "and more". Repeats of LR1 are not counted again.
    std::string text = "%FSLAX24Y24*MOMM*SRX2Y2I1J1*%\n%ADD10C,1*%\nD10*\nX0Y0D03*\n";
    for (int angle = 1; angle <= 20; ++angle)
        text += "%LR" + std::to_string(angle) + "*%\n%LR1*%\n";
    ASSERT_TRUE(ReadGerberText(reader, text + "M02*\n"));
    EXPECT_EQ(
        reader.CopperFaults(),
        std::vector<std::string>{"statements that move or repeat copper are not supported: step and repeat "
                                 "(%SRX2Y2I1J1*%), load rotation (%LR1*%), load rotation (%LR2*%), load "
                                 "rotation (%LR3*%), load rotation (%LR4*%) and more"});
    // A new file starts without them.
    ASSERT_TRUE(ReadGerberText(reader, "%ADD10C,1*%\nD10*\nX0Y0D03*\nM02*\n"));
    EXPECT_TRUE(reader.CopperFaults().empty());
}
