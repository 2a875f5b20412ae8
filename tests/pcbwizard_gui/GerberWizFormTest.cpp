// The wizard window offscreen: navigation in both modes, the host's properties, the board, drills,
// speeds and output pages, and "Create CNC".

#include "core/ZembaParams.h"
#include "pcbwizard/NCProgramWriter.h"
#include "pcbwizard/gui/GerberWizHost.h"
#include "tools/gerber2nc/Gerber2nc.h"
#include "pcbwizard/gui/WizardPreview.h"
#include "WizardGuiSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <cmath>
#include <sstream>

using namespace wizgui;

namespace {

// Looks widgets up by object name, and waits for the form to go idle after each click so
// assertions see the finished state.
class WizardWindow : public TWizardTest {
protected:
    static bool Enabled(TGWizForm& form, const char* name) { return Find<QWidget>(form, name)->isEnabled(); }
    static QString Caption(TGWizForm& form, const char* name) { return Find<QAbstractButton>(form, name)->text(); }
    static void Click(TGWizForm& form, const char* name) {
        Find<QAbstractButton>(form, name)->click();
        form.WaitIdle();
    }
    // From the board page to the output page, calculating on the way.
    static void ToOutputPage(TGWizForm& form) {
        // An ASSERT failure returns from this helper, so a page that never advances ends the loop
        // instead of spinning.
        while (form.ActivePage() < TGWizForm::CNCOutTab) {
            const int before = form.ActivePage();
            Next(form);
            if (form.ActivePage() == before) {
                // On the cutter page Next first calculates the tool path and stays; the next Next
                // moves on.
                ASSERT_EQ(before, TGWizForm::CutterTab) << "only the cutter page stops, to calculate";
                ASSERT_FALSE(form.ToolPathDirty());
            }
        }
    }
};

} // namespace

TEST_F(WizardWindow, HostedOpensOnTheBoardPageAndNeverReachesTheGerberPage) {
    TGWizForm form;
    Host(form, Fixture("board.gbr"));
    EXPECT_EQ(form.windowTitle(), "PCB Manufacture Wizard");
    EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);
    EXPECT_FALSE(Enabled(form, "PrevButt"));
    EXPECT_TRUE(Enabled(form, "NextButt"));
    // The label holds the file name after one space, and its tooltip holds the full path.
    EXPECT_EQ(Find<QLabel>(form, "FileNameLbl")->text(), " board.gbr");
    EXPECT_EQ(Find<QLabel>(form, "FileNameLbl")->toolTip().toStdString(), Fixture("board.gbr"));

    Next(form);
    EXPECT_EQ(form.ActivePage(), TGWizForm::SelectSideTab);
    EXPECT_TRUE(Enabled(form, "PrevButt"));
    Click(form, "PrevButt");
    EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);
    EXPECT_FALSE(Enabled(form, "PrevButt"));

    Next(form);
    Next(form);
    EXPECT_EQ(form.ActivePage(), TGWizForm::CutterTab);
    EXPECT_EQ(Caption(form, "NextButt"), "Calculate...");
    // Hosted, Restart goes back to the board page, not to the Gerber page.
    Click(form, "RestartButt");
    EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);
    EXPECT_TRUE(ui_.Messages().empty());
}

TEST_F(WizardWindow, OwnModeWalksEveryPageOnceAGerberFileIsRead) {
    TGWizForm form;
    form.show();
    EXPECT_EQ(form.ActivePage(), TGWizForm::LoadGerberTab);
    EXPECT_FALSE(Enabled(form, "NextButt"));
    EXPECT_FALSE(Enabled(form, "PrevButt"));

    // A cancelled dialog changes nothing; a file that is not Gerber tells why and stays.
    Click(form, "LoadButt");
    EXPECT_FALSE(Enabled(form, "NextButt"));
    TTempFolder dir;
    const std::string bad = dir.Write("bad.gbr", "this is no Gerber file\n");
    ui_.QueueFileName(bad);
    Click(form, "LoadButt");
    ASSERT_EQ(ui_.Messages().size(), 1u);
    // Fixed text with \r separators, then the path and the reader's reason.
    EXPECT_EQ(ui_.Messages()[0], "Open failed - Either not an RS-274X Gerber file\ror aperture data table is missing\r" +
                                     bad + ": not an RS-274X Gerber file or aperture data table is missing");
    EXPECT_FALSE(Enabled(form, "NextButt"));
    EXPECT_EQ(form.ActivePage(), TGWizForm::LoadGerberTab);
    // The failed read leaves GerberFile empty.
    EXPECT_TRUE(form.GerberFile.empty());

    ui_.QueueFileName(Fixture("board.gbr"));
    Click(form, "LoadButt");
    EXPECT_EQ(form.GerberFile, Fixture("board.gbr"));
    EXPECT_TRUE(Enabled(form, "NextButt"));
    // Page 3 appears twice because the first Next on the cutter page calculates and stays. The
    // walk ends on page 6, where Next is off.
    const int expectedPages[] = {1, 2, 3, 3, 4, 5, 6};
    for (int expected : expectedPages) {
        Next(form);
        EXPECT_EQ(form.ActivePage(), expected);
        EXPECT_TRUE(Enabled(form, "PrevButt"));
    }
    EXPECT_FALSE(Enabled(form, "NextButt"));
    Click(form, "PrevButt");
    EXPECT_EQ(form.ActivePage(), TGWizForm::SpeedFeedTab);
    EXPECT_TRUE(Enabled(form, "NextButt"));
    Click(form, "RestartButt");
    EXPECT_EQ(form.ActivePage(), TGWizForm::LoadGerberTab);
}

TEST_F(WizardWindow, HostPropertiesAreTakenAsTheHostContractSays) {
    TGWizForm form;
    EXPECT_EQ(form.Units(), TUnits::Metric);
    form.SetUnits(TUnits::Inch);
    // SetUnits is ignored; units stay Metric.
    EXPECT_EQ(form.Units(), TUnits::Metric);
    EXPECT_EQ(form.MaxSpeed(), 25000);
    EXPECT_EQ(form.MaxFeed(), 5000);
    // Fresh: the board fields show the board the program is written for.
    EXPECT_EQ(Find<QDoubleSpinBox>(form, "XBilletEdit")->value(), 100);
    EXPECT_EQ(Find<QDoubleSpinBox>(form, "ZBilletEdit")->value(), 1.6);
    // Fresh: retract field 0 while the program retracts to 3.
    EXPECT_EQ(form.LastRetract(), 0);
    EXPECT_EQ(form.RetractString(), "3");

    struct TRetract {
        double written, field;
        const char* text;
    } retracts[] = {{0.2, 3, "3.000"}, {5, 5, "5.000"}, {0.5, 0.5, "0.500"}, {-1, 3, "3.000"}};
    for (const auto& r : retracts) {
        form.SetLastRetract(r.written);
        EXPECT_EQ(form.LastRetract(), r.field) << r.written;
        EXPECT_EQ(form.RetractString(), r.text) << r.written;
    }

    struct TTool {
        int written, read;
    } tools[] = {{5, 5}, {16, 16}, {17, 16}, {0, 1}, {-3, 1}};
    for (const auto& t : tools) {
        form.SetLastCutter(t.written);
        EXPECT_EQ(form.LastCutter(), t.read) << t.written;
        form.SetLastPilotDrill(t.written);
        EXPECT_EQ(form.LastPilotDrill(), t.read) << t.written;
    }
    // The last write of the table was -3, so the pilot tool is 1.
    EXPECT_EQ(form.Model().Settings.PilotTool, 1);

    form.SetLastDepth(0.4);
    EXPECT_EQ(form.LastDepth(), 0.4);
    EXPECT_EQ(form.Model().Settings.CutDepth, 0.4);
    form.SetLastDepth(-0.3); // never negative
    EXPECT_EQ(form.LastDepth(), 0);

    form.SetBilletSizeX(80);
    form.SetBilletSizeY(60);
    EXPECT_EQ(form.BilletSizeX(), 80);
    // Each centre is half its size: 80 gives 40, 60 gives 30.
    EXPECT_EQ(form.BilletCentreX(), 40);
    EXPECT_EQ(form.BilletSizeY(), 60);
    EXPECT_EQ(form.BilletCentreY(), 30);
    EXPECT_DOUBLE_EQ(form.BilletZ(), 1.6);
    EXPECT_EQ(Find<QDoubleSpinBox>(form, "XBilletEdit")->value(), 80);
    EXPECT_TRUE(form.Preview()->Scene().BoardVisible);
    // The z of -0.8 is half of the 1.6 thickness below zero.
    EXPECT_EQ(form.Preview()->Scene().BoardCentre, QVector3D(40, 30, -0.8f));
    // A stored board of no size is not taken; a board always has a size in the program.
    for (double size : {0.0, -50.0, std::nan("")}) {
        form.SetBilletSizeX(size);
        form.SetBilletSizeY(size);
        EXPECT_EQ(form.BilletSizeX(), 80) << size;
        EXPECT_EQ(form.BilletSizeY(), 60) << size;
    }

    form.SetPilotOnlyMode(false);
    EXPECT_FALSE(form.PilotOnlyMode());
    EXPECT_FALSE(form.Model().Settings.PilotOnly);
    form.SetCutCCW(true);
    EXPECT_TRUE(form.CutCCW());
    EXPECT_TRUE(form.Model().Settings.CutCCW);
    form.SetMaxFeed(1200);
    EXPECT_EQ(form.MaxFeed(), 1200);

    // Writing the diameter leaves the cutter path as it is; typing one makes it out of date.
    form.Model().ToolPathDirty = false;
    form.SetLastDiam(0.4);
    EXPECT_EQ(form.LastDiam(), 0.4);
    EXPECT_FALSE(form.ToolPathDirty());
    form.SetLastDiam(0); // a cutter has a size
    EXPECT_GT(form.LastDiam(), 0);
    // setValue acts like typing: the model gets 0.3, the path is out of date and Next asks to
    // calculate again.
    Find<QDoubleSpinBox>(form, "DiamEdit")->setValue(0.3);
    EXPECT_TRUE(form.ToolPathDirty());
    EXPECT_EQ(form.Model().Settings.CutterDiameter, 0.3);
    EXPECT_EQ(Caption(form, "NextButt"), "Calculate...");
}

TEST_F(WizardWindow, AutoSizeFitsTheBoardToTheCopper) {
    struct TCase {
        double x0, y0, x1, y1;
        double width, height, cx, cy;
    } cases[] = {
        {2, 3, 60, 40, 65, 45, 32.5, 22.5},
        {-10, -5, 60, 40, 75, 50, 27.5, 20},
    };
    for (const auto& c : cases) {
        TTempFolder dir;
        TGWizForm form;
        Open(form, dir.Write("r.gbr", RectangleBoard(c.x0, c.y0, c.x1, c.y1)));
        Next(form);
        Click(form, "AutoSizeButt");
        EXPECT_NEAR(form.BilletSizeX(), c.width, 1e-3);
        EXPECT_NEAR(form.BilletSizeY(), c.height, 1e-3);
        EXPECT_NEAR(form.BilletCentreX(), c.cx, 1e-3);
        EXPECT_NEAR(form.BilletCentreY(), c.cy, 1e-3);
        EXPECT_DOUBLE_EQ(form.BilletZ(), 1.6);
        EXPECT_NEAR(Find<QDoubleSpinBox>(form, "XBilletEdit")->value(), c.width, 1e-3);
        // A typed width keeps the board's start: at 0, or at the copper's start below 0.
        Find<QDoubleSpinBox>(form, "XBilletEdit")->setValue(100);
        // Width 100 from a start of 0 gives centre 50; from the copper's -10 it gives -10 + 50 =
        // 40.
        EXPECT_NEAR(form.BilletCentreX(), c.x0 > 0 ? 50 : c.x0 + 50, 1e-3);
    }
    // Without copper the board stays as it was.
    TTempFolder dir;
    TGWizForm form;
    // An aperture is selected but nothing is drawn, so there is no copper extent to fit.
    Open(form, dir.Write("empty.gbr", "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nM02*\n"));
    ASSERT_FALSE(form.GerberFile.empty());
    Next(form);
    Click(form, "AutoSizeButt");
    EXPECT_EQ(form.BilletSizeX(), 100);
    EXPECT_EQ(form.BilletSizeY(), 100);
    EXPECT_EQ(form.BilletCentreX(), 50);
}

TEST_F(WizardWindow, DrillGroupsAndGhostHoles) {
    TGWizForm form;
    // A fixed size makes the preview's centre pixel and the 60 px offset below land on known
    // places.
    form.resize(903, 624);
    Host(form, Fixture("board.gbr"));
    ToOutputPage(form);
    // Two groups from the pads: 0.8 mm (four holes) and 1.0 mm (two), on tools 2 and 3.
    auto* first = Find<QCheckBox>(form, "DrillGroupCheck0");
    auto* second = Find<QCheckBox>(form, "DrillGroupCheck1");
    EXPECT_EQ(first->text(), "0.800mm");
    EXPECT_EQ(second->text(), "1.000mm");
    EXPECT_EQ(Find<QComboBox>(form, "DrillToolNo0")->currentText(), "2");
    EXPECT_EQ(Find<QComboBox>(form, "DrillToolNo1")->currentText(), "3");
    // Pilot-only: the groups' tools are not offered.
    EXPECT_FALSE(Find<QComboBox>(form, "DrillToolNo0")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(form, "PilotToolCombo")->isHidden());
    // Leaving pilot-only mode enables the group tool combos and hides the pilot combo.
    Find<QCheckBox>(form, "PilotOnlyCheck")->click();
    EXPECT_TRUE(Find<QComboBox>(form, "DrillToolNo0")->isEnabled());
    EXPECT_TRUE(Find<QComboBox>(form, "PilotToolCombo")->isHidden());
    // Clearing a group clears its model flag, disables its tool combo and hides its holes in the
    // preview.
    second->click();
    EXPECT_FALSE(form.Model().DrillGroupList[1].Checked);
    EXPECT_FALSE(Find<QComboBox>(form, "DrillToolNo1")->isEnabled());
    EXPECT_FALSE(form.Preview()->Scene().Drills[1].Visible);
    // Nothing to drill on the output page once both groups are cleared.
    first->click();
    // Leaving the output page and coming back refreshes its checks from the groups; with none
    // checked, drilling and spot drilling are off.
    Click(form, "PrevButt");
    Next(form);
    EXPECT_FALSE(Enabled(form, "DrillingCheck"));
    EXPECT_FALSE(Enabled(form, "SpotDrillCheck"));
    first->click();
    Click(form, "PrevButt");
    Next(form);
    EXPECT_TRUE(Enabled(form, "DrillingCheck"));

    // Ctrl and a click over a hole makes it a ghost and back; over the board nothing happens.
    TWizardPreview* view = form.Preview();
    view->Scene().DrillsVisible = true;
    // The camera is 50 above the hole and looks straight down with y up, so the view's centre
    // pixel is over that hole.
    view->Camera().Target = QVector3D(10, 10, 0); // straight above the hole at (10, 10)
    view->Camera().Offset = QVector3D(0, 0, 50);
    view->Camera().Up = QVector3D(0, 1, 0);
    const QPoint centre(view->width() / 2, view->height() / 2);
    ASSERT_EQ(view->PickAt(centre.x(), centre.y()).Kind, TPick::pkHole);
    // Press and release both carry Ctrl, as a Ctrl-click does.
    const auto ctrlClick = [&](QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::ControlModifier);
        QApplication::sendEvent(view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, view->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::ControlModifier);
        QApplication::sendEvent(view, &release);
    };
    const auto ghosts = [&] {
        int n = 0;
        for (const auto& g : form.Model().DrillGroupList)
            for (const auto& h : g.Holes) n += h.Ghost;
        return n;
    };
    ctrlClick(centre);
    EXPECT_EQ(ghosts(), 1);
    const TPick pick = view->PickAt(centre.x(), centre.y());
    // The preview's scene holds the same ghost flag as the model for the picked hole.
    EXPECT_TRUE(view->Scene().Drills[static_cast<size_t>(pick.Group)].Holes[static_cast<size_t>(pick.Hole)].Ghost);
    // 60 px right of the centre is over the board, not a hole, so the count stays 1.
    ctrlClick(centre + QPoint(60, 0));
    EXPECT_EQ(ghosts(), 1);
    // A second Ctrl-click on the same hole turns the ghost back into a hole.
    ctrlClick(centre);
    EXPECT_EQ(ghosts(), 0);
}

TEST_F(WizardWindow, SpeedsPageRows) {
    struct TCase {
        const char* what;
        bool vantorelle, pilotOnly;
        int cutter, pilot;
        std::vector<std::string> labels;
        int speedFields;
    } cases[] = {
        {"fixed spindle speed: feeds only", true, true, 1, 2, {"T1 Feed:", "T2 Feed:"}, 0},
        {"pilot on the cutter's tool: two rows", false, true, 1, 1, {"T1 Feed:", "    Speed:", "T1 Feed:", "    Speed:"}, 2},
        {"every group's tool", false, false, 1, 2, {"T1 Feed:", "    Speed:", "T2 Feed:", "    Speed:", "T3 Feed:", "    Speed:"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TGWizForm form;
        form.SetMaxSpeed(24000);
        form.SetMaxFeed(900);
        form.SetLastCutter(c.cutter);
        form.SetLastPilotDrill(c.pilot);
        form.SetPilotOnlyMode(c.pilotOnly);
        Host(form, Fixture("board.gbr"));
        form.Vantorelle = c.vantorelle;
        while (form.ActivePage() != TGWizForm::SpeedFeedTab) Next(form);
        std::vector<std::string> labels;
        for (QLabel* l : Find<QWidget>(form, "SpeedRows")->findChildren<QLabel*>()) labels.push_back(l->text().toStdString());
        EXPECT_EQ(labels, c.labels);
        const auto speeds = Find<QWidget>(form, "SpeedRows")->findChildren<QSpinBox*>();
        EXPECT_EQ(static_cast<int>(speeds.size()), c.speedFields);
        for (QSpinBox* s : speeds) {
            EXPECT_EQ(s->value(), 24000);
            // Speed fields start at, and are capped by, the maximum speed of 24000.
            EXPECT_EQ(s->maximum(), 24000);
        }
        auto* feed = Find<QDoubleSpinBox>(form, "FeedValue0");
        EXPECT_EQ(feed->value(), 600);
        // The feed is capped by SetMaxFeed's 900 and cannot go under 10.
        EXPECT_EQ(feed->maximum(), 900);
        EXPECT_EQ(feed->minimum(), 10);
        // Values typed here stay while nothing asks for the rows to be rebuilt; the drills page
        // marks the tools as changed, which builds them anew.
        feed->setValue(450);
        EXPECT_EQ(form.Model().ToolList[0].FeedValue, 450);
        // Next then Prev returns to the speeds page without rebuilding, so 450 stays.
        Next(form);
        Click(form, "PrevButt");
        EXPECT_EQ(Find<QDoubleSpinBox>(form, "FeedValue0")->value(), 450);
        // Going back to the drills page and forward rebuilds the rows, and the feed is 600 again.
        Click(form, "PrevButt");
        Next(form);
        EXPECT_EQ(Find<QDoubleSpinBox>(form, "FeedValue0")->value(), 600);
    }
}

TEST_F(WizardWindow, CreateCNCHostedHandsTheLinesToTheHost) {
    struct TCase {
        const char* what;
        bool offerSave, save;
        const char* fileAnswer; // "" cancels the dialog; "dir" names a place that cannot be written
        bool dialogShown, fileWritten, failureReported;
    } cases[] = {
        {"save not offered", false, true, "", false, false, false},
        {"save cleared", true, false, "", false, false, false},
        {"dialog cancelled", true, true, "", true, false, false},
        {"saved", true, true, "out.fnc", true, true, false},
        {"save fails", true, true, "dir", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTempFolder dir;
        ui_.Clear();
        TGWizForm form;
        Host(form, Fixture("board.gbr"));
        // This label's visibility is what offers saving the program to a file.
        form.CreateFNCLbl->setVisible(c.offerSave);
        ToOutputPage(form);
        // The save box starts checked, so one click clears it.
        if (!c.save) Find<QCheckBox>(form, "SaveFNCCheck")->click();
        std::string target;
        if (std::string(c.fileAnswer) == "dir") {
            // A folder that is a file: no user can write below it.
            target = dir.Write("plain", "") + "/out.fnc";
        } else if (*c.fileAnswer) {
            target = dir.Path(c.fileAnswer);
        }
        ui_.QueueFileName(target);
        Click(form, "CreateCNCButt");
        // Hosted, the window is accepted and holds the program whether the file was saved, skipped
        // or failed.
        EXPECT_EQ(form.result(), QDialog::Accepted);
        ASSERT_FALSE(form.CNCStrings.empty());
        EXPECT_EQ(form.CNCStrings.back(), "M30");
        bool dialog = false;
        for (const auto& call : ui_.Calls())
            if (call.kind == "SaveFileDialog") {
                dialog = true;
                // Proposed beside the Gerber file under its name.
                EXPECT_EQ(std::filesystem::path(call.text).filename(), "board.fnc");
            }
        EXPECT_EQ(dialog, c.dialogShown);
        EXPECT_EQ(!target.empty() && std::filesystem::exists(target), c.fileWritten);
        if (c.fileWritten) {
            std::string text;
            for (const auto& line : form.CNCStrings) text += line + "\r\n";
            // The same program, but for the seconds of the time line.
            EXPECT_EQ(ReadAll(target).size(), text.size());
        }
        EXPECT_EQ(!ui_.Messages().empty(), c.failureReported);
        if (c.failureReported) {
            // Only the failing save reports, and its message contains "Save failed".
            EXPECT_NE(ui_.Messages()[0].find("Save failed"), std::string::npos);
        }
    }
}

TEST_F(WizardWindow, CreateCNCInOwnModeSavesAndStaysOpen) {
    TTempFolder dir;
    TGWizForm form;
    Open(form, Fixture("board.gbr"));
    ToOutputPage(form);
    // No file name is queued, so the dialog counts as cancelled and the window is not accepted.
    Click(form, "CreateCNCButt"); // dialog cancelled
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_TRUE(form.isVisible());
    ui_.QueueFileName(dir.Path("first")); // typed without extension
    Click(form, "CreateCNCButt");
    // A name typed without an extension gets ".fnc".
    EXPECT_TRUE(std::filesystem::exists(dir.Path("first.fnc")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(ui_.Messages().empty());
    // "Create CNC" needs something to output.
    for (const char* box : {"CutterPathCheck", "SpotDrillCheck"}) Find<QCheckBox>(form, box)->click();
    EXPECT_FALSE(Enabled(form, "CreateCNCButt"));
    Find<QCheckBox>(form, "SpotDrillCheck")->click();
    EXPECT_TRUE(Enabled(form, "CreateCNCButt"));
}

TEST_F(WizardWindow, ZeroDepthIsRefusedAndNegativeDepthsAreNotOffered) {
    TGWizForm form;
    for (const char* edit : {"DepthEdit", "DrillDepthEdit", "RetractHeightEdit"})
        EXPECT_EQ(Find<QDoubleSpinBox>(form, edit)->minimum(), 0) << edit;
    EXPECT_GT(Find<QDoubleSpinBox>(form, "DiamEdit")->minimum(), 0);
    Host(form, Fixture("board.gbr"));
    ToOutputPage(form);
    // Drilling is turned on so the drill depth is checked as well.
    Find<QCheckBox>(form, "DrillingCheck")->click();
    struct TCase {
        const char* edit;
        const char* message;
    } cases[] = {{"DepthEdit", "Cutting Depth must be above 0"}, {"DrillDepthEdit", "Drilling Depth must be above 0"}};
    for (const auto& c : cases) {
        ui_.Clear();
        auto* edit = Find<QDoubleSpinBox>(form, c.edit);
        const double before = edit->value();
        edit->setValue(-2);
        EXPECT_EQ(edit->value(), 0);
        // Creating is refused with exactly one message naming the field.
        Click(form, "CreateCNCButt");
        EXPECT_NE(form.result(), QDialog::Accepted);
        ASSERT_EQ(ui_.Messages().size(), 1u);
        EXPECT_EQ(ui_.Messages()[0], c.message);
        // The field is restored so the next case and the final create see one fault at most.
        edit->setValue(before);
    }
    Click(form, "CreateCNCButt");
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(WizardWindow, HostedProgramEqualsTheCommandLineProgramForTheSameSettings) {
    TGWizForm form;
    form.SetLastDepth(0.25);
    form.SetLastRetract(4);
    form.SetLastDiam(0.3);
    form.SetBilletSizeX(70);
    form.SetBilletSizeY(40);
    form.SetLastCutter(3);
    form.SetLastPilotDrill(5);
    form.SetPilotOnlyMode(true);
    form.SetCutCCW(true);
    Host(form, Fixture("board.gbr"));
    Next(form);
    // Solder side turned vertically matches "--solder-side y".
    Find<QToolButton>(form, "SolderSideButt")->click();
    Find<QRadioButton>(form, "TurnVertically")->click();
    Next(form);
    Find<QCheckBox>(form, "MorePasses")->click();
    // Index 1 of the passes choice matches "--passes 2".
    Find<QComboBox>(form, "PassesCombo")->setCurrentIndex(1);
    ToOutputPage(form);
    Find<QCheckBox>(form, "DrillingCheck")->click();
    // With this label hidden, no save is offered, so no dialog is expected.
    form.CreateFNCLbl->hide();
    Click(form, "CreateCNCButt");
    ASSERT_EQ(form.result(), QDialog::Accepted);

    TTempFolder dir;
    const std::string out = dir.Path("cli.fnc");
    std::ostringstream cout, cerr;
    // Each option mirrors one setting made on the form above.
    ASSERT_EQ(RunGerber2nc({Fixture("board.gbr"), "-o", out, "--depth", "0.25", "--retract", "4", "--diameter", "0.3",
                            "--billet", "70x40x1.6", "--cutter", "3", "--pilot", "5", "--ccw", "--solder-side", "y",
                            "--passes", "2", "--drill", "--vantorelle"},
                           cout, cerr),
              0)
        << cerr.str();
    std::vector<std::string> expected;
    std::string text = ReadAll(out);
    // Splits on CRLF; text after the last CRLF is not taken.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        expected.push_back(text.substr(start, end - start));
    ASSERT_EQ(form.CNCStrings.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Date and time lines differ between runs, so they are skipped.
        if (expected[i].rfind("(Date: ", 0) == 0 || expected[i].rfind("(Time: ", 0) == 0) continue;
        ASSERT_EQ(form.CNCStrings[i], expected[i]) << "line " << i;
    }
}

TEST_F(WizardWindow, HostHandsOverTheStoredSettingsAndTakesThemBack) {
    TParamsGuard params;
    params->PCBCutDepth = 0.2;
    params->PCBRetractHeight = 0.1; // below 0.5: the wizard retracts to 3
    params->PCBCutterDiameter = 0.4;
    params->PCBWidthX = 70;
    params->PCBHeightY = 45;
    params->PCBEngraveTool = 40; // outside the tool choice
    params->PCBPilotDrillTool = 4;
    params->PCBPilotOnlyMode = false;
    params->PCBCutCCW = true;
    params->ProgramFeed = 1234.5;
    TGWizForm form;
    // The params set Ostrevane, Vantorelle and the save label, and the 1234.5 feed becomes 1234.
    PrepareHostedWizard(form, Fixture("board.gbr"), *params);
    EXPECT_TRUE(form.Ostrevane);
    EXPECT_TRUE(form.Vantorelle);
    EXPECT_FALSE(form.CreateFNCLbl->isHidden());
    EXPECT_EQ(form.MaxFeed(), 1234);
    EXPECT_EQ(form.MaxSpeed(), 25000); // the host never sets it
    form.show();
    // The read is waited for rather than taken as done when show() returns.
    ASSERT_TRUE(WaitFor([&] { return form.Model().GerberFile == Fixture("board.gbr") && !form.Busy(); }));
    EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);

    // The operator changes two settings and creates the program.
    Find<QDoubleSpinBox>(form, "XBilletEdit")->setValue(72);
    Next(form);
    Next(form);
    // The depth is typed on the cutter page, two pages after the board page.
    Find<QDoubleSpinBox>(form, "DepthEdit")->setValue(0.15);
    ToOutputPage(form);
    Click(form, "CreateCNCButt");
    ASSERT_EQ(form.result(), QDialog::Accepted);

    StoreWizardSettings(form, *params);
    EXPECT_EQ(params->PCBCutDepth, 0.15);
    // The stored 0.1 came in as 3 and goes back as 3.
    EXPECT_EQ(params->PCBRetractHeight, 3);
    EXPECT_EQ(params->PCBCutterDiameter, 0.4);
    EXPECT_EQ(params->PCBWidthX, 72);
    EXPECT_EQ(params->PCBHeightY, 45);
    // The stored 40 was clamped to 16 and is written back as 16.
    EXPECT_EQ(params->PCBEngraveTool, 16);
    EXPECT_EQ(params->PCBPilotDrillTool, 4);
    EXPECT_FALSE(params->PCBPilotOnlyMode);
    EXPECT_TRUE(params->PCBCutCCW);
    // The feed keeps its stored 1234.5, not the form's whole 1234.
    EXPECT_EQ(params->ProgramFeed, 1234.5);
    // The program is the one the settings describe.
    const auto has = [&](const std::string& line) {
        return std::find(form.CNCStrings.begin(), form.CNCStrings.end(), line) != form.CNCStrings.end();
    };
    EXPECT_TRUE(has("[BILLET X72.000 Y45.000 Z1.600"));
    EXPECT_TRUE(has("(Track Cutting Tool: T16 Diameter: 0.400mm"));
    EXPECT_TRUE(has("G1Z-0.150"));
    // The spindle line is 23000, not the maximum speed of 25000.
    EXPECT_TRUE(has("M03 S23000"));
}

// The board's width, height and thickness are never zero or negative, from the fields or the host.
TEST_F(WizardWindow, BoardSizeFieldsStayAboveZero) {
    TGWizForm form;
    for (const char* name : {"XBilletEdit", "YBilletEdit", "ZBilletEdit"}) {
        auto* edit = Find<QDoubleSpinBox>(form, name);
        EXPECT_GT(edit->minimum(), 0) << name;
        edit->setValue(-3);
        // Typing -3 is clamped up to the field's minimum.
        EXPECT_GT(edit->value(), 0) << name;
    }
    const TGWizSettings& s = form.Model().Settings;
    EXPECT_GT(s.BilletX, 0);
    EXPECT_GT(s.BilletY, 0);
    EXPECT_GT(s.BilletZ, 0);
}

// Hosted, a Gerber file that cannot be read leaves no board: the message, then the board page
// with Next off and the reason in red; the program pages and "Create CNC" are out of reach.
TEST_F(WizardWindow, HostedWithoutABoardGoesNoFurther) {
    TTempFolder dir;
    struct TCase {
        std::string file;
        std::string message;
    } cases[] = {
        {dir.Write("bad.gbr", "no Gerber here\n"),
         std::string(GerberOpenFailedText) + "\r" + dir.Path("bad.gbr") +
             ": not an RS-274X Gerber file or aperture data table is missing"},
        {dir.Path("nosuch.gbr"), "Open failed - " + dir.Path("nosuch.gbr") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ui_.Clear();
        TGWizForm form;
        form.CreateFNCLbl->show();
        // Setting GerberFile and Ostrevane before show() makes the form read the file as a hosted
        // wizard.
        form.GerberFile = c.file;
        form.Ostrevane = true;
        form.show();
        ASSERT_TRUE(WaitFor([&] { return !ui_.Messages().empty() && !form.Busy(); }));
        EXPECT_EQ(ui_.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);
        EXPECT_FALSE(Enabled(form, "NextButt"));
        EXPECT_FALSE(Enabled(form, "PrevButt"));
        auto* panel = Find<QLabel>(form, "RefusedPanel");
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->text().toStdString(), NoBoardText);
        // Next is off, so clicking it leaves the page as it is.
        Click(form, "NextButt");
        EXPECT_EQ(form.ActivePage(), TGWizForm::SetupBilletTab);
        EXPECT_FALSE(Enabled(form, "CreateCNCButt"));
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_TRUE(form.CNCStrings.empty());
    }
}

// Copper that is not drawn, or would be drawn in the wrong place, is told once read, and no
// program is made for that board: the reason stays in red and "Create CNC" is off.
TEST_F(WizardWindow, TellsTheOperatorOfCopperThatIsNotDrawn) {
    const std::string board = RectangleBoard(2, 3, 20, 10);
    // The board cut just before M02.
    const std::string withoutEnd = board.substr(0, board.find("M02*"));
    // A pad whose aperture is a macro, flashed beside the drawn copper.
    const std::string withMacro = "%FSLAX34Y34*%\n%MOMM*%\n%AMDONUT*1,1,1.5,0,0*%\n%ADD20DONUT*%\nD20*\n"
                                  "X300000Y300000D03*\n" +
                                  board.substr(board.find("%ADD10"));
    // The macro is defined but never selected or flashed, so nothing goes undrawn.
    const std::string unusedMacro = "%FSLAX34Y34*%\n%MOMM*%\n%AMDONUT*1,1,1.5,0,0*%\n%ADD20DONUT*%\n" +
                                    board.substr(board.find("%ADD10"));
    const std::string repeated =
        "%FSLAX34Y34*%\n%MOMM*%\n%SRX2Y1I30J0*%\n" + board.substr(board.find("%ADD10"));
    struct TCase {
        const char* what;
        std::string text;
        const char* message; // part of the one message shown after the read; "" for none
    } cases[] = {
        {"complete board", board, ""},
        {"macro defined, never used", unusedMacro, ""},
        {"no M02", withoutEnd, "does not end with M02"},
        // The window says how to get a file it can read.
        {"aperture macro", withMacro,
         "aperture macros are not supported: the pads of D20 are not drawn (export the copper layer with aperture "
         "macros turned off, so that its pads are written as plain apertures or regions)"},
        {"step and repeat", repeated, "step and repeat (%SRX2Y1I30J0*%)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui_.Clear();
        TTempFolder dir;
        TGWizForm form;
        Open(form, dir.Write("board.gbr", c.text));
        EXPECT_FALSE(form.GerberFile.empty());
        // Copied before paging on, so only the messages from the read are counted.
        const auto messages = ui_.Messages();
        auto* panel = Find<QLabel>(form, "RefusedPanel");
        Next(form);
        ToOutputPage(form);
        if (!*c.message) {
            EXPECT_TRUE(messages.empty());
            EXPECT_FALSE(panel->isVisible());
            EXPECT_TRUE(Enabled(form, "CreateCNCButt"));
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        EXPECT_TRUE(panel->isVisible());
        // The panel shows the model's incomplete-board text, which carries the reason.
        EXPECT_EQ(panel->text().toStdString(), form.Model().IncompleteBoardText());
        EXPECT_NE(panel->text().toStdString().find(c.message), std::string::npos);
        EXPECT_FALSE(Enabled(form, "CreateCNCButt"));
    }
}
