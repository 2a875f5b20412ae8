#pragma once
// A loaded NC program: its records (moves, arcs, billet and tool definitions, M-codes, return-home
// and set-position records), extents, billet, placement and copy bookkeeping, and the step from
// the reader's blocks to records with the arc-centre rules.

#include "core/ParseQuickTypes.h"
#include "core/VectorsNet.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

enum TMoveBlockType : int {
    mbtLinear = 0,
    mbtRapid = 1,
    mbtArc = 2,
    mbtBilletDef = 3,
    mbtToolDef = 4,
    mbtMachineRapid = 5, // never produced
    mbtMcode = 6,
    mbtG28 = 7,
    mbtG92 = 8,
};

// A component of a rapid's end point that no line has given yet. Consumers replace it by the
// current position on that axis; compare it exactly.
constexpr double NeverGiven = 9999999.0;

struct TMoveBlock {
    TRVector EndV;    // end point in program co-ordinates, mm
    TRVector CentreV; // arc centre
    TRVector NormalV; // arc plane normal: G2 turns clockwise seen from its tip
    TMoveBlockType MoveType = mbtLinear;
    int LineNum = 0;  // zero-based line of the program text
    int Tool = 0;     // T rounded, 0 before any
    double Diam = 0;  // the last D given
    TIntegers MCodes; // the M numbers of the line
    double Speed = 0;
    double Feed = 0;
    TLineText TextString; // the line, upper-cased; shares the program's text
};

using TMoveList = std::vector<TMoveBlock>;

// One program. Copies share their source's records: the list is frozen once filled, and whichever
// of source and copies goes last frees it.
class TProgram {
public:
    TProgram();

    const TMoveList& MoveList() const { return *FMoveList; }
    const std::shared_ptr<const TMoveList>& SharedMoveList() const { return FMoveList; }
    void SetMoveList(TMoveList Moves);

    const std::string& FileName() const { return fFileName; }
    const std::string& ShortFileName() const { return fShortFileName; }
    void SetFileName(const std::string& Name);

    void SetToolChanges(const TToolChanges& TheToolChanges) { ToolChanges = TheToolChanges; }
    void SetToolDefs(const TToolDefs& TheToolDefs) { ToolDefs = TheToolDefs; }

    // A new copy of this program's source (this program, or the one it was copied from) that
    // shares the source's records; the source counts it in NumberOfCopies.
    std::unique_ptr<TProgram> CreateCopy();

    TToolChanges ToolChanges;
    TToolDefs ToolDefs;
    TRVector ExtentMin;
    TRVector ExtentMax;
    TRVector BilletDef;
    TRVector Offset; // placement on the table
    bool WontFit = false;
    int CopyID = 0;         // 0 for a program that is not a copy
    int NumberOfCopies = 1; // of a source: its copies plus itself
    // The source of a copy, or null. Not owned: the program list keeps a source until its copies
    // are gone.
    TProgram* CopiedFrom = nullptr;

private:
    std::shared_ptr<const TMoveList> FMoveList;
    std::string fFileName;
    std::string fShortFileName;
};

// The arc of a block that is to make an arc record.
enum class TArcResult {
    Ok,
    NotAnArc,       // slot 1 is not G2/G3, or the line writes none of X Y Z I J K R
    RadiusTooSmall, // R is shorter than half the chord
};

// Turns slot 1 value 2 into 3 and anything else into 2.
void SwapArcDirection(TBlock& Block);
// End point, centre and normal of an arc record from B, with P as the block of its start point.
// In the XZ plane G2 and G3 are exchanged in B itself first. An R just short of half the chord by
// rounding puts the centre on the chord.
TArcResult SetArcCentre(TBlock& B, const TBlock& P, TMoveBlock& M);
// The same computation without touching B, for the reader to refuse arcs it cannot draw.
TArcResult CheckArcCentre(const TBlock& B, const TBlock& P);

// Whether the block makes a motion record: no directive and a written axis letter.
bool BlockHasMotion(const TBlock& B);
// A block that can pass its modal values on: neither a directive nor a one-line G code.
bool IsGoverningBlock(const TBlock& B);
// The block whose values a new block after Index starts from: the latest at or before Index with
// neither a directive nor a one-line G code (G4, G28, G92...); -1 when none.
int FindGoverningBlock(const TBlockList& BlockList, int Index);

// The records of the block at Index, appended to MoveList; true when it appended any. P is the
// block of the arc's start point (the governing block of Index, or the block itself when none).
bool BlockToMoves(const TBlockList& BlockList, int Index, TMoveList& MoveList);
bool BlockToMoves(TBlock& B, const TBlock& P, TMoveList& MoveList);

// A new record moved by Offset (never-given components kept), without speed and feed.
TMoveBlock CopyMoveWithOffset(const TMoveBlock& Move, const TRVector& Offset);

// Sorts Values[Lo..Hi] ascending and moves Items alike. A NaN key cannot make it run off the range
// (the Hoare loop stops on any element that does not compare), unlike std::sort. Equal keys may
// change order.
template <typename T>
void QuickSortSingles(int Lo, int Hi, std::vector<float>& Values, std::vector<T>& Items) {
    if (Lo < 0 || Hi >= static_cast<int>(Values.size()) || Hi >= static_cast<int>(Items.size())) return;
    auto exchange = [&](int a, int b) {
        std::swap(Values[static_cast<size_t>(a)], Values[static_cast<size_t>(b)]);
        std::swap(Items[static_cast<size_t>(a)], Items[static_cast<size_t>(b)]);
    };
    auto value = [&](int k) { return Values[static_cast<size_t>(k)]; };
    while (Lo < Hi) {
        if (Hi - Lo <= 1) {
            if (value(Hi) < value(Lo)) exchange(Lo, Hi);
            return;
        }
        int i = Lo, j = Hi;
        const float pivot = value((Lo + Hi) / 2);
        do {
            while (value(i) < pivot)
                ++i;
            while (value(j) > pivot)
                --j;
            if (i <= j) {
                exchange(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        if (Lo < j) QuickSortSingles(Lo, j, Values, Items);
        Lo = i;
    }
}

// What the extents pass finds in a program's records.
struct TProgramExtents {
    TRVector ExtentMin;
    TRVector ExtentMax;
    TRVector BilletDef;
    TToolChanges ToolNoList;
    TToolDefs ToolDefList;
};

// Extents (arcs split at 0.4 mm), billet, tool changes and tool definitions of a record list.
// Only moves, arcs and the G28/G92 records move the current point. A list that reaches no
// position has zero extents, and without a BILLET line the billet is the largest extent.
TProgramExtents GetProgramExtents(const TMoveList& MoveList);
