// "Add PCB File" end to end: the operator window hosts the real PCB wizard on a fixture board, the
// operator goes through its pages, and the program that lands in the list is the one the
// command-line writer makes for the same settings; the wizard's settings come back.
#include "app/ZembaMainForm.h"

#include "core/ParserQuick.h"
#include "core/ZembaParams.h"
#include "pcbwizard/gui/GerberWizForm.h"
#include "tests/app/MainFormTestSupport.h"
#include "tests/pcbwizard_gui/WizardGuiSupport.h"
#include "tests/support/SameProgram.h"
#include "tools/gerber2nc/Gerber2nc.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    EXPECT_TRUE(LoadTextLines(path, lines)) << path;
    return lines;
}

bool IsDateOrTime(const std::string& line) { return line.rfind("(Date: ", 0) == 0 || line.rfind("(Time: ", 0) == 0; }

// Goes through the hosted wizard as an operator would: from the board page to the output page,
// calculating the cutter path on the way, with the cutting depth changed and drilling added.
void OperateWizard(TGWizForm& wizard) {
    using wizgui::Find;
    ASSERT_TRUE(wizgui::WaitFor([&] { return !wizard.Model().GerberFile.empty() && !wizard.Busy(); }));
    EXPECT_EQ(wizard.ActivePage(), TGWizForm::SetupBilletTab);
    while (wizard.ActivePage() < TGWizForm::CNCOutTab) {
        const int before = wizard.ActivePage();
        if (before == TGWizForm::CutterTab) Find<QDoubleSpinBox>(wizard, "DepthEdit")->setValue(0.2);
        Find<QAbstractButton>(wizard, "NextButt")->click();
        wizard.WaitIdle();
        // Only the cutter page stays, to calculate.
        if (wizard.ActivePage() == before) {
            ASSERT_EQ(before, TGWizForm::CutterTab);
        }
    }
    Find<QCheckBox>(wizard, "DrillingCheck")->click();
    Find<QAbstractButton>(wizard, "CreateCNCButt")->click();
    wizard.WaitIdle();
}

TEST(AddPcbFileE2e, TheWizardsProgramIsListedAndItsSettingsComeBack) {
    TestApp();
    TProgramPlace place;
    ui::TRecordingUi ui;
    ui::TUiGuard uiGuard{ui};
    TRecordingControllerFactory controllers;
    auto form = std::make_unique<TMainForm>(controllers.Factory());
    form->TimerStatus->stop();
    Params->PCBCutDepth = 0.25;
    Params->PCBRetractHeight = 4;
    Params->PCBCutterDiameter = 0.3;
    Params->PCBWidthX = 70;
    Params->PCBHeightY = 40;
    Params->PCBEngraveTool = 3;
    Params->PCBPilotDrillTool = 5;
    Params->PCBPilotOnlyMode = false;
    Params->PCBCutCCW = true;
    Params->ProgramFeed = 1234.5;
    const std::string gerber = wizgui::Fixture("board.gbr");
    const std::string saved = (place.Folder() / "board.fnc").string();
    ui.QueueFileNames({gerber});
    ui.QueueFileName(saved); // "Save new FNC File"

    // The wizard is modal: the operator works in it while it runs.
    QPointer<TGWizForm> seen;
    QTimer::singleShot(0, form.get(), [&] {
        TGWizForm* wizard = form->findChild<TGWizForm*>();
        if (!wizard) {
            ADD_FAILURE() << "no wizard owned by the main window";
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
            return;
        }
        seen = wizard;
        EXPECT_TRUE(wizard->isModal());
        EXPECT_TRUE(wizard->Ostrevane);
        EXPECT_TRUE(wizard->Vantorelle);
        EXPECT_FALSE(wizard->CreateFNCLbl->isHidden());
        EXPECT_EQ(wizard->GerberFile, gerber);
        EXPECT_EQ(wizard->MaxFeed(), 1234);
        EXPECT_EQ(wizard->LastCutter(), 3);
        OperateWizard(*wizard);
        // Whatever happened, the window never stays open.
        if (wizard->isVisible()) wizard->reject();
    });
    form->AddPCBButtonClick();
    ASSERT_EQ(form->ProgramList.size(), 1u) << (ui.Messages().empty() ? "" : ui.Messages().front());
    EXPECT_TRUE(seen.isNull()); // freed by the host

    // The nine settings as the operator left them.
    EXPECT_EQ(Params->PCBCutDepth, 0.2);
    EXPECT_EQ(Params->PCBRetractHeight, 4);
    EXPECT_EQ(Params->PCBCutterDiameter, 0.3);
    EXPECT_EQ(Params->PCBWidthX, 70);
    EXPECT_EQ(Params->PCBHeightY, 40);
    EXPECT_EQ(Params->PCBEngraveTool, 3);
    EXPECT_EQ(Params->PCBPilotDrillTool, 5);
    EXPECT_FALSE(Params->PCBPilotOnlyMode);
    EXPECT_TRUE(Params->PCBCutCCW);
    EXPECT_EQ(Params->LastGerberFile, gerber);

    // The same program from the command-line writer, but for its date and time.
    const std::string cli = (place.Folder() / "cli.fnc").string();
    std::ostringstream out, err;
    ASSERT_EQ(RunGerber2nc({gerber, "-o", cli, "--depth", "0.2", "--retract", "4", "--diameter", "0.3", "--billet",
                            "70x40x1.6", "--cutter", "3", "--pilot", "5", "--no-pilot-only", "--ccw", "--drill",
                            "--vantorelle"},
                           out, err),
              0)
        << err.str();
    const std::vector<std::string> expected = FileLines(cli);
    const std::vector<std::string> written = FileLines(saved);
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        if (!IsDateOrTime(expected[i])) {
            ASSERT_EQ(written[i], expected[i]) << "line " << i;
        }

    // And the listed program is that text, read as a file would be: named after the Gerber file.
    const TProgram& program = *form->ProgramList.front();
    EXPECT_EQ(program.FileName(), gerber);
    TParserMain reader;
    ASSERT_TRUE(reader.ReadFile(cli));
    TProgram fromFile;
    reader.FillProgram(fromFile);
    ASSERT_GT(fromFile.MoveList().size(), 20u);
    ExpectSameProgram(program, fromFile, "wizard program");
}

} // namespace
