/*
 * Checks the conversions between millimetres and motor steps that read the machine parameters: the
 * working-area test and what it writes back for a point, rounding millimetres to whole steps, and
 * turning steps back into position text and vectors. Each test changes the scales only inside its
 * own TParamsGuard.
 */
#include "core/MachineUnits.h"
#include "platform/wire/NumText.h"
#include "core/ZembaParams.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

TEST(MachineUnits, WorkingAreaWithDefaultLimits) {
    TParamsGuard params;
    const double nan = std::nan("");
    struct Case {
        double x, y, z;
        bool inside;
        double ex, ey, ez;
    };
    // A point inside keeps its coordinates. A point outside comes back as how far each axis lies
    // past its limit, with 0 on axes that are inside. For example, (10, 100, -40) gives (10, 0,
    // -5), and (-100, 210.5, 6) gives (0, 0.5, 1).
    const Case cases[] = {
        {-100, 100, 0, true, -100, 100, 0},
        {10, 100, -40, false, 10, 0, -5},
        {-330, 210, 5, true, -330, 210, 5}, // limits included
        {0, -5, -35, true, 0, -5, -35},
        {-332, 0, 0, false, -2, 0, 0},
        {-100, 210.5, 6, false, 0, 0.5, 1},
    };
    for (const auto& c : cases) {
        double x = c.x, y = c.y, z = c.z;
        EXPECT_EQ(WithinWorkingArea(x, y, z), c.inside) << c.x << " " << c.y << " " << c.z;
        EXPECT_DOUBLE_EQ(x, c.ex);
        EXPECT_DOUBLE_EQ(y, c.ey);
        EXPECT_DOUBLE_EQ(z, c.ez);
    }
    // A NaN coordinate counts as outside and leaves the other axes untouched.
    double x = nan, y = 0, z = 0;
    EXPECT_FALSE(WithinWorkingArea(x, y, z));
    EXPECT_EQ(y, 0);
    EXPECT_EQ(z, 0);
}

TEST(MachineUnits, StepRounding) {
    TParamsGuard params;
    struct Case {
        double scale, mm;
        int steps;
    };
    // Halves round to the even step: 2.5 gives 2, 7.5 gives 8, -2.5 gives -2 and 1.5 gives 2. A
    // zero, negative or NaN scale or distance gives 0, and an overflowing product clamps to
    // INT_MAX or INT_MIN.
    const Case cases[] = {
        {400, 1.25, 500}, {40, 0.0625, 2}, {40, 0.1875, 8}, {40, -0.0625, -2}, {40, 0.0375, 2},
        {0, 5, 0},        {-40, 5, 0},     {400, 1e12, INT_MAX}, {400, -1e12, INT_MIN}, {400, std::nan(""), 0},
        {std::nan(""), 5, 0},
    };
    for (const auto& c : cases) {
        params->StepsPerMM = c.scale;
        params->StepsPerMMZ = c.scale;
        EXPECT_EQ(MMToStepsXY(c.mm), c.steps) << c.scale << " x " << c.mm;
        EXPECT_EQ(MMToStepsZ(c.mm), c.steps) << c.scale << " x " << c.mm;
    }
    // XY and Z each use their own scale, so a zero Z scale leaves XY at 400 steps per millimetre.
    params->StepsPerMM = 400;
    params->StepsPerMMZ = 0;
    EXPECT_EQ(MMToStepsXY(1), 400);
    EXPECT_EQ(MMToStepsZ(1), 0);
}

TEST(MachineUnits, PositionText) {
    TParamsGuard params;
    params->StepsPerMM = 400;
    EXPECT_EQ(StepsToTextXY(12340), "30.850");
    EXPECT_EQ(StepsToTextXY(-400), "-1.000");
    // 787 / 78.74025 is 9.99489, which shows as "9.995".
    EXPECT_EQ(StepsToTextZ(7874), "100.000"); // 99.99968 at 78.74025
    EXPECT_EQ(StepsToTextZ(787), "9.995");
    EXPECT_EQ(MMToText(12345.6789), "12345.680");
    {
        TDecimalSeparatorGuard comma(',');
        EXPECT_EQ(StepsToTextXY(12340), "30,850");
    }
    params->StepsPerMM = 0;
    params->StepsPerMMZ = -1;
    EXPECT_EQ(StepsToTextXY(12340), "???");
    EXPECT_EQ(StepsToTextZ(12340), "???");
}

TEST(MachineUnits, StepsToMillimetres) {
    TParamsGuard params;
    params->StepsPerMM = 400;
    TRVector mm;
    StepsToMM(TIVector{400, -800, 7874}, mm);
    EXPECT_DOUBLE_EQ(mm.x, 1);
    EXPECT_DOUBLE_EQ(mm.y, -2);
    EXPECT_NEAR(mm.z, 99.99968, 1e-5);

    // x and y use the XY scale and z uses the Z scale, so a zero Z scale only zeroes z.
    params->StepsPerMMZ = 0;
    StepsToMM(TIVector{400, -800, 7874}, mm);
    EXPECT_EQ(mm, MakeRVector(1, -2, 0));

    params->StepsPerMM = 0;
    StepsToMM(TIVector{400, -800, 7874}, mm);
    EXPECT_EQ(mm, TRVector{});
}

} // namespace
