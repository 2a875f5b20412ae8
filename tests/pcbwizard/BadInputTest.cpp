// Truncated and garbled files: a failed read or a drawing, never a crash (the suite runs under the
// sanitizers).

#include "pcbwizard/GerberRead.h"

#include "WizardTestSupport.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace wiztest;

namespace {

// One board that uses every feature the reader knows.
const char* const MixedBoard = R"(G04 mixed board*
%FSLAX24Y24*MOMM*%
%AMOC8*
5,1,8,0,0,1.08239X$1,22.5*%
%ADD10C,0.2500*%
%ADD11R,1.6X1.0X0.8*%
%ADD12O,2.0X1.0*%
%ADD13P,1.5X6X30*%
%ADD14C,1.6X0.8*%
%ADD15OC8,1.0*%
%LPD*%
G36*
X0Y0D02*
G01X300000Y0D01*
X300000Y200000D01*
X0Y200000D01*
X0Y0D01*
G37*
%LPC*%
D10*
X20000Y20000D02*
X120000Y20000D01*
G75*
G03X120000Y80000I0J30000D01*
G74*
G02X150000Y110000I30000J0D01*
G01*
D11*
X50000Y150000D03*
D12*
X80000Y150000D03*
%LPD*%
D13*
X110000Y150000D03*
D14*
X140000Y150000D03*
D15*
X170000Y150000D03*
D10*
X20000Y20000D02*
X120000Y20000D01*
M02*
)";

const char* const DrillFile = "M48\r\n;comment\r\nMETRIC,TZ\r\nT1C0.8\r\nT2C1.0\r\n%\r\nT1\r\nX2.0Y2.0\r\n"
                              "X12.0Y2.0\r\nT2\r\nX14.0Y15.0\r\nM30\r\n";

// Reads and draws a file pair and checks what must hold for any input: a read that succeeds has
// apertures; a drawing that succeeds gives an outline of finite nodes within the drawing's bound,
// and finite extents; a drill read succeeds exactly when it found holes, all at finite places.
// Returns whether the Gerber file was read.
bool Exercise(const std::string& gerber, const std::string& drill) {
    TGerberReader reader;
    const bool read = ReadGerberText(reader, gerber);
    if (read) {
        EXPECT_FALSE(reader.Apertures.empty());
        for (double D : {0.0, 0.25, 3.0}) {
            TMultiPolygon poly;
            if (!reader.DrawCircuit(poly, [](double, double, double) {}, [](int) {}, D)) continue;
            const auto& outline = poly.Outline();
            if (!outline) continue;
            size_t nodes = 0;
            for (const auto& loop : *outline) {
                nodes += loop.size();
                for (const auto& p : loop) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            }
            EXPECT_LE(nodes, reader.MaxDrawNodes);
            reader.GetExtents(poly);
            if (!outline->empty()) {
                EXPECT_TRUE(std::isfinite(reader.Extents.XMin) && std::isfinite(reader.Extents.XMax));
                EXPECT_LE(reader.Extents.XMin, reader.Extents.XMax);
                EXPECT_LE(reader.Extents.YMin, reader.Extents.YMax);
            }
        }
    }
    const bool drilled = ReadDrillText(reader, drill);
    EXPECT_EQ(drilled, !reader.DrillList.empty());
    for (const auto& hole : reader.DrillList) EXPECT_TRUE(std::isfinite(hole.XPos) && std::isfinite(hole.YPos));
    return read;
}

} // namespace

TEST(BadInput, FixturesReadAndDraw) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    TGerberReader reader;
    ASSERT_TRUE(Exercise(MixedBoard, DrillFile));
    ASSERT_TRUE(ReadGerberText(reader, MixedBoard));
    TMultiPolygon copper, path;
    std::vector<double> holes;
    EXPECT_TRUE(reader.DrawCircuit(copper, [&](double, double, double d) { holes.push_back(d); }, nullptr, 0));
    ASSERT_EQ(reader.CopperFaults().size(), 1u);
    EXPECT_NE(reader.CopperFaults()[0].find("D15"), std::string::npos);
    EXPECT_TRUE(reader.DrawCircuit(path, nullptr, nullptr, 0.25));
    EXPECT_GT(LoopCount(copper), 1);
    EXPECT_GT(LoopCount(path), 1);
    EXPECT_EQ(holes, (std::vector<double>{0.8, 0.8})) << "the clear rectangle's hole is no drill; the circle's is";
    EXPECT_TRUE(ReadDrillText(reader, DrillFile));
    EXPECT_EQ(reader.DrillList.size(), 3u);
}

TEST(BadInput, TruncatedFilesNeverCrash) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    const std::string gerber = MixedBoard, drill = DrillFile;
    // Cut before the first aperture's number the file is not read (no aperture, or an aperture
    // without a number).
    const size_t firstAperture = gerber.find("%ADD10") + 4;
    for (size_t cut = 0; cut < gerber.size(); cut += 13) {
        SCOPED_TRACE(cut);
        const bool read = Exercise(gerber.substr(0, cut), drill.substr(0, cut % drill.size()));
        if (cut <= firstAperture) {
            EXPECT_FALSE(read);
        }
    }
}

TEST(BadInput, GarbledFilesNeverCrash) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    std::mt19937 rng(42);
    const std::string alphabet = "0123456789XYIJDGM%*,.-+ \r\nLPCROAFSTZ\x01\xff";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    for (int variant = 0; variant < 40; ++variant) {
        std::string gerber = MixedBoard, drill = DrillFile;
        for (std::string* text : {&gerber, &drill}) {
            std::uniform_int_distribution<size_t> where(0, text->size() - 1);
            for (int k = 0; k < 4; ++k) {
                const size_t at = where(rng);
                if (k % 2)
                    (*text)[at] = alphabet[pick(rng)];
                else
                    text->insert(at, 1, alphabet[pick(rng)]);
            }
        }
        Exercise(gerber, drill);
    }
}

TEST(BadInput, HostileValuesStayBounded) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    struct TCase {
        std::string text;
        bool reads;
    };
    const std::vector<TCase> cases = {
        // A polygon of a billion vertices, an enormous circle and arc, a block that never ends.
        {"%FSLAX24Y24*%\n%ADD10P,1.0X1000000000X0*%\nD10*\nX0Y0D03*\n", true},
        {"%FSLAX24Y24*%\n%ADD10C,100000000*%\nD10*\nX0Y0D03*\n", true},
        {"%FSLAX24Y24*%\n%ADD10C,0.1*%\nD10*\nG75*\nX0Y0D02*\nG03X0Y0I999999999999J0D01*\n", true},
        {"%FSLAX99Y99*%\n%ADD10C,0.1*%\nD10*\nX999999999999999999Y1D03*\n", true},
        {"%FSLAX24Y24*%\n%ADD10C,0.1*%\n%AMBROKEN*1,1,0.5,0,0*\nD10*\nX0Y0D03*\n", true},
        {"%ADD10C,-5*%\n%ADD11R,0X0*%\n%ADD12O,1X1X1X1X1*%\nD10*D03*D11*D03*D12*D03*\n", true},
        {std::string("%ADD10C,1*%\nD10*\n") + std::string(5000, '*') + "X1Y1D03*\n", true},
        // A statement of a million characters (a number too long to read), and one of a million
        // blanks.
        {"%FSLAX24Y24*%\n%ADD10C,1*%\nD10*\nX" + std::string(1000000, '1') + "\n", false},
        {"%FSLAX24Y24*%\n%ADD10C,1*%\nD10*\n" + std::string(1000000, ' ') + "X1Y1D03*\n", true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Exercise(cases[i].text, "T1\nX1e999Y1\n"), cases[i].reads);
    }
}

TEST(BadInput, HugeArcsStaySmall) {
    // Full circles of 1 m radius, drawn and as a region edge: a few statements must not become
    // hundreds of thousands of nodes each.
    const std::string header = "%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,0.1*%\nD10*\nG75*\n";
    const std::string circle = "X10000000Y0D02*\nG03X10000000Y0I-10000000J0D01*\n";
    for (const std::string& body : {circle, "G36*\n" + circle + "G37*\n"}) {
        SCOPED_TRACE(body);
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, header + body + "M02*\n"));
        TMultiPolygon poly;
        ASSERT_TRUE(reader.DrawCircuit(poly, nullptr, nullptr, 0));
        size_t nodes = 0;
        for (const auto& loop : *poly.Outline()) nodes += loop.size();
        EXPECT_GT(nodes, 100u);
        EXPECT_LT(nodes, 10000u);
    }
}
