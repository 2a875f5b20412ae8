#pragma once
// The block feeder's stepping, without a window or a controller: what one block of a program turns
// into (its M-codes, the target of its move in the table frame, the arc in each driver's terms, the
// two moves of a return home), and the combined program of grouped tools. The job runner carries a
// plan out on the controller one call at a time and checks between the calls that its run still
// goes on (JobRunner.cpp).

#include "core/MoveBlocks.h"
#include "core/VectorsNet.h"

#include <set>
#include <vector>

// One M-code of a block, as the controller gets it.
struct TMCodeStep {
    int Code = 0;        // a tool change is 600 + the tool number mod 100 (the sign of the tool)
    double Data = -1.0;  // the tool's diameter for a tool change, else -1
    bool ToolChange = false;
    int Spindle = -1;    // what it does to the spindle once carried out: 1 on, 0 off, -1 nothing
};

// An arc in the two drivers' terms. Plane 17 (XY), 18 (XZ) or 19 (YZ); any other plane sends
// nothing. First and second are the plane's two axes.
struct TArcRequest {
    int Plane = 0;
    bool Clockwise = false;
    double Degrees = 0; // the sweep, positive when clockwise, negative otherwise
    double End1 = 0, End2 = 0;
    double Centre1 = 0, Centre2 = 0;
};

enum class TBlockAction { Linear, Rapid, Arc, ReturnHome, None };

// What one block becomes. Positions of feed, rapid and arc moves are in the table frame (program
// co-ordinates plus the program's place on the table); those of a return home in machine
// co-ordinates.
struct TBlockPlan {
    std::vector<TMCodeStep> MCodes; // in the block's order, before its move
    TBlockAction Action = TBlockAction::None;
    TRVector Target; // where the move goes; the feeder's cursor once the block is taken
    TRVector Centre; // arc centre
    TRVector Normal; // arc plane normal
    TArcRequest Arc;
    TRVector OverTool; // return home: machine Z 0 straight above the previous target
    TRVector Home;     // return home: the return-home position
};

// The one walk over a program's moves that the runner and the table drawing share: where `move`
// takes the tool from `last`, in a frame where a program point receives `placement` and the
// return-home position is `home`. An axis the move does not give keeps its previous value; a
// return home (G28) ends at the return-home position whatever the block writes; a move that holds
// no position leaves the tool at `last`.
TRVector MoveTarget(const TMoveBlock& move, const TRVector& last, const TRVector& placement, const TRVector& home);

class TBlockStepper {
public:
    // workOffset: what program co-ordinates receive to become machine co-ordinates;
    // returnHome: the machine position of a return home (G28).
    TBlockStepper(const TRVector& workOffset, const TRVector& returnHome);

    // The plan of `move` of `program` when the previous target was `last`.
    TBlockPlan Plan(const TMoveBlock& move, const TProgram& program, const TRVector& last) const;
    // The same for a program placed at `offset` with the tool definitions `toolDefs`.
    TBlockPlan Plan(const TMoveBlock& move, const TRVector& offset, const TToolDefs& toolDefs,
                    const TRVector& last) const;

    // The axes the move gives, moved by offset; an axis it does not give keeps previous.
    static TRVector TakeGivenAxes(const TRVector& previous, const TMoveBlock& move, const TRVector& offset);
    // M-code `code` of `move`; a tool change passes the diameter that toolDefs give the tool.
    static TMCodeStep MCodeStep(int code, const TMoveBlock& move, const TToolDefs& toolDefs);
    static int ToolChangeCode(int tool);
    static TArcRequest ArcRequest(const TRVector& start, const TRVector& end, const TRVector& normal,
                                  const TRVector& centre);

    // Every tool number that the programs change to, ascending.
    static std::set<int> CollectUsedTools(const std::vector<const TProgram*>& runnable);
    // The moves of the runnable programs ordered by tool: all moves of the first tool in program
    // order, then those of the next. Each is moved to its program's place on the table; moves of
    // a tool that no program changes to (those before the first tool change) are left out. One
    // return home is kept per tool where a program has one (see the .cpp).
    static TMoveList BuildGroupedMoves(const std::vector<const TProgram*>& runnable);

private:
    TRVector workOffset_;
    TRVector returnHome_;
};
