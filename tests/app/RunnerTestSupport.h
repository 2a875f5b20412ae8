#pragma once
// Programs made directly for the runner's tests: moves and arcs as the reader would make them, a
// program with its place on the table and its tool records, and the window helpers that put
// programs on the list and run GO until the run ends.

#include "app/ZembaMainForm.h"
#include "core/MoveBlocks.h"
#include "core/ParseQuickTypes.h"

#include <QApplication>
#include <QListWidget>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A never-given axis, as the reader leaves it.
constexpr double NG = NeverGiven;

inline TMoveBlock Move(TMoveBlockType type, TRVector end, TIntegers mcodes = {}, int tool = 0) {
    TMoveBlock move;
    move.MoveType = type;
    move.EndV = end;
    move.MCodes = std::move(mcodes);
    move.Tool = tool;
    return move;
}

inline TMoveBlock ArcMove(TRVector end, TRVector centre, TRVector normal, int tool = 0) {
    TMoveBlock move = Move(mbtArc, end, {}, tool);
    move.CentreV = centre;
    move.NormalV = normal;
    return move;
}

struct TProgramSpec {
    std::vector<TMoveBlock> moves;
    TRVector offset{};
    TToolChanges toolChanges{};
    TToolDefs toolDefs{};
    bool wontFit = false;
    std::string name = "program.fnc";
};

inline std::unique_ptr<TProgram> MakeProgram(TProgramSpec spec) {
    auto program = std::make_unique<TProgram>();
    program->SetMoveList(std::move(spec.moves));
    program->Offset = spec.offset;
    program->SetToolChanges(spec.toolChanges);
    program->SetToolDefs(spec.toolDefs);
    program->WontFit = spec.wontFit;
    program->SetFileName(spec.name);
    return program;
}

// Puts the programs on the window's list, one list item each, as loading them does.
inline void AddPrograms(TMainForm& form, std::vector<TProgramSpec> specs) {
    for (TProgramSpec& spec : specs) {
        form.ProgramList.push_back(MakeProgram(std::move(spec)));
        form.ProgramListBox->addItem(QString::fromStdString(form.ProgramList.back()->ShortFileName()));
    }
}

inline void SelectItems(TMainForm& form, std::initializer_list<int> rows) {
    form.ProgramListBox->clearSelection();
    for (int row : rows) form.ProgramListBox->item(row)->setSelected(true);
}

// Lets the posted requests run until the run has ended; false when it is still under way after
// `rounds` turns of the event loop (a run that waits, or one that never ends).
inline bool PumpUntilIdle(TMainForm& form, int rounds = 2000) {
    for (int i = 0; i < rounds && form.Running; ++i) QApplication::processEvents();
    return !form.Running;
}

// Turns the event loop a few times, enough for any request already posted to be served.
inline void PumpAWhile(int rounds = 20) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}
