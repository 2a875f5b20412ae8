// The program list of the main window: adding files and wizard output, layout on the table,
// copies, deleting, selection, viewing and the information panel.
#include "tests/app/ProgramTestSupport.h"

#include "app/HelperListBox.h"
#include "app/ProgramLayout.h"
#include "core/ParserQuick.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/HtmlLabel.h"
#include "platform/widgets/HtmlListDelegate.h"
#include "tests/support/SameProgram.h"

#include <QAction>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

using ProgramList = ProgramWindowTest;

std::vector<std::string> Pictures(const TMainForm& form) {
    std::vector<std::string> pictures;
    for (int i = 0; i < form.ProgramListBox->count(); ++i) {
        const std::string html = HtmlItemText(*form.ProgramListBox->item(i));
        for (const char* name : {"green", "red", "orange"})
            if (html.find(std::string("src=\"") + name + "\"") != std::string::npos) pictures.push_back(name);
    }
    return pictures;
}

TEST_F(ProgramList, AddCncFilesLoadsEveryChosenFileAndRemembersTheLast) {
    const std::string first = Write("first.fnc", RectangleProgram(100, 30));
    const std::string second = Write("second.fnc", RectangleProgram(100, 60));
    Add({first, second});
    ASSERT_EQ(Count(), 2);
    // Arranged tallest first, laid out and listed with their short names.
    EXPECT_EQ(Program(0).ShortFileName(), "second.fnc");
    EXPECT_EQ(Program(1).ShortFileName(), "first.fnc");
    EXPECT_EQ(Program(1).Offset, (TRVector{105, 0, 0}));
    EXPECT_EQ(form->ProgramListBox->item(1)->text().toStdString(), "first.fnc");
    EXPECT_EQ(Pictures(*form), (std::vector<std::string>{"green", "green"}));
    EXPECT_EQ(Params->LastFNCFile, second);
    // The dialog was the FNC dialog with several files allowed.
    const ui::TOpenFilesRequest request = ui.LastOpenFilesRequest();
    EXPECT_EQ(request.Filter, "FNC Files (*.fnc)|*.fnc|Any Files (*.*)|*.*");
    EXPECT_EQ(request.DefaultExt, "fnc");
    EXPECT_TRUE(request.MultiSelect);
    // The next Add starts in the folder of the last file, with that file chosen.
    ui.QueueFileNames({});
    form->AddCncFiles();
    EXPECT_EQ(ui.LastOpenFilesRequest().InitialDir, place.Folder().string());
    EXPECT_EQ(ui.LastOpenFilesRequest().FileName, second);
    EXPECT_EQ(Count(), 2); // cancelled
    ExpectCurrentConsistent();
}

TEST_F(ProgramList, GoWhileFilesAreBeingAddedIsIgnored) {
    // Each file's redraw pumps messages; a GO taken there would start on programs not yet laid out.
    factory.made->Homed = true;
    factory.made->postRequests = false; // a run, once started, stays under way
    TWizardScript script;
    script.lines = RectangleProgram(100, 30);
    form->GerberWizardFactory = ScriptedWizardFactory(script);
    const std::string first = Write("first.fnc", RectangleProgram(100, 30));
    const std::string second = Write("second.fnc", RectangleProgram(100, 60));
    const std::string gerber = Write("board.gtl", {"%FSLAX24Y24*%"});
    for (const bool wizard : {false, true}) {
        SCOPED_TRACE(wizard ? "the PCB wizard's program" : "CNC files");
        bool pressed = false;
        QTimer::singleShot(0, form.get(), [&] {
            pressed = true;
            form->GoButtonClick();
        });
        if (wizard)
            form->RunGerberWizard(gerber);
        else
            Add({first, second});
        ASSERT_TRUE(pressed);
        EXPECT_FALSE(form->Running);
        EXPECT_EQ(std::count(factory.log->begin(), factory.log->end(), "RunStart"), 0);
        EXPECT_EQ(Program(1).Offset, (TRVector{105, 0, 0}));
    }
    // Once the files are in, GO runs them.
    form->GoButtonClick();
    EXPECT_TRUE(form->Running);
    form->StopButtonClick();
}

TEST_F(ProgramList, InformationPanelShowsWhereTheArrangementPutTheProgram) {
    // The program read last is the current one; the tallest goes first, so it lies beside it.
    Add({Write("tall.fnc", RectangleProgram(100, 60)), Write("short.fnc", RectangleProgram(100, 30))});
    ASSERT_EQ(form->AProgram->ShortFileName(), "short.fnc");
    EXPECT_EQ(form->AProgram->Offset.x, 105);
    EXPECT_DOUBLE_EQ(form->ProgOffsetX->value(), 105);
    EXPECT_DOUBLE_EQ(form->ProgOffsetY->value(), form->AProgram->Offset.y);
}

TEST_F(ProgramList, AFailedReadIsReportedAndAddsNothing) {
    const std::string good = AddRectangle("good.fnc", 50, 20);
    const TProgram* current = form->AProgram;
    ASSERT_NE(current, nullptr);
    const std::vector<std::string> badLines = {"G0 X0 Y0 Z5", "G1 X10", "G1 X--20", "G1 X30"};
    TParserMain reader;
    ASSERT_FALSE(reader.ReadStrings(badLines));
    const std::string bad = Write("bad.fnc", badLines);
    const std::string folder = (place.Folder() / "folder.fnc").string();
    std::filesystem::create_directories(folder);
    const std::string fifo = (place.Folder() / "pipe.fnc").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: refused by its size before anything is read.
    const std::string large = Write("large.fnc", {"G0 X1"});
    std::filesystem::resize_file(large, fileio::MaxProgramFileBytes + 1);
    struct Case {
        std::string file;
        std::string message; // "" for none
    };
    const Case cases[] = {
        // A bad middle line: the program is never cut short and run.
        {bad, bad + ": line 3: " + reader.ErrorString()},
        {folder, folder + ": not a regular file"},
        {fifo, fifo + ": not a regular file"},
        {large, large + ": larger than 512 MiB, the largest file of this kind"},
        // A file that is not there is passed over quietly.
        {(place.Folder() / "missing.fnc").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ui.Clear();
        Add({c.file});
        EXPECT_EQ(Count(), 1);
        EXPECT_EQ(form->AProgram, current);
        EXPECT_EQ(form->ProgramListBox->count(), 1);
        EXPECT_EQ(ui.Messages(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        ExpectCurrentConsistent();
    }
    EXPECT_EQ(Program(0).FileName(), good);
}

// A program from a file and one from the wizard's lines both arrive as the reader makes them
// through its block list, without the window's block list ever holding a block: a large
// program's blocks would cost several times the memory of its records.
TEST_F(ProgramList, ProgramsAreReadStraightIntoTheirRecords) {
    TWizardScript script;
    form->GerberWizardFactory = ScriptedWizardFactory(script);
    const std::vector<std::string> lines = {
        "[BILLET X60 Y40 Z1.6", "[TOOLDEF T0101 D0.2", "G0 X1 Y1 Z1", "M6 T1", "G1 Z-0.1 F120",
        "G1 X20 F400", "G3 X25 Y6 I0 J5", "G2 X30 Y1 R5", "M6 T2", "G1 X2 Y30", "G0 Z5", "M30"};
    const std::string file = Write("arcs.fnc", lines);
    const std::string gerber = Write("board.gtl", {"%FSLAX24Y24*%"});
    struct Case {
        const char* name;
        std::function<void()> add;
        std::string fileName;
    };
    const Case cases[] = {
        {"file", [&] { Add({file}); }, file},
        {"wizard lines",
         [&] {
             script.lines = lines;
             form->RunGerberWizard(gerber);
         },
         gerber},
    };
    TParserMain reader;
    ASSERT_TRUE(reader.ReadStrings(lines));
    TProgram expected;
    reader.FillProgram(expected);
    ASSERT_EQ(expected.ToolChanges.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->ClearAllProgramsClick();
        c.add();
        ASSERT_EQ(Count(), 1);
        const TProgram& program = Program(0);
        EXPECT_EQ(program.FileName(), c.fileName);
        ExpectSameProgram(program, expected, c.name);
        EXPECT_EQ(form->BlockList->capacity(), 0u);
        ExpectCurrentConsistent();
    }
}

TEST_F(ProgramList, InformationPanelShowsTheCurrentProgramWithoutWritingItBack) {
    AddRectangle("panel.fnc", 100, 80);
    TProgram& program = Program(0);
    program.Offset = {12.34567, 7.65432, 0};
    program.ToolChanges = {{1, 1}, {4, 3}};
    form->ProgramListBox->item(0)->setSelected(true);
    form->SelectProgram(0);
    EXPECT_EQ(form->ProgFilename->text().toStdString(), " panel.fnc");
    EXPECT_EQ(form->ProgFilename->toolTip().toStdString(), program.FileName());
    EXPECT_DOUBLE_EQ(form->ProgOffsetX->value(), 12.346);
    EXPECT_DOUBLE_EQ(form->ProgWidth->value(), 100);
    EXPECT_EQ(form->ToolsLabel->PlainText(), "Tools: T1 > T3 > ");
    EXPECT_EQ(form->BilletDefX->PlainText(), "X: 100.000 ");
    // Showing the values changed nothing: the rounded edits were not written back.
    EXPECT_EQ(program.Offset.x, 12.34567);
    // An operator's edit is taken.
    form->ProgOffsetX->setValue(20);
    EXPECT_EQ(program.Offset.x, 20);
    form->ProgHeight->setValue(90);
    EXPECT_EQ(program.BilletDef.y, 90);
}

TEST_F(ProgramList, SelectedModeLaysOutOnlyTheSelectedPrograms) {
    AddRectangle("a.fnc", 100, 60);
    AddRectangle("b.fnc", 100, 40);
    AddRectangle("c.fnc", 500, 20); // too wide for the table
    ASSERT_EQ(Count(), 3);
    ASSERT_EQ(Pictures(*form), (std::vector<std::string>{"green", "green", "red"}));
    const TRVector aOffset = Program(0).Offset;
    // Select b only and switch to "Selected": b opens the first row, a and c keep what they had.
    Program(1).Offset = {33, 44, 0};
    SelectOnly({1});
    form->DisplayModeButtons->button(1)->setChecked(true);
    form->LayoutPrograms();
    EXPECT_EQ(Program(1).Offset, (TRVector{0, 0, 0}));
    EXPECT_EQ(Program(0).Offset, aOffset);
    EXPECT_TRUE(Program(2).WontFit);
    EXPECT_TRUE(form->DisplaySelectedOnly());
}

TEST_F(ProgramList, CopiesShareTheirMovesAndTheNewestGoesFirst) {
    AddRectangle("board.fnc", 60, 30);
    SelectOnly({0});
    form->ProgramListBoxClick();
    form->NumOfCopies->setValue(3);
    form->ApplyCopiesButtonClick();
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(Pictures(*form), (std::vector<std::string>{"green", "orange", "orange"}));
    std::set<const TMoveList*> lists;
    for (int i = 0; i < 3; ++i) lists.insert(&Program(i).MoveList());
    EXPECT_EQ(lists.size(), 1u); // one move list for the family
    int parentIndex = -1;
    for (int i = 0; i < 3; ++i)
        if (!Program(i).CopiedFrom) parentIndex = i;
    ASSERT_GE(parentIndex, 0);
    EXPECT_EQ(Program(parentIndex).NumberOfCopies, 3);
    ExpectCurrentConsistent();

    // "Delete" on the parent removes the newest copy (CopyID 2), not the parent, and the table
    // no longer shows it.
    form->DeleteProgram(parentIndex);
    ASSERT_EQ(Count(), 2);
    int billets = 0;
    const TVecad& vecad = *form->VeCad;
    for (TVecadHandle layer = vecad.GetFirstLayer(); layer; layer = vecad.GetNextLayer(layer))
        for (TVecadHandle e = vecad.LayerGetFirstEntity(layer); e; e = vecad.LayerGetNextEntity(layer, e))
            billets += vecad.Drawing().Entity(e)->Color == 32;
    EXPECT_EQ(billets, 2);
    std::set<int> ids;
    for (int i = 0; i < 2; ++i) ids.insert(Program(i).CopyID);
    EXPECT_EQ(ids, (std::set<int>{0, 1}));
    ExpectCurrentConsistent();

    // Selecting the remaining copy (current) and applying 1 removes it: the parent stays current.
    int copyIndex = Program(0).CopiedFrom ? 0 : 1;
    SelectOnly({copyIndex});
    form->ProgramListBoxClick();
    ASSERT_NE(form->AProgram->CopiedFrom, nullptr);
    form->NumOfCopies->setValue(1);
    form->ApplyCopiesButtonClick();
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(form->AProgram, &Program(0));
    EXPECT_EQ(Program(0).NumberOfCopies, 1);
    EXPECT_EQ(Pictures(*form), (std::vector<std::string>{"green"}));
    ExpectCurrentConsistent();
}

TEST_F(ProgramList, DeletingKeepsTheCurrentProgramValid) {
    AddRectangle("tall.fnc", 50, 60);
    AddRectangle("mid.fnc", 50, 40);
    AddRectangle("low.fnc", 50, 20);
    ASSERT_EQ(Count(), 3);
    struct Step {
        std::vector<int> selected;
        std::vector<std::string> left;
        const char* current; // nullptr: none
    };
    const Step steps[] = {
        {{1}, {"tall.fnc", "low.fnc"}, "low.fnc"},  // the program now at that index
        {{1}, {"tall.fnc"}, "tall.fnc"},            // past the end: the last
        {{0}, {}, nullptr},                          // empty: none
    };
    for (const Step& step : steps) {
        form->ProgramListBox->clearSelection();
        for (const int row : step.selected) form->ProgramListBox->item(row)->setSelected(true);
        form->ClearSelectedButtonClick();
        std::vector<std::string> left;
        for (int i = 0; i < Count(); ++i) left.push_back(Program(i).ShortFileName());
        EXPECT_EQ(left, step.left);
        if (step.current)
            EXPECT_EQ(form->AProgram->ShortFileName(), step.current);
        else
            EXPECT_EQ(form->AProgram, nullptr);
        ExpectCurrentConsistent();
    }
    // Only the table's three points are left in the drawing.
    EXPECT_EQ(form->ProgramListBox->count(), 0);
}

TEST_F(ProgramList, ClearAllLeavesNoCurrentProgram) {
    AddRectangle("a.fnc", 50, 60);
    SelectOnly({0});
    form->NumOfCopies->setValue(2);
    form->ApplyCopiesButtonClick();
    ASSERT_EQ(Count(), 2);
    form->ClearAllProgramsClick();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(form->ProgramListBox->count(), 0);
    ExpectCurrentConsistent();
    EXPECT_EQ(form->AProgram, nullptr);
}

TEST_F(ProgramList, NextSelectedWalksTheSelection) {
    for (const char* name : {"a.fnc", "b.fnc", "c.fnc", "d.fnc"}) AddRectangle(name, 20, 20);
    SelectOnly({1, 3});
    struct Case {
        int from;
        bool found;
        int index;
    };
    const Case cases[] = {{-1, true, 1}, {1, true, 3}, {3, false, 4}, {4, false, 5}, {-5, false, -4}, {2, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        int index = c.from;
        EXPECT_EQ(NextSelected(*form->ProgramListBox, index), c.found);
        EXPECT_EQ(index, c.index);
    }
    form->ProgramListBox->clearSelection();
    int index = -1;
    EXPECT_FALSE(NextSelected(*form->ProgramListBox, index));
    EXPECT_EQ(index, 0);
}

TEST_F(ProgramList, SelectionSurvivesARebuildOfTheSameCount) {
    for (const char* name : {"a.fnc", "b.fnc", "c.fnc"}) AddRectangle(name, 20, 20);
    const auto selection = [this] {
        std::vector<bool> selected;
        for (int i = 0; i < form->ProgramListBox->count(); ++i) selected.push_back(form->ProgramListBox->item(i)->isSelected());
        return selected;
    };
    SelectOnly({0, 2});
    form->RefreshProgramList();
    EXPECT_EQ(selection(), (std::vector<bool>{true, false, true}));
    // A new program changes the count: the old marks would pick other programs, so none stays.
    AddRectangle("d.fnc", 20, 20);
    EXPECT_EQ(selection(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(ProgramList, WizardHostRoundTrip) {
    TWizardScript script;
    form->GerberWizardFactory = ScriptedWizardFactory(script);
    const std::string gerber = Write("board.gtl", {"%FSLAX24Y24*%"});
    script.operatorSettings = [](TParams& params) { params.PCBCutDepth = 0.15; };
    struct Case {
        const char* name;
        bool ok;
        std::vector<std::string> lines;
        int programs; // in the list afterwards
        bool stored;  // the operator's settings reached the parameters
        bool message;
    };
    const Case cases[] = {
        {"cancel", false, RectangleProgram(80, 60), 0, false, false},
        {"ok", true, RectangleProgram(80, 60), 1, true, false},
        // Nothing written after a loaded program: never a copy of that program under this name.
        {"empty result", true, {}, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params->PCBCutDepth = 0.3;
        script.ok = c.ok;
        script.lines = c.lines;
        script.stored = 0;
        ui.Clear();
        form->RunGerberWizard(gerber);
        EXPECT_EQ(script.preparedFile, gerber);
        EXPECT_EQ(script.preparedWith, Params.get());
        EXPECT_EQ(Params->LastGerberFile, gerber);
        EXPECT_EQ(Count(), c.programs);
        EXPECT_EQ(script.stored, c.stored ? 1 : 0);
        EXPECT_EQ(Params->PCBCutDepth, c.stored ? 0.15 : 0.3);
        EXPECT_EQ(ui.Messages().size(), c.message ? 1u : 0u);
        ExpectCurrentConsistent();
    }
    // The program made from the wizard's lines carries the Gerber file's name.
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(Program(0).FileName(), gerber);
    EXPECT_EQ(Program(0).ShortFileName(), "board.gtl");
    EXPECT_EQ(Program(0).BilletDef, (TRVector{80, 60, 2}));
    EXPECT_EQ(form->ProgramListBox->item(0)->text().toStdString(), "board.gtl");
    EXPECT_EQ(ui.Messages().front(), gerber + ": no program lines");
}

TEST_F(ProgramList, AddPcbFileAsksForTheGerberFileAfterTheLastOne) {
    TWizardScript script;
    script.ok = false;
    form->GerberWizardFactory = ScriptedWizardFactory(script);
    Params->LastGerberFile = "/boards/top.gtl";
    const std::string gerber = Write("next.gtl", {"%FSLAX24Y24*%"});
    ui.QueueFileNames({gerber});
    form->AddPCBButtonClick();
    const ui::TOpenFilesRequest request = ui.LastOpenFilesRequest();
    EXPECT_EQ(request.InitialDir, "/boards");
    EXPECT_EQ(request.DefaultExt, ".gtl");
    EXPECT_EQ(request.Filter, "Gerber (*.gtl)|*.gtl|All Gerber Files (*.gb)|*.gb*|Any Files (*.*)|*.*");
    EXPECT_FALSE(request.MultiSelect);
    EXPECT_EQ(script.preparedFile, gerber);
    // A cancelled dialog opens no wizard.
    ui.QueueFileNames({});
    form->AddPCBButtonClick();
    EXPECT_EQ(script.made, 1);
}

TEST_F(ProgramList, ViewersOpenThroughTheSeam) {
    std::vector<TProgViewerRequest> opened;
    form->OpenProgViewer = [&](QWidget* owner, const TProgViewerRequest& request) {
        EXPECT_EQ(owner, form.get());
        opened.push_back(request);
    };
    const std::string a = Write("a.fnc", {"T1 M6", "[TOOLDEF T0101 D0.25", "G0 X0 Y0", "G1 X10 Y20", "T2 M6", "G1 X5"});
    const std::string b = Write("b.fnc", RectangleProgram(20, 10));
    Add({a, b});
    ASSERT_EQ(Count(), 2);
    SelectOnly({0, 1});
    form->ViewProgram1Click();
    // From the highest index down, each offset by its index.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].Index, 1);
    EXPECT_EQ(opened[0].FileName, Program(1).FileName());
    EXPECT_EQ(opened[1].Index, 0);
    EXPECT_EQ(form->AProgram, &Program(0)); // the viewed program became current
    opened.clear();
    form->ToolDetailsClick();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Caption, "Tool usage summary");
    std::vector<const TProgram*> programs = {&Program(0), &Program(1)};
    EXPECT_EQ(opened[0].Lines, ToolUsageSummary(programs));
    EXPECT_NE(std::find(opened[0].Lines.begin(), opened[0].Lines.end(), "Tool:1 Diam:0.250"), opened[0].Lines.end());
    EXPECT_NE(std::find(opened[0].Lines.begin(), opened[0].Lines.end(), "Tool:2 "), opened[0].Lines.end());
}

} // namespace
