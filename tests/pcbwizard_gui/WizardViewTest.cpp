// The wizard as a person sees it: the 3D preview drawn by GL (where there is a display), the
// screenshots of the board, cutter and output pages, and a window that keeps answering while a
// larger board is read and calculated.

#include "pcbwizard/gui/WizardPreview.h"
#include "WizardGuiSupport.h"

#include <QImage>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <set>

using namespace wizgui;

namespace {

class WizardView : public TWizardTest {
protected:
    void SetUp() override { App(true); }
    void Screenshot(TGWizForm& form, const char* name) {
        WaitFor([] { return false; }, 0); // let pending paints run
        const QImage image = form.grab().toImage();
        const std::string path = std::string(SCREENSHOT_FOLDER) + "/" + name;
        ASSERT_TRUE(image.save(QString::fromStdString(path))) << path;
        EXPECT_EQ(image.width(), form.width() * image.devicePixelRatio());
    }
    // From the board page to the output page, calculating on the way.
    static void ToOutput(TGWizForm& form) {
        for (int step = 0; step < 8 && form.ActivePage() < TGWizForm::CNCOutTab; ++step)
            Next(form);
    }
    static bool Drawn(TGWizForm& form) {
        form.Preview()->Redraw();
        QApplication::processEvents();
        return form.Preview()->FramesDrawn() > 0;
    }
    // Share of the preview's pixels near a colour.
    static double Share(const QImage& image, QColor colour) {
        int near = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                near += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                            std::abs(c.blue() - colour.blue()) < 90;
            }
        return near * 4.0 / (image.width() * image.height());
    }
};

} // namespace

TEST_F(WizardView, PreviewDrawsTheBoardWithoutGlErrors) {
    if (!TWizardPreview::GlAvailable())
        GTEST_SKIP() << "no OpenGL on this platform (offscreen without a display): the preview stays blank";
    TGWizForm form;
    Host(form, Fixture("board.gbr"));
    WaitFor([&] { return Drawn(form); }, 5);
    if (!form.Preview()->GlReady())
        GTEST_SKIP() << "no OpenGL context here (no display): the preview stays blank, the wizard works without it";
    ASSERT_TRUE(WaitFor([&] { return form.Preview()->FirstFrameHooks() > 0; }, 10));
    for (int i = 0; i < 5; ++i) Drawn(form);
    WaitFor([] { return false; }, 1); // the delayed repaint after the first frame
    EXPECT_EQ(form.Preview()->FirstFrameHooks(), 1);
    EXPECT_GT(form.Preview()->FramesDrawn(), 1);
    EXPECT_EQ(form.Preview()->GlErrors(), 0);
    // The board and its copper are on the screen.
    const QImage frame = form.Preview()->GrabFrame();
    EXPECT_GT(Share(frame, QColor(0, 101, 14)), 0.05) << "board green";
    EXPECT_GT(Share(frame, QColor(227, 142, 65)), 0.001) << "copper";
    // The datum's X axis, dotted red, runs left of the board along its lower edge.
    int red = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QColor c = frame.pixelColor(x, y);
            red += c.red() > 60 && c.green() < 30 && c.blue() < 30;
        }
    EXPECT_GT(red, 10) << "the datum's X axis";
    EXPECT_EQ(form.Preview()->GlErrors(), 0);
}

TEST_F(WizardView, ScreenshotsOfEveryPage) {
    TGWizForm own;
    own.show();
    Screenshot(own, "wizard_gerber_page.png");
    own.close();

    TGWizForm form;
    form.SetBilletSizeX(60);
    form.SetBilletSizeY(30);
    Host(form, Fixture("board.gbr"));
    Screenshot(form, "wizard_board_page.png");
    Next(form);
    Find<QAbstractButton>(form, "SolderSideButt")->click();
    Screenshot(form, "wizard_side_page.png");
    Find<QAbstractButton>(form, "ComponentSideButt")->click();
    Next(form);
    Next(form); // "Calculate..."
    ASSERT_EQ(form.ActivePage(), TGWizForm::CutterTab);
    ASSERT_FALSE(form.ToolPathDirty());
    EXPECT_TRUE(form.Preview()->Scene().CutterPathVisible);
    EXPECT_GT(form.Preview()->Scene().CutterPath.StripCount(), 0u);
    Screenshot(form, "wizard_cutter_page.png");
    Next(form);
    Screenshot(form, "wizard_drills_page.png");
    Next(form);
    Screenshot(form, "wizard_speeds_page.png");
    Next(form);
    ASSERT_EQ(form.ActivePage(), TGWizForm::CNCOutTab);
    EXPECT_TRUE(form.Preview()->Scene().DrillsVisible);
    Screenshot(form, "wizard_output_page.png");
}

// The two states in which no program is made: a board whose copper is incomplete (the reason in
// red under the pages, "Create CNC" off) and, hosted, a file that could not be read.
TEST_F(WizardView, ScreenshotsOfTheRefusals) {
    TTempFolder dir;
    const std::string repeated = "%FSLAX34Y34*%\n%MOMM*%\n%SRX2Y2I30J20*%\n%AMDONUT*1,1,1.5,0,0*%\n"
                                 "%ADD20DONUT*%\nD20*\nX300000Y300000D03*\n" +
                                 PadGrid(6, 3).substr(std::string("%FSLAX34Y34*%\n%MOMM*%\n").size());
    TGWizForm form;
    Host(form, dir.Write("repeated.gbr", repeated));
    ToOutput(form);
    ASSERT_EQ(form.ActivePage(), TGWizForm::CNCOutTab);
    EXPECT_TRUE(Find<QWidget>(form, "RefusedPanel")->isVisible());
    EXPECT_FALSE(Find<QWidget>(form, "CreateCNCButt")->isEnabled());
    Screenshot(form, "wizard_refused_board.png");

    ui_.Clear();
    TGWizForm unread;
    unread.GerberFile = dir.Path("nosuch.gbr");
    unread.Ostrevane = true;
    unread.show();
    ASSERT_TRUE(WaitFor([&] { return !ui_.Messages().empty() && !unread.Busy(); }));
    EXPECT_TRUE(Find<QWidget>(unread, "RefusedPanel")->isVisible());
    Screenshot(unread, "wizard_no_board.png");
}

TEST_F(WizardView, WindowKeepsAnsweringWhileABoardIsReadAndCalculated) {
    TTempFolder dir;
    const std::string board = dir.Write("pads.gbr", PadGrid(60, 30));
    TGWizForm form;
    auto* progress = Find<QProgressBar>(form, "ProgressBar");
    std::vector<int> positions;
    QObject::connect(progress, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
    int ticksWhileBusy = 0;
    bool pagesOffWhileBusy = true;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!form.Busy()) return;
        ++ticksWhileBusy;
        pagesOffWhileBusy = pagesOffWhileBusy && !Find<QStackedWidget>(form, "PageControl")->isEnabled();
    });
    ticker.start(5);

    Host(form, board);
    EXPECT_GT(ticksWhileBusy, 0) << "the event loop turned while the board was read";
    EXPECT_TRUE(pagesOffWhileBusy);
    EXPECT_TRUE(Find<QStackedWidget>(form, "PageControl")->isEnabled());
    EXPECT_GE(std::set<int>(positions.begin(), positions.end()).size(), 3u) << "the progress bar moved";
    EXPECT_EQ(progress->value(), 0);
    EXPECT_EQ(form.Model().DrillGroupList.size(), 1u);

    ticksWhileBusy = 0;
    positions.clear();
    Next(form);
    Next(form);
    Find<QAbstractButton>(form, "NextButt")->click(); // "Calculate..."
    EXPECT_TRUE(form.Busy());
    EXPECT_TRUE(Find<QWidget>(form, "CalculatingPanel")->isVisibleTo(&form));
    form.WaitIdle();
    EXPECT_FALSE(Find<QWidget>(form, "CalculatingPanel")->isVisibleTo(&form));
    EXPECT_GT(ticksWhileBusy, 0);
    // The bar climbs while the copper is grown, then shows the end of the calculation.
    ASSERT_GE(positions.size(), 5u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end() - 1));
    EXPECT_EQ(std::vector<int>(positions.end() - 3, positions.end()), (std::vector<int>{50, 100, 0}));
    EXPECT_FALSE(form.ToolPathDirty());
}

TEST_F(WizardView, CancelStopsReadingAndCalculating) {
    TTempFolder dir;
    TGWizForm form;
    Host(form, Fixture("board.gbr"));
    auto* cancel = Find<QAbstractButton>(form, "CancelButt");
    EXPECT_TRUE(cancel->isHidden());

    // A stopped read keeps the board that was there. The worker waits for the click, so the
    // click always finds the work under way however the machine is loaded.
    const std::string large = dir.Write("large.gbr", PadGrid(40, 20));
    form.HoldWorkUntilCancelled(true);
    form.LoadGerberFile(large);
    EXPECT_FALSE(cancel->isHidden());
    cancel->click();
    form.WaitIdle();
    EXPECT_TRUE(cancel->isHidden());
    EXPECT_EQ(form.GerberFile, Fixture("board.gbr"));
    EXPECT_EQ(form.Model().DrillGroupList.size(), 2u);
    EXPECT_TRUE(ui_.Messages().empty());

    // A stopped calculation leaves the path to be calculated, without a message.
    form.HoldWorkUntilCancelled(false);
    form.LoadGerberFile(large);
    form.WaitIdle();
    ASSERT_EQ(form.GerberFile, large);
    Next(form);
    Next(form);
    form.HoldWorkUntilCancelled(true);
    Find<QAbstractButton>(form, "NextButt")->click(); // "Calculate..."
    ASSERT_FALSE(cancel->isHidden());
    cancel->click();
    form.WaitIdle();
    EXPECT_TRUE(form.ToolPathDirty());
    EXPECT_EQ(Find<QAbstractButton>(form, "NextButt")->text(), "Calculate...");
    EXPECT_FALSE(Find<QWidget>(form, "CalculatingPanel")->isVisibleTo(&form));
    EXPECT_TRUE(ui_.Messages().empty());
    form.HoldWorkUntilCancelled(false);
    Next(form);
    EXPECT_FALSE(form.ToolPathDirty());
}
