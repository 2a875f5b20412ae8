/*
 * Turns one program block into a plan for the runner, and merges several programs into one move
 * list grouped by tool. Plan lists the block's M-code steps, takes the move's target from
 * MoveTarget, then adds arc data or the two return-home points. Arc centres receive the same
 * placement as targets, so ArcRequest works in one frame. BuildGroupedMoves walks every runnable
 * program once for each tool that CollectUsedTools finds, shifting each kept move by its program's
 * offset.
 */
#include "app/BlockStepper.h"

#include <cmath>
#include <numbers>

TBlockStepper::TBlockStepper(const TRVector& workOffset, const TRVector& returnHome)
    : workOffset_(workOffset), returnHome_(returnHome) {}

TRVector MoveTarget(const TMoveBlock& move, const TRVector& last, const TRVector& placement, const TRVector& home) {
    switch (move.MoveType) {
    case mbtLinear:
    case mbtRapid:
    case mbtArc: return TBlockStepper::TakeGivenAxes(last, move, placement);
    case mbtG28: return home;
    default: return last;
    }
}

// Only X, Y and Z are read. Worked example: previous (10,20,5), EndV (3, not given, -1), offset
// (100,50,0) gives (103,20,-1).
TRVector TBlockStepper::TakeGivenAxes(const TRVector& previous, const TMoveBlock& move, const TRVector& offset) {
    TRVector target = previous;
    for (int axis : {AxisX, AxisY, AxisZ})
        if (move.EndV[axis] != NeverGiven) target[axis] = move.EndV[axis] + offset[axis];
    return target;
}

// Tools 12 and 112 both give 612; tool -3 gives 597.
int TBlockStepper::ToolChangeCode(int tool) {
    // C++ % keeps the sign of the tool number, as the controller expects.
    return 600 + tool % 100;
}

TMCodeStep TBlockStepper::MCodeStep(int code, const TMoveBlock& move, const TToolDefs& toolDefs) {
    TMCodeStep step;
    // M6 is replaced by the tool's own code and leaves Spindle at -1.
    if (code == 6) {
        step.Code = ToolChangeCode(move.Tool);
        step.Data = GetToolDiameter(toolDefs, move.Tool);
        step.ToolChange = true;
        return step;
    }
    step.Code = code;
    if (code == 3) step.Spindle = 1;
    // Both M5 and M30 switch the spindle off; any other code leaves Spindle at -1.
    if (code == 5 || code == 30) step.Spindle = 0;
    return step;
}

TArcRequest TBlockStepper::ArcRequest(const TRVector& start, const TRVector& end, const TRVector& normal,
                                      const TRVector& centre) {
    TArcRequest arc;
    double radius = 0, startAngle = 0, endAngle = 0, sweep = 0;
    ArcAngles(start, end, centre, normal, arc.Clockwise, radius, startAngle, endAngle, sweep);
    arc.Plane = ArcPlaneFromNormal(normal);
    // The sweep is turned from radians into degrees: a sweep of pi/2 gives 90, sent as -90 when
    // counter-clockwise.
    const double degrees = sweep * 180 / std::numbers::pi;
    arc.Degrees = arc.Clockwise ? degrees : -degrees;
    // Plane 17 uses X and Y, plane 18 uses X and Z, and plane 19 uses Y and Z; any other plane
    // keeps X and Y.
    int first = AxisX, second = AxisY;
    if (arc.Plane == 18) second = AxisZ;
    if (arc.Plane == 19) first = AxisY, second = AxisZ;
    arc.End1 = end[first];
    arc.End2 = end[second];
    arc.Centre1 = centre[first];
    arc.Centre2 = centre[second];
    return arc;
}

TBlockPlan TBlockStepper::Plan(const TMoveBlock& move, const TProgram& program, const TRVector& last) const {
    return Plan(move, program.Offset, program.ToolDefs, last);
}

TBlockPlan TBlockStepper::Plan(const TMoveBlock& move, const TRVector& offset, const TToolDefs& toolDefs,
                               const TRVector& last) const {
    TBlockPlan plan;
    for (int code : move.MCodes)
        plan.MCodes.push_back(MCodeStep(code, move, toolDefs));
    // The table frame: the return-home position less the work offset.
    TRVector home;
    // Worked example: returnHome (500,300,0) less workOffset (200,100,-50) gives (300,200,50).
    SubtractRVectors(returnHome_, workOffset_, home);
    plan.Target = MoveTarget(move, last, offset, home);
    switch (move.MoveType) {
    case mbtLinear:
    case mbtRapid:
        plan.Action = move.MoveType == mbtLinear ? TBlockAction::Linear : TBlockAction::Rapid;
        break;
    case mbtArc:
        plan.Action = TBlockAction::Arc;
        // The normal gets no offset because it is a direction, not a point.
        for (int axis : {AxisX, AxisY, AxisZ}) plan.Centre[axis] = move.CentreV[axis] + offset[axis];
        plan.Normal = move.NormalV;
        // The arc starts at the previous target, so `last` must already be in the table frame.
        plan.Arc = ArcRequest(last, plan.Target, plan.Normal, plan.Centre);
        break;
    case mbtG28:
        // The block's own co-ordinates are not used: up to machine Z 0 over the tool, then home.
        plan.Action = TBlockAction::ReturnHome;
        // `last` plus the work offset turns the table-frame point back into machine co-ordinates;
        // Target stays the table-frame home.
        plan.OverTool = {last.x + workOffset_.x, last.y + workOffset_.y, 0};
        plan.Home = returnHome_;
        break;
    default:
        break;
    }
    return plan;
}

std::set<int> TBlockStepper::CollectUsedTools(const std::vector<const TProgram*>& runnable) {
    std::set<int> used;
    for (const TProgram* program : runnable)
        for (const TToolChangePoint& change : program->ToolChanges) used.insert(change.ToolNumber);
    return used;
}

TMoveList TBlockStepper::BuildGroupedMoves(const std::vector<const TProgram*>& runnable) {
    TMoveList moves;
    // A return home is kept when it is the first to follow moves of the tool being collected, or
    // when the last program brings one among its last five moves; the others are dropped.
    bool homeTaken = false;
    // Worked example: tools {1,2} and one program [T1 move, G28, T2 move, G28]. The first pass
    // keeps the T1 move and the first G28. The second pass keeps the T2 move and the last G28,
    // which gives four moves. With no tool changes the result is empty.
    for (int tool : CollectUsedTools(runnable)) {
        bool lastProgram = true;
        for (size_t p = 0; p < runnable.size(); ++p) {
            const TMoveList& list = runnable[p]->MoveList();
            const bool lastRunnable = p + 1 == runnable.size();
            for (size_t j = 0; j < list.size(); ++j) {
                const TMoveBlock& move = list[j];
                // Lists of fewer than five moves never set this here.
                if (j + 5 == list.size() && lastRunnable) lastProgram = true;
                // A G28 is judged whatever its own Tool is.
                if (move.MoveType == mbtG28) {
                    if (lastProgram && !homeTaken) {
                        moves.push_back(CopyMoveWithOffset(move, runnable[p]->Offset));
                        lastProgram = false;
                        homeTaken = true;
                    }
                } else if (move.Tool == tool) {
                    moves.push_back(CopyMoveWithOffset(move, runnable[p]->Offset));
                    homeTaken = false;
                }
            }
        }
    }
    return moves;
}
