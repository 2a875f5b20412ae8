// What a block becomes, without a window or a controller.
#include "app/BlockStepper.h"

#include "tests/app/RunnerTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The home position handed to every stepper here; the return-home targets below are derived from
// it.
const TRVector ReturnHome{-200, 175, 0};

// Table-driven, and SCOPED_TRACE puts each case's name on any failure.
TEST(BlockStepper, BlocksBecomeTheirTargets) {
    struct Case {
        const char* name;
        TMoveBlock move;
        TRVector offset, workOffset, last;
        TBlockAction action;
        TRVector target;
    };
    // Each case gives the move, program offset, work offset and last position. In the line case,
    // the offset (100, 50, 0) plus (20, 30, -1) gives (120, 80, -1), while (7, 8, 9) in the
    // work-offset case is never added. The rapid keeps X and Y from the last position (-20, 30).
    const Case cases[] = {
        {"a rapid giving only Z keeps X and Y where the tool is", Move(mbtRapid, {NG, NG, 2}), {100, 50, 0}, {},
         {-20, 30, 1}, TBlockAction::Rapid, {-20, 30, 2}},
        {"a line takes the program's place on the table", Move(mbtLinear, {20, 30, -1}), {100, 50, 0}, {},
         {0, 0, 0}, TBlockAction::Linear, {120, 80, -1}},
        {"the work offset is the controller's business", Move(mbtLinear, {1, 2, 3}), {}, {7, 8, 9}, {},
         TBlockAction::Linear, {1, 2, 3}},
        {"a return home ends at the home position less the work offset", Move(mbtG28, {1, 2, 3}),
         {100, 50, 0}, {-10, 5, -2}, {20, 30, 2}, TBlockAction::ReturnHome, {-190, 170, 2}},
        {"a tool definition moves nothing", Move(mbtToolDef, {5, 5, 5}), {100, 50, 0}, {}, {1, 2, 3},
         TBlockAction::None, {1, 2, 3}},
        {"nor does a set position", Move(mbtG92, {5, 5, 5}), {}, {}, {1, 2, 3}, TBlockAction::None, {1, 2, 3}},
        {"nor a lone M-code", Move(mbtMcode, {NG, NG, NG}, {3}), {}, {}, {1, 2, 3}, TBlockAction::None, {1, 2, 3}},
    };
    // In the return-home case the target is ReturnHome less the work offset: (-200, 175, 0) -
    // (-10, 5, -2) = (-190, 170, 2). Neither the program offset nor the move's coordinates enter
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A one-move program per case, so the offset reaches the stepper through the program.
        const auto program = MakeProgram({.moves = {c.move}, .offset = c.offset});
        const TBlockPlan plan = TBlockStepper(c.workOffset, ReturnHome).Plan(c.move, *program, c.last);
        EXPECT_EQ(plan.Action, c.action);
        EXPECT_EQ(plan.Target, c.target);
    }
}

TEST(BlockStepper, ReturnHomeRisesOverTheToolFirst) {
    const auto program = MakeProgram({.moves = {Move(mbtG28, {NG, NG, NG})}, .offset = {100, 50, 0}});
    // The last position (120, 80, 2) plus the work offset (1, 2, 3) gives the over-tool X 121 and
    // Y 82.
    const TBlockPlan plan =
        TBlockStepper({1, 2, 3}, ReturnHome).Plan(program->MoveList()[0], *program, {120, 80, 2});
    EXPECT_EQ(plan.OverTool, (TRVector{121, 82, 0})); // machine co-ordinates, Z 0
    EXPECT_EQ(plan.Home, ReturnHome);
}

TEST(BlockStepper, MCodesInTheirOrderWithTheirSpindleAndTools) {
    struct Case {
        const char* name;
        int code, tool;
        int sent;
        double data;
        bool toolChange;
        int spindle;
    };
    // Diameter 0.8 goes with tool 112 and 3.175 with tool 5, going by the cases below.
    const TToolDefs defs{{0.8, 112}, {3.175, 5}};
    // For M6 the sent code is 600 plus the tool's remainder modulo 100: 112 gives 612, and -112
    // gives 600 - 12 = 588. Other codes go out unchanged with data -1, and only 3, 5 and 30 set
    // the spindle, to 1, 0 and 0.
    const Case cases[] = {
        {"tool 112 is asked as tool 12 with its own diameter", 6, 112, 612, 0.8, true, -1},
        {"a tool of one digit", 6, 5, 605, 3.175, true, -1},
        {"a tool without definition passes diameter 0", 6, 7, 607, 0, true, -1},
        {"the remainder takes the sign of the tool", 6, -112, 588, 0, true, -1},
        {"M3 switches the spindle on", 3, 5, 3, -1, false, 1},
        {"M5 switches it off", 5, 5, 5, -1, false, 0},
        {"M30 too", 30, 5, 30, -1, false, 0},
        {"others leave it", 8, 5, 8, -1, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TMCodeStep step = TBlockStepper::MCodeStep(c.code, Move(mbtMcode, {}, {c.code}, c.tool), defs);
        EXPECT_EQ(step.Code, c.sent);
        EXPECT_DOUBLE_EQ(step.Data, c.data);
        EXPECT_EQ(step.ToolChange, c.toolChange);
        EXPECT_EQ(step.Spindle, c.spindle);
    }
    // One block carries M6, M3 and M8 on tool 112; its steps keep that order, with the tool change
    // already sent as 612.
    const auto program = MakeProgram({.moves = {Move(mbtRapid, {1, 1, 1}, {6, 3, 8}, 112)}, .toolDefs = defs});
    const TBlockPlan plan = TBlockStepper({}, ReturnHome).Plan(program->MoveList()[0], *program, {});
    ASSERT_EQ(plan.MCodes.size(), 3u);
    EXPECT_EQ(plan.MCodes[0].Code, 612);
    EXPECT_EQ(plan.MCodes[1].Code, 3);
    EXPECT_EQ(plan.MCodes[2].Code, 8);
}

TEST(BlockStepper, ArcsInBothDriversTerms) {
    struct Case {
        const char* name;
        TRVector start, end, centre, normal;
        int plane;
        bool clockwise;
        double degrees, end1, end2, centre1, centre2;
    };
    // Degrees are positive for clockwise and negative for counter-clockwise. End and centre come
    // as the two in-plane coordinates, and plane is 17, 18 or 19 for XY, XZ and YZ, or 0 for a
    // normal not along an axis.
    const Case cases[] = {
        {"clockwise quarter in XY", {10, 0, 0}, {0, -10, 0}, {0, 0, 0}, {0, 0, -1}, 17, true, 90, 0, -10, 0, 0},
        {"counter-clockwise quarter in XY", {10, 0, 0}, {0, 10, 0}, {0, 0, 0}, {0, 0, 1}, 17, false, -90, 0, 10, 0,
         0},
        // Whole millimetres would end this one at (10, 0) about (5, 0).
        {"half circle to a fraction of a millimetre", {0, 0, 0}, {10.6, 0, 0}, {5.3, 0, 0}, {0, 0, -1}, 17, true, 180,
         10.6, 0, 5.3, 0},
        {"XZ takes X and Z", {0, 4, -1}, {2, 4, 1}, {2, 4, -1}, {0, 1, 0}, 18, true, 90, 2, 1, 2, -1},
        {"YZ takes Y and Z", {7, 0, 0}, {7, 0, 4}, {7, 0, 2}, {1, 0, 0}, 19, false, -180, 0, 4, 0, 2},
        {"a free plane", {0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0.7071, 0.7071, 0}, 0, false, 0, 1, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TArcRequest arc = TBlockStepper::ArcRequest(c.start, c.end, c.normal, c.centre);
        EXPECT_EQ(arc.Plane, c.plane);
        if (c.plane == 0) continue; // nothing is sent for it
        EXPECT_EQ(arc.Clockwise, c.clockwise);
        EXPECT_NEAR(arc.Degrees, c.degrees, 1e-9);
        EXPECT_DOUBLE_EQ(arc.End1, c.end1);
        EXPECT_DOUBLE_EQ(arc.End2, c.end2);
        EXPECT_DOUBLE_EQ(arc.Centre1, c.centre1);
        EXPECT_DOUBLE_EQ(arc.Centre2, c.centre2);
    }
}

TEST(BlockStepper, ArcPlanTakesTheProgramsPlaceForEndAndCentre) {
    const auto program =
        MakeProgram({.moves = {ArcMove({10.6, 0, NG}, {5.3, 0, 0}, {0, 0, -1})}, .offset = {100, 50, -1}});
    // The end (10.6, 0, unset) lands at (110.6, 50), with Z kept from the last position at -2. The
    // centre takes the full offset (100, 50, -1), giving (105.3, 50, -1).
    const TBlockPlan plan = TBlockStepper({}, ReturnHome).Plan(program->MoveList()[0], *program, {100, 50, -2});
    EXPECT_EQ(plan.Action, TBlockAction::Arc);
    EXPECT_EQ(plan.Target, (TRVector{110.6, 50, -2}));
    EXPECT_EQ(plan.Centre, (TRVector{105.3, 50, -1}));
    EXPECT_DOUBLE_EQ(plan.Arc.End1, 110.6);
    EXPECT_DOUBLE_EQ(plan.Arc.Centre1, 105.3);
    EXPECT_TRUE(plan.Arc.Clockwise);
}

TEST(BlockStepper, GroupedMovesComeToolByToolInProgramOrder) {
    // Tool 0 (before any T) is nobody's tool change and stays out; tool 112 is kept like any other.
    const auto first = MakeProgram({.moves = {Move(mbtRapid, {0, 0, 5}, {}, 0), Move(mbtLinear, {1, 0, NG}, {6}, 1),
                                              Move(mbtLinear, {2, 0, 0}, {6}, 112), Move(mbtLinear, {3, 0, 0}, {}, 1)},
                                    .offset = {100, 0, 0},
                                    .toolChanges = {{1, 1}, {2, 112}, {3, 1}}});
    const auto second = MakeProgram({.moves = {Move(mbtLinear, {4, 0, 0}, {6}, 112), Move(mbtLinear, {5, 0, 0}, {6}, 1)},
                                     .offset = {0, 200, 0},
                                     .toolChanges = {{0, 112}, {1, 1}}});
    const std::vector<const TProgram*> runnable{first.get(), second.get()};
    EXPECT_EQ(TBlockStepper::CollectUsedTools(runnable), (std::set<int>{1, 112}));

    // Tool 1's moves come before tool 112's, each in program order across both programs, and each
    // end gets its own program's offset: (4, 0, 0) plus (0, 200, 0) gives (4, 200, 0). Only the
    // tool-0 rapid is dropped, so five of the six moves remain.
    const TMoveList moves = TBlockStepper::BuildGroupedMoves(runnable);
    ASSERT_EQ(moves.size(), 5u);
    const struct {
        int tool;
        TRVector end;
    } expected[] = {{1, {101, 0, NG}}, {1, {103, 0, 0}}, {1, {5, 200, 0}}, {112, {102, 0, 0}}, {112, {4, 200, 0}}};
    for (size_t i = 0; i < moves.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(moves[i].Tool, expected[i].tool);
        EXPECT_EQ(moves[i].EndV, expected[i].end); // placed on the table, the never-given Z kept
    }
    // An empty program list yields no moves.
    EXPECT_TRUE(TBlockStepper::BuildGroupedMoves({}).empty());
}

TEST(BlockStepper, GroupedRunKeepsTheReturnHomesThatFollowATool) {
    // Within one tool's pass a return home is kept when it is the first after moves of that tool
    // and, in the last program, when it lies among its last five moves; the others are dropped.
    const auto a = MakeProgram({.moves = {Move(mbtLinear, {1, 0, 0}, {6}, 1), Move(mbtG28, {NG, NG, NG}, {}, 1),
                                          Move(mbtLinear, {1, 1, 0}, {6}, 2), Move(mbtG28, {NG, NG, NG}, {}, 2)},
                                .toolChanges = {{0, 1}, {2, 2}}});
    const auto b = MakeProgram({.moves = {Move(mbtLinear, {2, 0, 0}, {6}, 1), Move(mbtG28, {NG, NG, NG}, {}, 1),
                                          Move(mbtLinear, {2, 1, 0}, {6}, 2), Move(mbtLinear, {2, 2, 0}, {}, 2),
                                          Move(mbtLinear, {2, 3, 0}, {}, 2), Move(mbtLinear, {2, 4, 0}, {}, 2),
                                          Move(mbtG28, {NG, NG, NG}, {}, 2)},
                                .toolChanges = {{0, 1}, {2, 2}}});
    // Traced: tool 1's pass takes a's line and the return home after it, then b's line and its
    // return home. Tool 2's pass takes a's line and return home, then b's four lines and its
    // closing return home, which lies among b's last five moves.
    const TMoveList moves = TBlockStepper::BuildGroupedMoves({a.get(), b.get()});
    std::vector<std::string> kinds;
    for (const TMoveBlock& move : moves)
        kinds.push_back(move.MoveType == mbtG28 ? "G28" : "T" + std::to_string(move.Tool));
    EXPECT_EQ(kinds, (std::vector<std::string>{"T1", "G28", "T1", "G28", "T2", "G28", "T2", "T2", "T2", "T2", "G28"}));
}

} // namespace
