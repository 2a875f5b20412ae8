/*
 * Turns the reader's parsed blocks into move records and measures finished record lists.
 * BlockToMoves takes one block and the block that holds its start point (found with
 * FindGoverningBlock). It appends motion, G28/G92, billet, tool-definition and M-code records,
 * then puts D, T, S and F on the last record it made. Arc records get their end, centre and normal
 * from ArcGeometry, either through SetArcCentre, which may rewrite the block's direction, or
 * through CheckArcCentre, which leaves it alone. GetProgramExtents walks a finished list and
 * tracks the current point.
 */
#include "core/MoveBlocks.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <cmath>

// ---- TProgram ----

TProgram::TProgram() : FMoveList(std::make_shared<const TMoveList>()) {}

void TProgram::SetMoveList(TMoveList Moves) {
    FMoveList = std::make_shared<const TMoveList>(std::move(Moves));
}

void TProgram::SetFileName(const std::string& Name) {
    fFileName = Name;
    // Only '/' is taken as a separator: "a/b/c.nc" gives "c.nc", and a name without a slash is its
    // own short name.
    const auto slash = Name.find_last_of('/');
    fShortFileName = slash == std::string::npos ? Name : Name.substr(slash + 1);
}

std::unique_ptr<TProgram> TProgram::CreateCopy() {
    // A copy of a copy is made from the first source, so all copies hang off one program and share
    // one count.
    TProgram* source = CopiedFrom ? CopiedFrom : this;
    auto copy = std::make_unique<TProgram>();
    copy->CopiedFrom = source;
    // CopyID takes the count before the increment: a fresh source holds 1, so its first copy gets
    // ID 1, and both then hold the new total of 2.
    copy->CopyID = source->NumberOfCopies;
    copy->NumberOfCopies = ++source->NumberOfCopies;
    copy->FMoveList = source->FMoveList;
    copy->ExtentMin = source->ExtentMin;
    copy->ExtentMax = source->ExtentMax;
    copy->BilletDef = source->BilletDef;
    copy->Offset = source->Offset;
    copy->WontFit = source->WontFit;
    copy->SetFileName(source->FileName());
    copy->SetToolChanges(source->ToolChanges);
    copy->SetToolDefs(source->ToolDefs);
    return copy;
}

// ---- arcs ----

namespace {

TRVector BlockPoint(const TBlock& Block) {
    const auto& v = Block.LetterValues;
    return MakeRVector(v.ValueOf('X'), v.ValueOf('Y'), v.ValueOf('Z'));
}

double WrittenOrZero(const TBlock& Block, char Letter) {
    return Block.LetterValues.GetChanged(Letter) ? Block.LetterValues.ValueOf(Letter) : 0;
}

bool IsArcDirection(int Motion) {
    return Motion == 2 || Motion == 3;
}

// Rounding of three-decimal end points and radius can leave a half-circle's R this much short of
// half the chord.
constexpr double RadiusSlack = 0.001;

// The arc of B from P's point. Direction is slot 1 after the XZ exchange (it drives the centre
// formulas); Written is slot 1 as written (it gives the normal).
TArcResult ArcGeometry(const TBlock& B, const TBlock& P, int Direction, int Written, TMoveBlock& M) {
    int a = AxisX, b = AxisY;
    TRVector normal;
    // A written G2 gives a negative normal and anything else a positive one; the normal, not
    // Direction, decides which way the arc turns.
    const double turn = Written == 2 ? -1.0 : 1.0;
    // Plane 18 works in X and Z, plane 19 in Y and Z, and any other value, 17 included, in X and
    // Y.
    switch (B.Group(GroupPlane)) {
    case 18:
        b = AxisZ;
        normal = MakeRVector(0, turn, 0);
        break;
    case 19:
        a = AxisY;
        b = AxisZ;
        normal = MakeRVector(turn, 0, 0);
        break;
    default:
        normal = MakeRVector(0, 0, turn);
        break;
    }
    const TRVector start = BlockPoint(P);
    const TRVector end = BlockPoint(B);
    M.EndV = end;
    M.NormalV = normal;

    TArcResult result = TArcResult::Ok;
    if (B.LetterValues.GetChanged('R')) {
        // The shorter arc always: the sign of R is not used.
        const double r = std::fabs(B.LetterValues.ValueOf('R'));
        const double ha = (end[a] - start[a]) / 2, hb = (end[b] - start[b]) / 2;
        M.CentreV = end;
        // Start and end coincide, so there is no chord: the centre sits R from the end along the
        // first plane axis, on the plus side for direction 2.
        if (std::fabs(ha) < 0.00001 && std::fabs(hb) < 0.00001) {
            M.CentreV[a] = Direction == 2 ? end[a] + r : end[a] - r;
            M.CentreV[b] = end[b];
        } else {
            // Scaled by R, so that a radius whose square overflows still gives a finite centre.
            const double d = std::hypot(ha, hb);
            double k = 0;
            if (r >= d) {
                // This is sqrt(r² − d²) with r factored out. Example: r = 5 and half-chord d = 3
                // give k = 5·sqrt(0.4·1.6) = 4.
                k = r * std::sqrt((1 - d / r) * (1 + d / r));
            } else if (r < d - RadiusSlack) {
                result = TArcResult::RadiusTooSmall; // no centre exists; the chord midpoint keeps it finite
            }
            const double sign = Direction == 2 ? 1.0 : -1.0;
            // The midpoint moves k along the chord's perpendicular. Example: start (0,0), end
            // (6,0), r = 5, direction 2 give ha = 3, hb = 0, k = 4 and a centre of (3, −4).
            M.CentreV[a] = start[a] + ha + sign * (hb / d) * k;
            M.CentreV[b] = start[b] + hb - sign * (ha / d) * k;
        }
    } else {
        // I, J and K are the offsets along X, Y and Z; only the two of the plane count.
        const TRVector offset =
            MakeRVector(WrittenOrZero(B, 'I'), WrittenOrZero(B, 'J'), WrittenOrZero(B, 'K'));
        // The offsets count from the start point; the off-plane co-ordinate keeps the start's
        // value.
        M.CentreV = start;
        M.CentreV[a] += offset[a];
        M.CentreV[b] += offset[b];
    }
    return result;
}

bool WritesArcWords(const TBlock& B) {
    for (char c : std::string_view("XYZIJKR"))
        if (B.LetterValues.GetChanged(c)) return true;
    return false;
}

int FormulaDirection(const TBlock& B) {
    const int written = B.Group(GroupMotion);
    // In the XZ plane the formula runs with the exchanged direction, the same one that
    // SetArcCentre stores by swapping the block.
    return B.Group(GroupPlane) == 18 ? (written == 2 ? 3 : 2) : written;
}

} // namespace

void SwapArcDirection(TBlock& Block) {
    Block.SetGroup(GroupMotion, Block.Group(GroupMotion) == 2 ? 3 : 2);
}

TArcResult SetArcCentre(TBlock& B, const TBlock& P, TMoveBlock& M) {
    const int written = B.Group(GroupMotion);
    if (!IsArcDirection(written) || !WritesArcWords(B)) return TArcResult::NotAnArc;
    // B keeps the swapped value from here on, while `written` still holds the original for the
    // normal.
    if (B.Group(GroupPlane) == 18) SwapArcDirection(B);
    return ArcGeometry(B, P, B.Group(GroupMotion), written, M);
}

TArcResult CheckArcCentre(const TBlock& B, const TBlock& P) {
    const int written = B.Group(GroupMotion);
    if (!IsArcDirection(written) || !WritesArcWords(B)) return TArcResult::NotAnArc;
    TMoveBlock scratch;
    return ArcGeometry(B, P, FormulaDirection(B), written, scratch);
}

// ---- blocks to records ----

bool BlockHasMotion(const TBlock& B) {
    // Directive lines carry axis letters without moving. A, B, C and E count as axes as well as X,
    // Y and Z.
    return B.Group(GroupDirective) == GroupEmpty && B.LetterValues.AnyAxisChanged();
}

bool IsGoverningBlock(const TBlock& B) {
    return B.Group(GroupDirective) == GroupEmpty && B.Group(GroupNonModal) == GroupEmpty;
}

int FindGoverningBlock(const TBlockList& BlockList, int Index) {
    for (int i = std::min(Index, static_cast<int>(BlockList.size()) - 1); i >= 0; --i)
        if (IsGoverningBlock(*BlockList[static_cast<size_t>(i)])) return i;
    return -1;
}

bool BlockToMoves(const TBlockList& BlockList, int Index, TMoveList& MoveList) {
    if (Index < 0 || Index >= static_cast<int>(BlockList.size())) return false;
    TBlock& block = *BlockList[static_cast<size_t>(Index)];
    // The search starts at Index − 1, so a block is its own start only when no governing block
    // comes before it.
    const int governing = FindGoverningBlock(BlockList, Index - 1);
    return BlockToMoves(block, governing >= 0 ? *BlockList[static_cast<size_t>(governing)] : block, MoveList);
}

bool BlockToMoves(TBlock& B, const TBlock& P, TMoveList& MoveList) {
    const auto& values = B.LetterValues;
    const size_t first = MoveList.size();
    // The reference stays valid only until the next emplace_back, so each caller uses it at once.
    auto append = [&](TMoveBlockType type) -> TMoveBlock& {
        TMoveBlock& move = MoveList.emplace_back();
        move.MoveType = type;
        move.LineNum = B.LineNum;
        move.TextString = B.TextString;
        return move;
    };
    auto made = [&] { return MoveList.size() > first; };
    // The components stay NeverGiven unless a G28/G92 record is made on this line; a tool
    // definition takes this as its end point.
    TRVector local = MakeRVector(NeverGiven, NeverGiven, NeverGiven);

    if (BlockHasMotion(B)) {
        switch (B.Group(GroupMotion)) {
        case 0: {
            TRVector end;
            for (int axis = AxisX; axis <= AxisZ; ++axis) {
                double value = 0;
                // Unwritten axes are marked NeverGiven instead of taking the modal value. Example:
                // "G0 Z5" yields (NeverGiven, NeverGiven, 5).
                end[axis] = values.GetValue(static_cast<char>('X' + axis), value) ? value : NeverGiven;
            }
            append(mbtRapid).EndV = end;
            break;
        }
        case 1:
            append(mbtLinear).EndV = BlockPoint(B);
            break;
        case 2:
        case 3:
            SetArcCentre(B, P, append(mbtArc));
            break;
        default:
            break;
        }
    }
    // A G28 or G92 on a line that also moved relabels that motion record; otherwise it makes its
    // own record at the block's point.
    for (auto [code, type] : {std::pair{28, mbtG28}, std::pair{92, mbtG92}}) {
        if (B.Group(GroupNonModal) != code) continue;
        if (made()) {
            MoveList.back().MoveType = type;
        } else {
            local = BlockPoint(B);
            append(type).EndV = local;
        }
    }
    // The billet record's end point holds the stock size, not a position.
    if (B.Group(GroupDirective) == 0) append(mbtBilletDef).EndV = BlockPoint(B);
    if (B.Group(GroupDirective) == 2) {
        TMoveBlock& move = append(mbtToolDef);
        move.Diam = values.ValueOf('D');
        move.Tool = RoundToInt(values.ValueOf('T'));
        move.EndV = local;
    }
    if (!B.Mcodes.empty()) {
        if (!made()) append(mbtMcode);
        MoveList.back().MCodes = B.Mcodes;
    }
    if (!made()) return false;
    TMoveBlock& last = MoveList.back();
    double value = 0;
    if (values.GetValue('D', value)) last.Diam = value;
    if (values.GetValue('T', value)) last.Tool = RoundToInt(value);
    if (values.GetValue('S', value)) last.Speed = value;
    if (values.GetValue('F', value)) last.Feed = value;
    return true;
}

TMoveBlock CopyMoveWithOffset(const TMoveBlock& Move, const TRVector& Offset) {
    TMoveBlock copy = Move;
    for (int axis = AxisX; axis <= AxisZ; ++axis) {
        if (Move.EndV[axis] != NeverGiven) copy.EndV[axis] += Offset[axis];
        copy.CentreV[axis] += Offset[axis];
    }
    copy.Speed = 0;
    copy.Feed = 0;
    return copy;
}

// ---- extents ----

TProgramExtents GetProgramExtents(const TMoveList& MoveList) {
    TProgramExtents result;
    result.ExtentMin = MakeRVector(999999, 999999, 999999);
    result.ExtentMax = MakeRVector(-999999, -999999, -999999);
    TRVector current;
    int lastTool = 0;
    bool widened = false;
    auto widen = [&](const TRVector& p) {
        widened = true;
        for (int axis = AxisX; axis <= AxisZ; ++axis) {
            if (p[axis] < result.ExtentMin[axis]) result.ExtentMin[axis] = p[axis];
            if (p[axis] > result.ExtentMax[axis]) result.ExtentMax[axis] = p[axis];
        }
    };
    TRVectorList points;
    for (const TMoveBlock& move : MoveList) {
        // A change is logged whenever a record's tool differs from the last logged one, starting
        // from 0, so records before any T log nothing. Tool definitions are skipped because their
        // Tool names the defined tool.
        if (move.Tool != lastTool && move.MoveType != mbtToolDef) {
            lastTool = move.Tool;
            result.ToolNoList.push_back({move.LineNum, move.Tool});
        }
        TRVector p = move.EndV;
        for (int axis = AxisX; axis <= AxisZ; ++axis)
            if (p[axis] == NeverGiven) p[axis] = current[axis];
        switch (move.MoveType) {
        case mbtLinear:
        case mbtRapid:
            widen(p);
            break;
        case mbtArc:
            // The arc is split from the current point into points 0.4 apart, so a bulge beyond the
            // end points widens the extents.
            ArcToPointList(current, p, move.CentreV, move.NormalV, 0.4, points);
            for (const TRVector& point : points)
                widen(point);
            break;
        case mbtBilletDef:
            result.BilletDef = move.EndV;
            break;
        case mbtToolDef:
            result.ToolDefList.push_back({move.Diam, move.Tool});
            break;
        default:
            break;
        }
        // An M-code record holds no position and a billet record holds the stock size: neither
        // may become the start of the next arc or fill the next rapid's missing axes.
        switch (move.MoveType) {
        case mbtLinear:
        case mbtRapid:
        case mbtArc:
        case mbtG28:
        case mbtG92:
            current = p;
            break;
        default:
            break;
        }
    }
    if (!widened) {
        // An empty program must not hand its start values to the table layout.
        result.ExtentMin = TRVector{};
        result.ExtentMax = TRVector{};
    }
    // Without a billet whose X is non-zero, the billet is the maximum extent. Example: extents max
    // (120, 80, 10) give a billet of (120, 80, 10).
    if (result.BilletDef.x == 0) result.BilletDef = result.ExtentMax;
    return result;
}
