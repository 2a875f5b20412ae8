#include "pcbwizard/ContourOffset.h"
#include "pcbwizard/GerberRead.h"

#include "WizardTestSupport.h"
#include "platform/ui/UiService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace wiztest;

namespace {

constexpr double Pi = 3.14159265358979323846;

std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\n";
    return s;
}

// Format 2.4 metric: X10000 is 1 mm.
const char* const Header[] = {"%FSLAX24Y24*%", "%MOMM*%"};

std::string Board(std::initializer_list<const char*> body) {
    std::string s = std::string(Header[0]) + "\n" + Header[1] + "\n";
    for (const char* l : body) s += std::string(l) + "\n";
    return s;
}

struct TDrawn {
    TGerberReader reader;
    TMultiPolygon poly;
    bool ok = false;
};

std::unique_ptr<TDrawn> Draw(const std::string& text, double D = 0) {
    auto d = std::make_unique<TDrawn>();
    EXPECT_TRUE(ReadGerberText(d->reader, text));
    d->ok = d->reader.DrawCircuit(d->poly, nullptr, nullptr, D);
    return d;
}

TApertureData Aperture(TApType type, std::vector<double> dims, double D) {
    TApertureData ap;
    ap.ApType = type;
    ap.Dimensions = std::move(dims);
    ap.ToolDiameter = D;
    ap.UpdateShape();
    return ap;
}

// Apertures are built clockwise with counter-clockwise holes.
double ApertureArea(const TApertureData& ap) {
    double s = 0;
    for (const auto& c : ap.MultiPoly->Contours()) s -= SignedArea(c);
    return s;
}

// A circle aperture of radius r is a polygon of 2 n sides, n the half circle over the segment.
double CircleApertureArea(double r) {
    const int sides = 2 * static_cast<int>(std::lround(Pi * r / std::min(r, 0.15)));
    return 0.5 * sides * r * r * std::sin(2 * Pi / sides);
}

double Radius(const TAffineVector& p, double cx = 0, double cy = 0) { return std::hypot(p.x - cx, p.y - cy); }

// The Minkowski sum of a convex polygon and a segment: length x the polygon's width across the
// motion, plus the polygon's own area.
double SweptArea(const TContourNodes& c, double dx, double dy) {
    const double len = std::hypot(dx, dy);
    double lo = 1e9, hi = -1e9;
    for (const auto& p : c) {
        const double across = (-p.x * dy + p.y * dx) / len;
        lo = std::min(lo, across);
        hi = std::max(hi, across);
    }
    return len * (hi - lo) + std::fabs(SignedArea(c));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Aperture shapes

TEST(ApertureShape, CircleGrowsByHalfTheTool) {
    const auto ap = Aperture(TApType::apCircle, {0.5}, 0.25);
    ASSERT_EQ(ap.MultiPoly->ContourCount(), 1);
    const auto& c = ap.MultiPoly->Contour(0);
    EXPECT_TRUE(IsContourClockwise(*ap.MultiPoly, 0));
    EXPECT_EQ(c.front(), c.back());
    for (size_t i = 0; i < c.size(); ++i) {
        EXPECT_NEAR(Radius(c[i]), 0.375, 1e-5);
        if (i > 0) {
            EXPECT_LE(std::hypot(c[i].x - c[i - 1].x, c[i].y - c[i - 1].y), 0.15 + 1e-6);
        }
    }
    EXPECT_EQ(ap.DrillDiam, 0);
}

TEST(ApertureShape, CircularHoleShrinksWithTheTool) {
    struct TCase {
        double D;
        double holeRadius; // 0: no hole contour nodes
    };
    for (const auto& c : std::vector<TCase>{{0.25, 0.275}, {0.6, 0.1}, {0.8, 0}}) {
        SCOPED_TRACE(c.D);
        const auto ap = Aperture(TApType::apCircle, {1.6, 0.8}, c.D);
        EXPECT_DOUBLE_EQ(ap.DrillDiam, 0.8);
        for (const auto& p : ap.MultiPoly->Contour(0)) EXPECT_NEAR(Radius(p), 0.8 + c.D / 2, 1e-5);
        const bool hasHole = ap.MultiPoly->ContourCount() > 1 && !ap.MultiPoly->Contour(1).empty();
        ASSERT_EQ(hasHole, c.holeRadius > 0);
        if (!hasHole) continue;
        EXPECT_FALSE(IsContourClockwise(*ap.MultiPoly, 1));
        for (const auto& p : ap.MultiPoly->Contour(1)) EXPECT_NEAR(Radius(p), c.holeRadius, 1e-5);
    }
}

TEST(ApertureShape, RectangleObroundPolygon) {
    const auto rect = Aperture(TApType::apRectangle, {2, 1}, 0);
    EXPECT_EQ(rect.MultiPoly->Contour(0),
              (TContourNodes{{1, 0.5, 0}, {1, -0.5, 0}, {-1, -0.5, 0}, {-1, 0.5, 0}, {1, 0.5, 0}}));

    const auto rectHole = Aperture(TApType::apRectangle, {2, 2, 0.5, 1}, 0);
    EXPECT_DOUBLE_EQ(rectHole.DrillDiam, 0.5);
    EXPECT_NEAR(ApertureArea(rectHole), 4 - 0.5, 1e-6);

    // Caps of radius 0.5 about (+-0.5, 0) lying, about (0, +-0.5) standing.
    struct TObround {
        std::vector<double> dims;
        double cx, cy;
    };
    for (const auto& o : std::vector<TObround>{{{2, 1}, 0.5, 0}, {{1, 2}, 0, 0.5}}) {
        const auto ap = Aperture(TApType::apObround, o.dims, 0);
        EXPECT_TRUE(IsContourClockwise(*ap.MultiPoly, 0));
        for (const auto& p : ap.MultiPoly->Contour(0)) {
            const double r = std::min(Radius(p, o.cx, o.cy), Radius(p, -o.cx, -o.cy));
            const bool onCap = o.cx ? std::fabs(p.x) >= 0.5 - 1e-6 : std::fabs(p.y) >= 0.5 - 1e-6;
            if (onCap) {
                EXPECT_NEAR(r, 0.5, 1e-5) << p.x << "," << p.y;
            }
        }
        EXPECT_NEAR(ApertureArea(ap), 1 + Pi * 0.25, 0.02); // chords of 0.15 mm
    }

    // An octagon grows so that its edges move out by D/2, and turns by its rotation.
    const auto poly = Aperture(TApType::apPolygon, {2, 8, 22.5}, 0.25);
    const auto& c = poly.MultiPoly->Contour(0);
    ASSERT_EQ(c.size(), 8u);
    const double R = 1 + 0.125 / std::cos(Pi / 8);
    for (const auto& p : c) EXPECT_NEAR(Radius(p), R, 1e-5);
    EXPECT_TRUE(std::any_of(c.begin(), c.end(), [&](const TAffineVector& p) {
        return std::fabs(std::atan2(p.y, p.x) - 22.5 * Pi / 180) < 1e-5;
    }));
    EXPECT_TRUE(IsContourClockwise(*poly.MultiPoly, 0));
}

TEST(ApertureShape, DegenerateShapesGiveNoOutline) {
    const std::vector<TApertureData> aps = [] {
        std::vector<TApertureData> v;
        v.push_back(Aperture(TApType::apCircle, {0.2}, -0.25));          // clear, narrower than the cutter
        v.push_back(Aperture(TApType::apRectangle, {0.2, 2}, -0.25));    // idem, one side
        v.push_back(Aperture(TApType::apObround, {0.2, 2}, -0.25));      // idem
        v.push_back(Aperture(TApType::apPolygon, {1, 2}, 0));            // two vertices
        v.push_back(Aperture(TApType::apPolygon, {1, 0.001}, 0));        // a clamped zero count
        v.push_back(Aperture(TApType::apPolygon, {1}, 0));               // no count
        v.push_back(Aperture(TApType::apPolygon, {0.2, 6}, -0.25));      // shrunk away
        return v;
    }();
    for (size_t i = 0; i < aps.size(); ++i) EXPECT_FALSE(aps[i].MultiPoly->HasNodes()) << i;
}

// An obround with one dimension draws nothing: a drawing that uses it says so, whatever the tool,
// and nothing is shown to the operator from the reader.
TEST(ApertureShape, ObroundWithOneDimensionIsAFaultWhereUsed) {
    ui::TRecordingUi recording;
    ui::TUiGuard guard(recording);
    TGerberReader reader;
    ASSERT_TRUE(ReadGerberText(reader, Board({"%ADD10O,1.0*%", "%ADD11C,1.0*%", "%ADD12O,2.0*%", "D10*",
                                              "X0Y0D03*", "%LPC*%", "D11*", "X0Y0D03*", "%LPD*%", "M02*"})));
    for (double tool : {0.0, 0.25}) {
        TMultiPolygon poly;
        reader.DrawCircuit(poly, nullptr, nullptr, tool);
        EXPECT_EQ(reader.CopperFaults(),
                  std::vector<std::string>{"an obround needs two sizes: the pads of D10 are not drawn"});
    }
    EXPECT_TRUE(recording.Messages().empty());
    EXPECT_FALSE(reader.GetAperture(10)->MultiPoly->HasNodes());
}

// A draw or flash with no shape to draw on a dark level is named, whatever the cause: an
// aperture never defined, a polygon of fewer than three corners, one without sizes. A clear one
// shrunk to nothing by the cutter draws nothing and is no fault.
TEST(ApertureShape, ApertureWithoutShapeIsAFaultWhereUsed) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> faults;
    } cases[] = {
        {"flash of an undefined aperture", Board({"%ADD10C,1.0*%", "D11*", "X0Y0D03*", "M02*"}),
         {"apertures are not defined: the pads and lines of D11 are not drawn"}},
        {"draw of an undefined aperture", Board({"%ADD10C,1.0*%", "D10*", "X0Y0D03*", "D12*", "X0Y0D02*",
                                                 "X10000Y0D01*", "D11*", "X0Y0D03*", "M02*"}),
         {"apertures are not defined: the pads and lines of D12, D11 are not drawn"}},
        {"selected, never drawn", Board({"%ADD10C,1.0*%", "D10*", "X0Y0D03*", "D11*", "X0Y0D02*", "M02*"}), {}},
        {"polygon of two corners", Board({"%ADD10P,1.0X2*%", "D10*", "X0Y0D03*", "M02*"}),
         {"apertures give no shape: the pads and lines of D10 are not drawn"}},
        {"clear polygon of two corners", Board({"%ADD10C,1.0*%", "%ADD11P,1.0X2*%", "D10*", "X0Y0D03*", "%LPC*%",
                                                "D11*", "X0Y0D03*", "M02*"}),
         {"apertures give no shape: the pads and lines of D11 are not drawn"}},
        {"clear pad smaller than the cutter", Board({"%ADD10C,1.0*%", "%ADD11C,0.1*%", "D10*", "X0Y0D03*", "%LPC*%",
                                                     "D11*", "X0Y0D03*", "M02*"}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, c.text));
        for (double tool : {0.0, 0.25}) {
            TMultiPolygon poly;
            reader.DrawCircuit(poly, nullptr, nullptr, tool);
            EXPECT_EQ(reader.CopperFaults(), c.faults) << tool;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Sweeps

TEST(MoveOutline, MinkowskiSumOfApertureAndSegment) {
    TGerberReader reader;
    const auto circle = Aperture(TApType::apCircle, {1.0}, 0);
    const auto rect = Aperture(TApType::apRectangle, {2, 1}, 0);
    const auto triangle = Aperture(TApType::apPolygon, {2, 3}, 0);
    struct TCase {
        const char* name;
        const TApertureData* ap;
        TAffineVector s, e;
    };
    const std::vector<TCase> cases = {
        {"circle along +X", &circle, {0, 0, 0}, {10, 0, 0}},
        {"circle along -X", &circle, {10, 0, 0}, {0, 0, 0}},
        {"circle diagonal", &circle, {1, 1, 0}, {-4, 6, 0}},
        {"circle vertical", &circle, {0, 5, 0}, {0, -5, 0}},
        {"rectangle at 45 degrees", &rect, {0, 0, 0}, {3, 3, 0}},
        {"triangle along +Y", &triangle, {0, 0, 0}, {0, 4, 0}},
        {"triangle along -X", &triangle, {0, 0, 0}, {-4, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMultiPolygon out;
        reader.CreateMoveOutline(out, *c.ap->MultiPoly, c.s, c.e);
        ASSERT_EQ(out.ContourCount(), 1);
        EXPECT_TRUE(IsContourClockwise(out, 0));
        const double want = SweptArea(c.ap->MultiPoly->Contour(0), c.e.x - c.s.x, c.e.y - c.s.y);
        EXPECT_NEAR(std::fabs(SignedArea(out.Contour(0))), want, 1e-4);
    }
    EXPECT_NEAR(SweptArea(rect.MultiPoly->Contour(0), 3, 3), 11, 1e-5) << "a hexagon of 9 + 2";

    TMultiPolygon out;
    reader.CreateMoveOutline(out, *circle.MultiPoly, {2, 2, 0}, {2, 2, 0});
    EXPECT_EQ(out.ContourCount(), 0) << "no length, no direction";
}

// ---------------------------------------------------------------------------------------------
// Polarity and regions on the real outline

TEST(CopperOutline, PolarityFixtures) {
    struct TCase {
        const char* name;
        std::string text;
        int loops;
        double area;
        double tolerance;
    };
    const double lens = 2 * std::acos(0.5) - 0.5 * std::sqrt(3.0); // two unit discs, centres 1 apart
    const std::vector<TCase> cases = {
        {"clear over two overlapping darks",
         Board({"%ADD10C,2.0*%", "%ADD11C,1.0*%", "%LPD*%", "D10*", "X0Y0D03*", "X10000Y0D03*", "%LPC*%", "D11*",
                "X5000Y0D03*", "M02*"}),
         2, 2 * Pi - lens - Pi * 0.25, 0.03},
        {"clear first", Board({"%ADD10C,1.0*%", "%LPC*%", "D10*", "X0Y0D03*", "M02*"}), 0, 0, 1e-9},
        {"dark after everything was cleared",
         Board({"%ADD10C,1.0*%", "%ADD11C,4.0*%", "%ADD12C,0.5*%", "D10*", "X0Y0D03*", "%LPC*%", "D11*", "X0Y0D03*",
                "%LPD*%", "D12*", "X10000Y0D03*", "M02*"}),
         1, CircleApertureArea(0.25), 1e-5},
        // Two overlapping 2 mm squares cut in two by a clear track (a 10-gon swept along X).
        {"clear track over overlapping pads",
         Board({"%ADD10R,2X2*%", "%ADD11C,0.5*%", "D10*", "X0Y0D03*", "X15000Y0D03*", "%LPC*%", "D11*",
                "X-20000Y0D02*", "G01X35000Y0D01*", "M02*"}),
         2, 3.5 * 2 - 3.5 * 2 * 0.25 * std::sin(0.4 * Pi), 1e-4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Draw(c.text);
        ASSERT_TRUE(d->ok);
        EXPECT_EQ(LoopCount(d->poly), c.loops);
        EXPECT_NEAR(OutlineArea(d->poly), c.area, c.tolerance);
    }
}

TEST(CopperOutline, RegionFixtures) {
    const std::string threeSquares =
        Board({"%ADD10C,0.1*%", "D10*", "X500000Y500000D02*", "G01*", "G36*", "X0Y0D02*", "X10000Y0D01*",
               "X10000Y10000D01*", "X0Y10000D01*", "X0Y0D01*", "X50000Y0D02*", "X60000Y0D01*", "X60000Y10000D01*",
               "X50000Y10000D01*", "X50000Y0D01*", "X100000Y0D02*", "X110000Y0D01*", "X110000Y10000D01*",
               "X100000Y10000D01*", "X100000Y0D01*", "G37*", "M02*"});
    const std::string pour =
        Board({"%ADD10C,0.1*%", "D10*", "G01*", "G36*", "X0Y0D02*", "X40000Y0D01*", "X40000Y30000D01*",
               "X30000Y30000D01*", "X30000Y60000D01*", "X60000Y60000D01*", "X60000Y30000D01*", "X40000Y30000D01*",
               "X40000Y0D01*", "X130000Y0D01*", "X130000Y30000D01*", "X120000Y30000D01*", "X120000Y60000D01*",
               "X150000Y60000D01*", "X150000Y30000D01*", "X130000Y30000D01*", "X130000Y0D01*", "X200000Y0D01*",
               "X200000Y100000D01*", "X0Y100000D01*", "X0Y0D01*", "G37*", "M02*"});
    // A region edge that is an arc, closed by a bare G37: half a disc of radius 1.
    const std::string arcRegion = Board({"%ADD10C,0.1*%", "D10*", "G75*", "G36*", "X-10000Y0D02*", "G01X10000Y0D01*",
                                         "G03X-10000Y0I-10000J0D01*", "G37*", "M02*"});
    struct TCase {
        const char* name;
        const std::string* text;
        double D;
        int loops;
        double area;
        double tolerance;
    };
    const std::vector<TCase> cases = {
        {"three contours in one region", &threeSquares, 0, 3, 3, 1e-4},
        {"pour with cut-in holes", &pour, 0, 3, 182, 1e-3},
        // Grown exterior whose quarter-turn corners are rounded by one segment outside the circle
        // (the mitre point: no chord cuts into the clearance), holes shrunk to 2.75 mm.
        {"pour with cut-in holes, tool path", &pour, 0.25, 3, 20.25 * 10.25 - 2 * 2.75 * 2.75, 2e-3},
        {"region with an arc edge", &arcRegion, 0, 1, Pi / 2, 1e-3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Draw(*c.text, c.D);
        ASSERT_TRUE(d->ok);
        EXPECT_EQ(LoopCount(d->poly), c.loops);
        EXPECT_NEAR(OutlineArea(d->poly), c.area, c.tolerance);
    }
}

// ---------------------------------------------------------------------------------------------
// Draws and arcs

TEST(CopperOutline, ArcsMultiQuadrant) {
    const double r = 0.25, R = 5;
    const double annulus = Pi * ((R + r) * (R + r) - (R - r) * (R - r));
    struct TCase {
        const char* name;
        std::string text;
        double area;
    };
    const std::vector<TCase> cases = {
        {"full circle", Board({"%ADD10C,0.5*%", "D10*", "G75*", "X50000Y0D02*", "G03X50000Y0I-50000J0D01*", "M02*"}),
         annulus},
        {"ccw quarter", Board({"%ADD10C,0.5*%", "D10*", "G75*", "X50000Y0D02*", "G03X0Y50000I-50000J0D01*", "M02*"}),
         annulus / 4 + Pi * r * r},
        {"cw quarter", Board({"%ADD10C,0.5*%", "D10*", "G75*", "X50000Y0D02*", "G02X0Y-50000I-50000J0D01*", "M02*"}),
         annulus / 4 + Pi * r * r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d = Draw(c.text);
        // The aperture is a 10-gon: the stroke is a little narrower than the circle.
        EXPECT_NEAR(OutlineArea(d->poly), c.area, c.area * 0.03);
    }
    // An arc shorter than one segment is a single stroke, drawn like the straight draw along it.
    const auto shortArc = Draw(Board({"%ADD10C,0.5*%", "D10*", "G75*", "X50000Y0D02*", "G03X49998Y400I-50000J0D01*",
                                      "M02*"}));
    const auto chord = Draw(Board({"%ADD10C,0.5*%", "D10*", "X50000Y0D02*", "G01X49998Y400D01*", "M02*"}));
    EXPECT_GT(OutlineArea(chord->poly), 0.15);
    EXPECT_NEAR(OutlineArea(shortArc->poly), OutlineArea(chord->poly), 1e-4);
}

TEST(CopperOutline, SingleQuadrantOffsetsTakeTheirSignsFromTheTravel) {
    struct TCase {
        const char* g;
        const char* start;
        const char* end;
        double i, j; // signed
    };
    const std::vector<TCase> cases = {
        {"G03", "X10000Y0D02*", "X0Y10000", -1, 0},
        {"G03", "X0Y10000D02*", "X-10000Y0", 0, -1},
        {"G02", "X0Y10000D02*", "X10000Y0", 0, -1},
        {"G02", "X-10000Y0D02*", "X0Y10000", 1, 0},
    };
    auto number = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 10000))); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.g) + " to " + c.end);
        const std::string arcSigned = std::string(c.g) + c.end + "I" + number(c.i) + "J" + number(c.j) + "D01*";
        const std::string arcUnsigned =
            std::string(c.g) + c.end + "I" + number(std::fabs(c.i)) + "J" + number(std::fabs(c.j)) + "D01*";
        const auto multi = Draw(Board({"%ADD10C,0.2*%", "D10*", "G75*", c.start, arcSigned.c_str(), "M02*"}));
        const auto single = Draw(Board({"%ADD10C,0.2*%", "D10*", "G74*", c.start, arcUnsigned.c_str(), "M02*"}));
        // Drawn twice: the signs are settled once.
        single->reader.DrawCircuit(single->poly, nullptr, nullptr, 0);
        const auto& op = *single->reader.OperationList[3];
        EXPECT_DOUBLE_EQ(op.IPos, c.i);
        EXPECT_DOUBLE_EQ(op.JPos, c.j);
        const double quarter = Pi / 2 * 0.2; // well below a full ring
        EXPECT_NEAR(OutlineArea(single->poly), OutlineArea(multi->poly), 1e-4);
        EXPECT_LT(OutlineArea(single->poly), quarter * 1.5);
    }
}

TEST(CopperOutline, ControlFlowAndDrills) {
    // The bare G75 after an arc inherits D01 and the arc's offsets; it must not draw a full ring.
    const auto bare = Draw(Board({"%ADD10C,0.2*%", "D10*", "G75*", "G01*", "X0Y0D02*", "G03*",
                                  "X10000Y10000I0J10000D01*", "G75*", "X50000Y0D02*", "M02*"}));
    EXPECT_EQ(LoopCount(bare->poly), 1);
    EXPECT_LT(OutlineArea(bare->poly), 0.4);

    std::vector<std::array<double, 3>> drills;
    TGerberReader reader;
    ASSERT_TRUE(ReadGerberText(reader, Board({"%ADD10C,1.6X0.8*%", "%ADD11C,1.0*%", "D10*", "X0Y0D03*",
                                              "X10000Y0D03*",        // flash
                                              "G01X20000Y0D01*",     // a draw: no hole
                                              "D01*",                // zero-length G01 draw: a flash
                                              "D11*", "X30000Y0D03*", // no hole
                                              "M02*", "D10*", "X40000Y0D03*"})));
    TMultiPolygon copper;
    reader.DrawCircuit(copper, [&](double x, double y, double diam) { drills.push_back({x, y, diam}); }, nullptr, 0);
    EXPECT_EQ(drills, (std::vector<std::array<double, 3>>{{0, 0, 0.8}, {1, 0, 0.8}, {2, 0, 0.8}}));
    double maxX = -1;
    for (const auto& loop : *copper.Outline())
        for (const auto& p : loop) maxX = std::max(maxX, double(p.x));
    EXPECT_NEAR(maxX, 3.5, 1e-4) << "nothing after M02";

    std::vector<int> progress;
    reader.DrawCircuit(copper, nullptr, [&](int i) { progress.push_back(i); }, 0);
    EXPECT_EQ(progress.size(), 8u) << "up to and including the M02 statement";

    // M01 is an optional stop: the copper after it is drawn.
    const auto stop = Draw(Board({"%ADD10C,1.0*%", "D10*", "X0Y0D03*", "M01*", "X50000Y0D03*", "M02*"}));
    EXPECT_TRUE(stop->ok);
    EXPECT_EQ(LoopCount(stop->poly), 2);
    EXPECT_TRUE(stop->reader.CopperFaults().empty());
}

// A stopped drawing ends at once: what was drawn stays as it was added, without the final union.
TEST(CopperOutline, AStoppedDrawingSkipsTheFinalUnion) {
    TGerberReader reader;
    ASSERT_TRUE(ReadGerberText(reader, Board({"%ADD10C,1.0*%", "D10*", "X0Y0D03*", "X5000Y0D03*", "G75*",
                                              "G03X0Y0I-1000J0D01*", "M02*"})));
    int asked = 0;
    TDrawControl control;
    control.Stop = [&] { return ++asked > 1; }; // the first answer at statement 0, the next at the arc
    TMultiPolygon copper;
    EXPECT_FALSE(reader.DrawCircuit(copper, nullptr, nullptr, 0, control));
    EXPECT_TRUE(reader.DrawStopped);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(copper.HasNodes());
    EXPECT_FALSE(copper.OutlineKnown()) << "the union was computed after the stop";
}

// An arc whose outline cannot be computed ends the drawing without adding it: the copper drawn
// before it keeps a valid outline.
TEST(CopperOutline, AnArcThatCannotBeComputedIsNotAdded) {
    TGerberReader reader;
    ASSERT_TRUE(ReadGerberText(reader, "%FSLAX66Y66*%\n%MOMM*%\n%ADD10C,1.0*%\nD10*\nX0Y0D03*\nG75*\n"
                                       "X0Y0D02*\nG03X0Y0I2000000000000000J0D01*\nM02*\n"));
    TMultiPolygon copper;
    EXPECT_FALSE(reader.DrawCircuit(copper, nullptr, nullptr, 0));
    EXPECT_EQ(reader.DrawError, "the outline of an arc could not be computed");
    ASSERT_TRUE(copper.Outline().has_value());
    EXPECT_EQ(LoopCount(copper), 1);
}

// ---------------------------------------------------------------------------------------------
// The tool path keeps half the cutter away from the copper, and no further.

TEST(ToolPath, EveryNodeLiesHalfACutterFromTheCopper) {
    struct TFeature {
        double ax, ay, bx, by, r; // a disc when a = b
    };
    const double D = 0.25, eps = 0.01;
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<double> pos(0, 20), radius(0.2, 1.0), len(-4, 4);
    for (int board = 0; board < 6; ++board) {
        SCOPED_TRACE(board);
        std::vector<TFeature> features;
        std::string text = std::string(Header[0]) + "\n" + Header[1] + "\n";
        std::string body = "G01*\n";
        for (int k = 0; k < 8; ++k) {
            const double r = std::round(radius(rng) * 100) / 100;
            text += "%ADD" + std::to_string(10 + k) + "C," + std::to_string(2 * r) + "*%\n";
            const double ax = std::round(pos(rng) * 10) / 10, ay = std::round(pos(rng) * 10) / 10;
            auto coord = [](double v) { return std::to_string(std::lround(v * 10000)); };
            body += "D" + std::to_string(10 + k) + "*\n";
            if (k % 2 == 0) {
                features.push_back({ax, ay, ax, ay, r});
                body += "X" + coord(ax) + "Y" + coord(ay) + "D03*\n";
            } else {
                const double bx = ax + std::round(len(rng) * 10) / 10, by = ay + std::round(len(rng) * 10) / 10;
                features.push_back({ax, ay, bx, by, r});
                body += "X" + coord(ax) + "Y" + coord(ay) + "D02*\nX" + coord(bx) + "Y" + coord(by) + "D01*\n";
            }
        }
        const auto d = Draw(text + body + "M02*\n", D);
        ASSERT_TRUE(d->ok);
        const auto& outline = d->poly.Outline();
        ASSERT_TRUE(outline && !outline->empty());
        for (const auto& loop : *outline)
            for (const auto& p : loop) {
                double nearest = 1e9;
                for (const auto& f : features)
                    nearest = std::min(nearest, DistanceToSegment(p.x, p.y, f.ax, f.ay, f.bx, f.by) - f.r);
                EXPECT_GE(nearest, D / 2 - eps) << p.x << "," << p.y;
                EXPECT_LE(nearest, D / 2 + eps) << p.x << "," << p.y;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// One board written in two dialects draws the same copper, and its drill files the same holes.

TEST(CopperOutline, MetricAndInchFilesOfOneBoardAgree) {
    // Pads on a 0.1 inch grid, a round and a rectangular track, a rectangular pad with a hole.
    const std::string metric = Lines({"%FSLAX46Y46*%", "%MOMM*%", "%ADD10C,1.524X0.8128*%", "%ADD11R,0.508X0.254*%",
                                      "%ADD12C,0.254*%", "%ADD13R,1.524X1.524X0.8128*%", "D10*", "X0Y0D03*",
                                      "X2540000Y0D03*", "D13*", "X5080000Y0D03*", "D11*", "X0Y0D02*",
                                      "G01X2540000Y2540000D01*", "D12*", "X2540000Y0D02*", "X5080000Y0D01*", "M02*"});
    const std::string inch = Lines({"%FSLAX24Y24*%", "%MOIN*%", "%ADD10C,0.06X0.032*%", "%ADD11R,0.02X0.01*%",
                                    "%ADD12C,0.01*%", "%ADD13R,0.06X0.06X0.032*%", "D10*", "X0Y0D03*", "X1000Y0D03*",
                                    "D13*", "X2000Y0D03*", "D11*", "X0Y0D02*", "G01X1000Y1000D01*", "D12*",
                                    "X1000Y0D02*", "X2000Y0D01*", "M02*"});
    std::vector<std::vector<double>> holes(2);
    std::vector<double> areas, toolAreas;
    for (const std::string* text : {&metric, &inch}) {
        TGerberReader reader;
        ASSERT_TRUE(ReadGerberText(reader, *text));
        TMultiPolygon copper, path;
        auto& found = holes[areas.size()];
        ASSERT_TRUE(reader.DrawCircuit(copper, [&](double x, double, double d) { found.insert(found.end(), {x, d}); },
                                       nullptr, 0));
        ASSERT_TRUE(reader.DrawCircuit(path, nullptr, nullptr, 0.25));
        areas.push_back(OutlineArea(copper));
        toolAreas.push_back(OutlineArea(path));
        reader.GetExtents(copper);
        EXPECT_NEAR(reader.Extents.XMax, 5.08 + 0.762, 1e-4);
        EXPECT_NEAR(reader.Extents.YMax, 2.54 + 0.254 / 2, 1e-4); // the rectangle track's corner
    }
    EXPECT_NEAR(areas[0], areas[1], 1e-4);
    EXPECT_NEAR(toolAreas[0], toolAreas[1], 1e-4);
    EXPECT_GT(toolAreas[0], areas[0]);
    for (const auto& h : holes) {
        ASSERT_EQ(h.size(), 6u);
        EXPECT_NEAR(h[4], 5.08, 1e-6);
        EXPECT_NEAR(h[5], 0.8128, 1e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// Statements with several G codes, as older CAD programs write arcs: every G word acts.

TEST(CopperOutline, EveryGWordOfAStatementActs) {
    const double r = 0.15 * 25.4, w = 0.01 * 25.4; // ring radius and width, mm
    const auto ring = Draw(Lines({"%FSLAX23Y23*%", "%MOIN*%", "%ADD10C,0.010*%", "D10*",
                                  "X3550Y1700D02*G75G03I150J0X3550Y1701D01*", "M02*"}));
    ASSERT_TRUE(ring->ok);
    const auto& ops = ring->reader.OperationList;
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[2]->ActiveGCode, 75);
    EXPECT_TRUE(ops[2]->NoMotion);
    EXPECT_EQ(ops[3]->ActiveGCode, 3);
    // An almost full ring (359.6 degrees), not a 0.001 inch stroke. Apertures this small are
    // hexagons, whose strokes are on average 0.955 of their width wide.
    EXPECT_NEAR(OutlineArea(ring->poly), 0.955 * 2 * Pi * r * w, 0.02 * 2 * Pi * r * w);

    // G54 only selects the aperture in old files; the arc mode before it still holds.
    const auto old = Draw(Board({"%ADD10C,0.2*%", "G75*", "G54D10*", "X50000Y0D02*", "G03X50000Y-350I-50000J0D01*",
                                 "M02*"}));
    ASSERT_TRUE(old->ok);
    EXPECT_NEAR(OutlineArea(old->poly), 0.955 * 2 * Pi * 5 * 0.2, 0.02 * 2 * Pi * 5 * 0.2);
}

// ---------------------------------------------------------------------------------------------
// Arcs are swept as one shape: the same copper as the aperture drawn along many short chords of
// the arc, for apertures of every kind, also where the aperture is wider than the arc's radius.

TEST(CopperOutline, SweptArcsCoverWhatTheApertureCoversOnItsWay) {
    struct TCase {
        const char* aperture;
        double radius, fromDeg, toDeg;
    } cases[] = {
        {"%ADD10R,2.0X1.5*%", 2.5, 0, 360},   // a 5 mm circle drawn with a rectangle
        {"%ADD10R,2.0X1.5*%", 0.6, 30, 250},  // narrower than the aperture
        {"%ADD10P,1.5X6X10*%", 3, -40, 130},  // hexagon
        {"%ADD10O,1.6X0.6*%", 4, 10, 200},    // obround
        {"%ADD10C,0.8*%", 0.3, 0, 300},       // a circle wider than the arc's radius
        {"%ADD10C,0.5*%", 10, 200, 380},
        {"%ADD10C,6.0*%", 40, 0, 270},        // a large round aperture along a long arc
    };
    auto coord = [](double v) { return std::to_string(std::lround(v * 10000)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.aperture) + " r=" + std::to_string(c.radius));
        const double a0 = c.fromDeg * Pi / 180, a1 = c.toDeg * Pi / 180;
        auto at = [&](double a) { return "X" + coord(c.radius * std::cos(a)) + "Y" + coord(c.radius * std::sin(a)); };
        const bool full = c.toDeg - c.fromDeg == 360;
        std::string arc = Board({c.aperture, "D10*", "G75*"}) + at(a0) + "D02*\nG03" + (full ? at(a0) : at(a1)) + "I" +
                          coord(-c.radius * std::cos(a0)) + "J" + coord(-c.radius * std::sin(a0)) + "D01*\nM02*\n";
        std::string chords = Board({c.aperture, "D10*", "G01*"}) + at(a0) + "D02*\n";
        const int steps = 720;
        for (int k = 1; k <= steps; ++k) chords += at(a0 + (a1 - a0) * k / steps) + "D01*\n";
        chords += "M02*\n";
        const auto swept = Draw(arc), reference = Draw(chords);
        ASSERT_TRUE(swept->ok && reference->ok);
        const double want = OutlineArea(reference->poly);
        EXPECT_NEAR(OutlineArea(swept->poly), want, 0.002 * want + 0.005);
        EXPECT_EQ(LoopCount(swept->poly), LoopCount(reference->poly));
    }
}

// A small file of long arcs drawn with a rectangle (it once took seconds and hundreds of
// megabytes): the work per arc is bounded, and a drawing can be stopped.
TEST(CopperOutline, LongArcsAreBoundedAndStoppable) {
    TGerberReader reader;
    ASSERT_TRUE(reader.ReadFile(std::string(PCBWIZARD_FIXTURES) + "/slow_arcs.gbr"));
    TMultiPolygon poly;
    ASSERT_TRUE(reader.DrawCircuit(poly, nullptr, nullptr, 0.25));
    size_t nodes = 0;
    for (const auto& loop : *poly.Outline()) nodes += loop.size();
    EXPECT_GT(nodes, 0u);
    EXPECT_LT(nodes, 60000u);

    int asked = 0;
    TDrawControl control;
    control.Stop = [&] { return ++asked > 1; };
    EXPECT_FALSE(reader.DrawCircuit(poly, nullptr, nullptr, 0, control));
    EXPECT_TRUE(reader.DrawStopped);
    EXPECT_TRUE(reader.DrawCircuit(poly, nullptr, nullptr, 0));
    EXPECT_FALSE(reader.DrawStopped);
    EXPECT_TRUE(reader.CopperFaults().empty()) << "a stop is no fault of the board";
}

// A drawing that grows beyond its node budget ends part-way with the copper drawn so far and says
// why; the board's copper is then incomplete.
TEST(CopperOutline, NodeBudgetEndsTheDrawingWithAFault) {
    TGerberReader reader;
    ASSERT_TRUE(ReadGerberText(reader, Board({"%ADD10R,1X1*%", "D10*", "X0Y0D03*", "X30000Y0D03*",
                                              "X60000Y0D03*", "X90000Y0D03*", "M02*"})));
    TMultiPolygon poly;
    ASSERT_TRUE(reader.DrawCircuit(poly, nullptr, nullptr, 0));
    EXPECT_EQ(LoopCount(poly), 4);
    reader.MaxDrawNodes = 12; // a square pad has five nodes: two pads fit
    EXPECT_FALSE(reader.DrawCircuit(poly, nullptr, nullptr, 0));
    EXPECT_FALSE(reader.DrawStopped);
    EXPECT_EQ(LoopCount(poly), 2) << "the copper drawn so far stays";
    EXPECT_EQ(
        reader.CopperFaults(),
        std::vector<std::string>{"the drawing stopped part-way: the drawing is too large: more than 12 nodes "
                                 "would be needed to draw this file"});
}

namespace {

// Millimetres as a file writes them, from whole nanometres (no locale, no rounding).
std::string MmText(long long nm) {
    const std::string sign = nm < 0 ? "-" : "";
    nm = std::llabs(nm);
    std::string fraction = std::to_string(nm % 1000000);
    fraction.insert(0, 6 - fraction.size(), '0');
    return sign + std::to_string(nm / 1000000) + "." + fraction;
}

// Four rectangles in a pinwheel about the origin that, grown by a 0.25 mm cutter, overlap one
// another everywhere in a 4 mm square but for a square hole 2 x Half wide at its centre: where
// the cutter would plunge on one spot.
std::string PinwheelBoard(long long Half) {
    const long long grow = 125000, side = 2000000, lap = 100000;
    struct TRect {
        long long x0, y0, x1, y1;
    } grown[] = {
        {-Half - lap, Half, side, side},
        {Half, -side, side, Half + lap},
        {-side, -side, Half + lap, -Half},
        {-side, -Half - lap, -Half, side},
    };
    std::string s = "%FSLAX36Y36*%\n%MOMM*%\n";
    int d = 10;
    for (const TRect& r : grown) {
        const long long w = r.x1 - r.x0 - 2 * grow, h = r.y1 - r.y0 - 2 * grow;
        s += "%ADD" + std::to_string(d) + "R," + MmText(w) + "X" + MmText(h) + "*%\n";
        s += "D" + std::to_string(d) + "*\nX" + std::to_string((r.x0 + r.x1) / 2) + "Y" + std::to_string((r.y0 + r.y1) / 2) +
             "D03*\n";
        ++d;
    }
    return s + "M02*\n";
}

} // namespace

// Grown features that meet all round but for a sliver within the cutter path's resolution leave
// no loop there (the cutter would only plunge); a hole just above it stays a loop to cut.
TEST(ToolPath, LoopsWithinThePathResolutionAreDropped) {
    struct TCase {
        long long half; // nm
        int loops;
    } cases[] = {{500, 1}, {900, 1}, {2000, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.half);
        const auto d = Draw(PinwheelBoard(c.half), 0.25);
        ASSERT_TRUE(d->ok);
        EXPECT_EQ(LoopCount(d->poly), c.loops);
        EXPECT_EQ(d->poly.ContourCount(), c.loops);
        EXPECT_EQ(LoopCount(Draw(PinwheelBoard(c.half), 0)->poly), 4) << "the copper itself is four pads";
    }
}
