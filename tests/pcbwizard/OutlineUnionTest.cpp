// The outline computed in pieces: a pour whose clear windows hold pads, through the wizard's
// cutter path.

#include "OutlineTestSupport.h"
#include "WizardModelSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace wiztest;

// A pour with clear windows, round and square, and a pad back inside each: every pad keeps its
// own loop in the cutter path, inside the loop of its window, for every cutter. Two of the
// windows lie close together in one crowded cell of the outline's grid, on either side of the
// line along which the winding about them is read.
TEST(OutlineUnion, PadsInClearWindowsOfAPourKeepTheirLoops) {
    TQuietUi quiet;
    TGWizModel model;
    ASSERT_TRUE(model.LoadGerberFile(FixturePath("pour_windows.gbr")));
    ASSERT_EQ(LoopCount(model.Circuit), 7);
    const std::pair<double, double> pads[] = {{10, 4}, {10, 7.5}, {15, 15}};
    for (const double cutter : {0.1, 0.2, 0.25, 0.3, 0.4}) {
        SCOPED_TRACE(cutter);
        model.UserChangedCutterDiameter(cutter);
        ASSERT_TRUE(model.CalculateToolPaths());
        const auto& outline = model.ToolPath.Outline();
        ASSERT_TRUE(outline.has_value());
        EXPECT_EQ(outline->size(), 7u);
        EXPECT_FALSE(model.IsolationWarning);
        for (const auto& [x, y] : pads) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // About the pad's centre: the pour's exterior, its window's hole and its own loop,
            // from the largest to the smallest.
            std::vector<double> areas;
            for (const auto& loop : *outline)
                if (WindingAround(loop, x, y) != 0) areas.push_back(SignedArea(loop));
            std::sort(areas.begin(), areas.end(),
                      [](double a, double b) { return std::fabs(a) > std::fabs(b); });
            ASSERT_EQ(areas.size(), 3u);
            EXPECT_GT(areas[0], 0);
            EXPECT_LT(areas[1], 0);
            EXPECT_GT(areas[2], 0);
            EXPECT_LT(areas[2], 1.001 * (1.6 + cutter) * (1.6 + cutter)); // the pad's own loop
        }
    }
}
