// The machine table in the main window's drawing control: the entities of the table and of the
// programs, the preview bitmaps, and what the paint overlay shows (outline, previews, tool marker).
#include "tests/app/ProgramTestSupport.h"

#include "app/TableDrawers.h"
#include "core/MachineUnits.h"
#include "core/ParserQuick.h"
#include "platform/drawing/Vecad.h"
#include "platform/widgets/NavBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QScreen>
#include <QSpinBox>
#include <QWindow>

#include <cmath>
#include <sys/stat.h>

namespace {

// A billet w x h with one feed move across its middle, well inside it.
std::vector<std::string> InnerLineProgram(double w, double h) {
    const std::string W = FloatToText(w), H = FloatToText(h);
    return {"[BILLET X" + W + " Y" + H + " Z2]", "G0 X" + FloatToText(w / 10) + " Y" + FloatToText(h / 2) + " Z5",
            "G1 Z-1 F100", "G1 X" + FloatToText(w * 0.9) + " Y" + FloatToText(h / 2), "G0 Z5"};
}

class TableDrawing : public ProgramWindowTest {
protected:
    // The model point in the middle of a program's inner line.
    TRVector MiddleOf(const TProgram& program) const {
        return {ActiveWorkOffset.x + program.Offset.x + program.BilletDef.x / 2,
                ActiveWorkOffset.y + program.Offset.y + program.BilletDef.y / 2, 0};
    }
    // Feed blue, perhaps lightened by the smoothing of a stretched preview.
    static bool IsFeedBlue(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 40 && qBlue(pixel) > qGreen(pixel) + 40; }
    // Feed blue on the pixel or a neighbour across the line.
    static bool FeedLineAt(const QImage& image, QPoint p) {
        for (int dy = -1; dy <= 1; ++dy)
            if (IsFeedBlue(image.pixel(p + QPoint(0, dy)))) return true;
        return false;
    }
    // The entities that are not erased, in the order added.
    std::vector<TVecadEntity> Entities() const {
        std::vector<TVecadEntity> entities;
        const TVecad& vecad = *form->VeCad;
        for (TVecadHandle layer = vecad.GetFirstLayer(); layer; layer = vecad.GetNextLayer(layer))
            for (TVecadHandle e = vecad.LayerGetFirstEntity(layer); e; e = vecad.LayerGetNextEntity(layer, e))
                entities.push_back(*vecad.Drawing().Entity(e));
        return entities;
    }
    // The entities after the table's three points.
    std::vector<TVecadEntity> ProgramEntities() const {
        std::vector<TVecadEntity> entities = Entities();
        EXPECT_GE(entities.size(), 3u);
        entities.erase(entities.begin(), entities.begin() + std::min<size_t>(3, entities.size()));
        return entities;
    }
    // A program read from lines, not in the list.
    std::unique_ptr<TProgram> Read(const std::vector<std::string>& lines) const {
        TParserMain reader;
        EXPECT_TRUE(reader.ReadStrings(lines));
        auto program = std::make_unique<TProgram>();
        reader.FillProgram(*program);
        return program;
    }
    void ShowWindow() {
        form->resize(884, 671);
        form->show();
        QWindow* window = form->windowHandle();
        for (int i = 0; i < 200 && !(window && window->isExposed()); ++i) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        form->DrawMachineTable(true);
        form->RedrawPrograms();
    }
    QPoint Win(double x, double y) const {
        int xw = 0, yw = 0;
        form->VeCad->CoordModelToWin(x, y, 0, xw, yw);
        return {xw, yw};
    }
    QImage Grab() const { return form->VeCad->grab().toImage(); }
    // What the window shows now, read back without painting it again.
    QImage Screen() const {
        QCoreApplication::processEvents();
        const QImage window = form->screen()->grabWindow(form->winId()).toImage();
        if (window.isNull()) return window;
        const QPoint at = form->VeCad->mapTo(form.get(), QPoint(0, 0));
        return window.copy(QRect(at, form->VeCad->size()));
    }

    static constexpr QRgb Silver = 0xFFC0C0C0;
};

TEST_F(TableDrawing, BilletRectangleAtThePlacement) {
    SetWorkOffset(0, 0);
    auto program = Read(RectangleProgram(100, 80));
    program->Offset = {10, 20, 0};
    struct Case {
        bool billets;
        double cx, cy, w, h;
    };
    // With billets the billet from the program's origin; without, the extents' box (the moves
    // run 0..100 x 0..80 too, so only the Z size differs from the billet's).
    for (const Case& c : {Case{true, 60, 60, 100, 80}, Case{false, 60, 60, 100, 80}}) {
        SCOPED_TRACE(c.billets);
        form->UseBilletDef->setChecked(c.billets);
        form->DrawMachineTable(false);
        form->DrawProgram(program.get());
        const std::vector<TVecadEntity> entities = ProgramEntities();
        ASSERT_FALSE(entities.empty());
        const TVecadEntity& rect = entities.front();
        EXPECT_EQ(rect.Type, TVecadEntityType::Rect);
        EXPECT_EQ(rect.Color, 32);
        EXPECT_DOUBLE_EQ(rect.P1.X, c.cx);
        EXPECT_DOUBLE_EQ(rect.P1.Y, c.cy);
        EXPECT_DOUBLE_EQ(rect.Width, c.w);
        EXPECT_DOUBLE_EQ(rect.Height, c.h);
        EXPECT_EQ(rect.Angle, 0);
    }
    // The placement includes the work offset.
    SetWorkOffset(-5, 3);
    form->UseBilletDef->setChecked(true);
    form->DrawMachineTable(false);
    form->DrawProgram(program.get());
    EXPECT_DOUBLE_EQ(ProgramEntities().front().P1.X, 55);
    EXPECT_DOUBLE_EQ(ProgramEntities().front().P1.Y, 63);
}

TEST_F(TableDrawing, MovesAreRunsOfOneKindInTheirColours) {
    SetWorkOffset(0, 0);
    auto program = Read({"G0 X0 Y0 Z5", "G0 X10 Y0", "G1 Z-1 F100", "G1 X20 Y0", "G1 X20 Y10",
                         "G2 X30 Y20 I10 J0", "G3 X40 Y10 I0 J-10", "G0 Z5", "G0 X0 Y0"});
    program->Offset = {100, 50, 0};
    form->DrawMachineTable(false);
    form->DrawProgram(program.get());
    std::vector<TVecadEntity> entities = ProgramEntities();
    ASSERT_EQ(entities.size(), 6u);
    struct Expected {
        TVecadEntityType type;
        int colour;
        std::vector<QPointF> points;
    };
    const Expected expected[] = {
        {TVecadEntityType::Rect, 32, {}},
        {TVecadEntityType::Polyline, 1, {{100, 50}, {110, 50}}},            // rapids
        {TVecadEntityType::Polyline, 5, {{110, 50}, {120, 50}, {120, 60}}}, // feed moves, the plunge adds nothing
        {TVecadEntityType::Arc, 3, {}},
        {TVecadEntityType::Arc, 3, {}},
        {TVecadEntityType::Polyline, 1, {{140, 60}, {100, 50}}},
    };
    for (size_t i = 0; i < entities.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entities[i].Type, expected[i].type);
        EXPECT_EQ(entities[i].Color, expected[i].colour);
        if (expected[i].type == TVecadEntityType::Polyline) {
            EXPECT_EQ(entities[i].Points, expected[i].points);
        }
    }
    // G2 turns clockwise: a negative arc angle; G3 a positive one. Both about their placed centre.
    const TVecadEntity& cw = entities[3];
    EXPECT_DOUBLE_EQ(cw.P1.X, 130);
    EXPECT_DOUBLE_EQ(cw.P1.Y, 60);
    EXPECT_DOUBLE_EQ(cw.Radius, 10);
    EXPECT_NEAR(cw.StartAngle, M_PI, 1e-9);
    EXPECT_NEAR(cw.ArcAngle, -M_PI / 2, 1e-9);
    EXPECT_NEAR(entities[4].ArcAngle, 3 * M_PI / 2, 1e-9);
}

TEST_F(TableDrawing, OnlyMovesMoveTheDrawingCursor) {
    SetWorkOffset(0, 0);
    // After "M8" and a tool definition the next line continues from where the tool is; an axis a
    // line does not give keeps its value.
    auto program = Read({"G0 X0 Y0 Z5", "G1 X10 Y7 Z-1 F100", "M8", "[TOOLDEF T0101 D1", "G1 X20", "G1 Y9"});
    form->DrawMachineTable(false);
    form->DrawProgram(program.get());
    const std::vector<TVecadEntity> entities = ProgramEntities();
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[1].Points, (std::vector<QPointF>{{0, 0}, {10, 7}, {20, 7}, {20, 9}}));
    EXPECT_EQ(form->CadPosXYZ, (TRVector{20, 9, -1}));
    EXPECT_EQ(form->LastCADPos, form->CadPosXYZ);
}

TEST_F(TableDrawing, AReturnHomeIsDrawnWhereTheMachineGoes) {
    SetWorkOffset(-100, 20);
    // The return-home position is in machine co-ordinates, which the drawing's model co-ordinates
    // are; the block's own co-ordinates are not where the machine goes.
    auto program = Read({"G0 X0 Y0 Z5", "G1 X10 Y7 F100", "G28 X0 Y0 Z0", "G1 X20 Y9"});
    form->DrawMachineTable(false);
    form->DrawProgram(program.get());
    const std::vector<TVecadEntity> entities = ProgramEntities();
    ASSERT_FALSE(entities.empty());
    const TRVector home{Params->G28PosX, Params->G28PosY, Params->G28PosZ};
    EXPECT_EQ(entities.back().Points, (std::vector<QPointF>{{home.x, home.y}, {-80, 29}}));
    EXPECT_EQ(form->CadPosXYZ.x, -80);
    EXPECT_EQ(form->CadPosXYZ.y, 29);
}

TEST_F(TableDrawing, ArcsInAVerticalPlaneAreSeenEdgeOn) {
    SetWorkOffset(0, 0);
    // A half circle in XZ from (0, 0, 0) to (10, 0, 0): from above it is the line between them.
    auto program = Read({"G0 X0 Y0 Z0", "G18", "G2 X10 Y0 Z0 I5 K0"});
    form->DrawMachineTable(false);
    form->DrawProgram(program.get());
    const std::vector<TVecadEntity> entities = ProgramEntities();
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[1].Type, TVecadEntityType::Polyline);
    EXPECT_EQ(entities[1].Color, 3);
    for (const QPointF& p : entities[1].Points) {
        EXPECT_NEAR(p.y(), 0, 1e-9);
        EXPECT_GE(p.x(), -1e-9);
        EXPECT_LE(p.x(), 10 + 1e-9);
    }
}

TEST_F(TableDrawing, TheTableIsThreePointsAndStaysWhenTheListEmpties) {
    AddRectangle("a.fnc", 100, 80);
    AddRectangle("b.fnc", 50, 40);
    EXPECT_GT(Entities().size(), 3u);
    form->ClearProgramsButtonClick();
    const std::vector<TVecadEntity> entities = Entities();
    ASSERT_EQ(entities.size(), 3u);
    const double expected[3][2] = {{-10, -5}, {-10, 280}, {390, 280}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entities[static_cast<size_t>(i)].Type, TVecadEntityType::Point);
        EXPECT_EQ(entities[static_cast<size_t>(i)].P1.X, expected[i][0]);
        EXPECT_EQ(entities[static_cast<size_t>(i)].P1.Y, expected[i][1]);
        EXPECT_EQ(entities[static_cast<size_t>(i)].P1.Z, 0);
    }
}

TEST_F(TableDrawing, OutlineIsPaintedOverTheTable) {
    ShowWindow();
    const QImage image = Grab();
    // Silver along each edge of the travel, between the window points of its corners.
    const QPoint corners[] = {Win(390, 280), Win(390, -5), Win(-10, -5), Win(-10, 280)};
    for (int edge = 0; edge < 4; ++edge) {
        SCOPED_TRACE(edge);
        const QPoint a = corners[edge], b = corners[(edge + 1) % 4];
        EXPECT_EQ(image.pixel((a + b) / 2), Silver);
        EXPECT_EQ(image.pixel(a), Silver);
    }
    // Inside the table the background shows.
    EXPECT_EQ(QColor(image.pixel(Win(200, 140))), QColor(254, 255, 253));
}

TEST_F(TableDrawing, PreviewsAreOnePerProgramAtTwoPixelsPerMillimetre) {
    EXPECT_EQ(PreviewResolution({-10, -5, 390, 280}), 2);
    Params->TempBitmapFilename = (place.Folder() / "temp.bmp").string();
    Add({Write("a.fnc", InnerLineProgram(100, 80)), Write("b.fnc", InnerLineProgram(30, 20))});
    form->UseBitmapPreviews->setChecked(true);
    form->BitMapsReady = false;
    form->RedrawPrograms();
    EXPECT_TRUE(form->BitMapsReady);
    ASSERT_EQ(form->BitmapList.size(), 2u);
    EXPECT_EQ(form->BitmapList[0].size(), QSize(200, 160));
    EXPECT_EQ(form->BitmapList[1].size(), QSize(60, 40));
    // The vector drawing is down to the table; the previews stand for the programs.
    EXPECT_EQ(Entities().size(), 3u);
    ShowWindow();
    QImage image = Grab();
    EXPECT_TRUE(FeedLineAt(image, Win(MiddleOf(Program(0)).x, MiddleOf(Program(0)).y)));
    EXPECT_TRUE(FeedLineAt(image, Win(MiddleOf(Program(1)).x, MiddleOf(Program(1)).y)));

    // "Selected": the unselected program gets a 1 x 1 mm placeholder and is not painted.
    SelectOnly({1});
    form->DisplayModeButtons->button(1)->setChecked(true);
    form->DisplayModeRadioClick();
    ASSERT_EQ(form->BitmapList.size(), 2u);
    EXPECT_EQ(form->BitmapList[0].size(), QSize(2, 2));
    EXPECT_EQ(form->BitmapList[1].size(), QSize(60, 40));
    image = Grab();
    EXPECT_FALSE(FeedLineAt(image, Win(MiddleOf(Program(0)).x, MiddleOf(Program(0)).y)));
    EXPECT_TRUE(FeedLineAt(image, Win(MiddleOf(Program(1)).x, MiddleOf(Program(1)).y)));
}

TEST_F(TableDrawing, FailedPreviewsAreReportedAndKeptInStep) {
    Add({Write("a.fnc", InnerLineProgram(100, 80)), Write("b.fnc", InnerLineProgram(30, 20)),
         Write("c.fnc", InnerLineProgram(20, 10))});
    form->UseBitmapPreviews->setChecked(true);
    const std::string good = (place.Folder() / "temp.bmp").string();
    const std::string underAFile = Program(0).FileName() + "/temp.bmp";
    struct Case {
        const char* name;
        std::string file;
        bool travelWithoutWidth; // the raster itself fails
    };
    const Case cases[] = {
        {"a folder is no bitmap file", place.Folder().string(), false},
        {"the folder cannot be made", underAFile, false},
        // The last good preview is still in the file: it must not stand in for these programs.
        {"raster refused", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params->TempBitmapFilename = good;
        SetTravel(-10, 390, -5, 280);
        form->BitMapsReady = false;
        form->RedrawPrograms();
        ASSERT_EQ(form->BitmapList.size(), 3u);
        ASSERT_FALSE(form->BitmapList[2].isNull());

        Params->TempBitmapFilename = c.file;
        if (c.travelWithoutWidth) SetTravel(-10, -10, -5, 280);
        ui.Clear();
        form->BitMapsReady = false;
        form->RedrawPrograms();
        EXPECT_EQ(ui.Messages(), std::vector<std::string>(3, "Cannot write to temporary bitmap: " + c.file));
        ASSERT_EQ(form->BitmapList.size(), 3u); // preview i is still program i's
        for (const QImage& preview : form->BitmapList) EXPECT_TRUE(preview.isNull());
        EXPECT_TRUE(form->BitMapsReady);
    }
}

TEST_F(TableDrawing, ToolMarkerMovesWithAPartialRepaint) {
    Params->TempBitmapFilename = (place.Folder() / "temp.bmp").string();
    Add({Write("a.fnc", InnerLineProgram(100, 80))});
    form->UseBitmapPreviews->setChecked(true);
    form->BitMapsReady = false;
    ShowWindow();
    // The tool stands on the preview's line.
    const TRVector start = MiddleOf(Program(0));
    form->MoveToolMarker(start);
    const QImage before = Screen();
    if (before.isNull() || before.size() != form->VeCad->size())
        GTEST_SKIP() << "this platform cannot read back a window's content";
    std::vector<QRegion> painted;
    const auto hook = form->VeCad->OnPaint;
    form->VeCad->OnPaint = [&](QPainter& painter) {
        painted.push_back(form->VeCad->PaintRegion());
        hook(painter);
    };

    // A status poll finds the tool at the table's upper right corner, where the outline turns.
    const TRVector corner{390, 280, 0};
    factory.made->positionInSteps = {MMToStepsXY(corner.x), MMToStepsXY(corner.y), 0};
    form->PollStatus();
    EXPECT_NEAR(form->GraphicsToolPos.x, corner.x, 1e-9);
    const QImage after = Screen();
    // Only the two marker squares were repainted.
    const QRect oldSquare = form->ToolMarkerRect(start).adjusted(-1, -1, 1, 1);
    const QRect newSquare = form->ToolMarkerRect(corner).adjusted(-1, -1, 1, 1);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0], QRegion(oldSquare) + QRegion(newSquare));
    EXPECT_EQ(newSquare.center(), Win(corner.x, corner.y));
    // Every layer came back in them: the preview's line where the marker stood, the outline under
    // the marker's white, and the marker; exactly as a full repaint shows it.
    EXPECT_TRUE(FeedLineAt(after, Win(start.x, start.y)));
    const QImage full = Grab();
    int differing = 0;
    for (const QRect& square : {oldSquare, newSquare})
        for (int y = square.top(); y <= square.bottom(); ++y)
            for (int x = square.left(); x <= square.right(); ++x) differing += after.pixel(x, y) != full.pixel(x, y);
    EXPECT_EQ(differing, 0);
    int markerPixels = 0;
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 19; ++x)
            markerPixels += qRed(form->Image3.pixel(x, y)) < 128 && qRed(after.pixel(newSquare.topLeft() + QPoint(x + 1, y + 1))) < 128;
    EXPECT_GT(markerPixels, 20);
    // Outside the squares nothing was touched.
    EXPECT_EQ(after.pixel(Win(200, 280)), Silver);
}

TEST_F(TableDrawing, ToolMarkerIsCombinedByAnd) {
    ShowWindow();
    const TRVector tool{200, 140, 0}; // on the bare table
    form->MoveToolMarker(tool);
    QImage image = Grab();
    const QRect square = form->ToolMarkerRect(tool);
    const QColor background(254, 255, 253);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 19; ++x) {
            const QColor marker = form->Image3.pixelColor(x, y);
            const QColor shown = image.pixelColor(square.topLeft() + QPoint(x, y));
            // White leaves the table as it was; a dark pixel darkens it to the marker's colour.
            ASSERT_EQ(shown.red(), marker.red() & background.red()) << x << "," << y;
            ASSERT_EQ(shown.green(), marker.green() & background.green()) << x << "," << y;
            ASSERT_EQ(shown.blue(), marker.blue() & background.blue()) << x << "," << y;
        }
    // Over the silver outline a white marker pixel keeps the outline's colour: the marker is placed
    // so that the outline runs through its second row.
    const int outlineRow = Win(200, 280).y();
    double mx = 0, my = 0, mz = 0;
    form->VeCad->CoordWinToModel(Win(200, 280).x(), outlineRow + 8, mx, my, mz);
    form->MoveToolMarker({mx, my, 0});
    image = Grab();
    const QRect onOutline = form->ToolMarkerRect({mx, my, 0});
    const int row = outlineRow - onOutline.top();
    ASSERT_EQ(row, 1);
    int whiteOnSilver = 0;
    for (int x = 0; x < 19; ++x)
        if (form->Image3.pixel(x, row) == 0xFFFFFFFF) {
            EXPECT_EQ(image.pixel(onOutline.left() + x, outlineRow), Silver) << x;
            ++whiteOnSilver;
        }
    EXPECT_GT(whiteOnSilver, 5);
}

TEST_F(TableDrawing, NothingIsPaintedBeforeTheWindowWasShown) {
    AddRectangle("a.fnc", 100, 80);
    form->MoveToolMarker({100, 100, 0});
    ASSERT_FALSE(form->AppStarted);
    const int paints = form->CadPaintCount;
    const QImage withHook = Grab();
    const auto hook = form->VeCad->OnPaint;
    form->VeCad->OnPaint = nullptr;
    const QImage bare = Grab();
    form->VeCad->OnPaint = hook;
    EXPECT_EQ(withHook, bare);
    EXPECT_EQ(form->CadPaintCount, paints);
}

// A small board: a billet, tracks as feed moves, pads as pairs of half circles, rapids between.
std::vector<std::string> BoardProgram(double w, double h) {
    const auto n = [](double v) { return FloatToText(v); };
    std::vector<std::string> lines = {"[BILLET X" + n(w) + " Y" + n(h) + " Z1.6]", "[TOOLDEF T0101 D0.25", "T1 M6",
                                      "M3", "G0 X0 Y0 Z3"};
    const auto pad = [&](double x, double y, double r) {
        lines.push_back("G0 X" + n(x + r) + " Y" + n(y) + " Z3");
        lines.push_back("G1 Z-0.2 F300");
        lines.push_back("G2 X" + n(x - r) + " Y" + n(y) + " I" + n(-r) + " J0");
        lines.push_back("G2 X" + n(x + r) + " Y" + n(y) + " I" + n(r) + " J0");
        lines.push_back("G0 Z3");
    };
    const auto track = [&](std::vector<std::pair<double, double>> points) {
        lines.push_back("G0 X" + n(points[0].first) + " Y" + n(points[0].second) + " Z3");
        lines.push_back("G1 Z-0.2 F300");
        for (size_t i = 1; i < points.size(); ++i)
            lines.push_back("G1 X" + n(points[i].first) + " Y" + n(points[i].second));
        lines.push_back("G0 Z3");
    };
    for (int i = 0; i < 4; ++i) {
        const double y = h * (0.2 + 0.2 * i);
        pad(w * 0.15, y, 2);
        pad(w * 0.85, y, 2);
        track({{w * 0.15 + 3, y}, {w * 0.4, y}, {w * 0.5, y + (i % 2 ? -4 : 4)}, {w * 0.85 - 3, y + (i % 2 ? -4 : 4)}});
    }
    track({{1, 1}, {w - 1, 1}, {w - 1, h - 1}, {1, h - 1}, {1, 1}});
    lines.push_back("M5");
    lines.push_back("G0 X0 Y0 Z10");
    return lines;
}

TEST_F(TableDrawing, Screenshot) {
    Params->TempBitmapFilename = (place.Folder() / "temp.bmp").string();
    Add({Write("controller-board.fnc", BoardProgram(110, 75)), Write("front-panel.fnc", BoardProgram(60, 40))});
    ASSERT_EQ(Count(), 2);
    SelectOnly({1});
    form->ProgramListBoxClick();
    form->NumOfCopies->setValue(2);
    form->ApplyCopiesButtonClick();
    ASSERT_EQ(Count(), 3);
    form->AdvNavBar1->setActivePanel(1);
    ShowWindow();
    form->AdvNavBar1->setActivePanel(1);
    SelectOnly({0});
    form->ProgramListBoxClick();
    // The tool over the first board, as a status poll finds it.
    factory.made->positionInSteps = {MMToStepsXY(-10 + Program(0).Offset.x + 30), MMToStepsXY(-5 + Program(0).Offset.y + 20), 0};
    form->PollStatus();
    QCoreApplication::processEvents();
    const std::string vectors = SaveScreenshot(*form, "MainFormPrograms.png");
    form->UseBitmapPreviews->setChecked(true);
    form->BitMapsReady = false;
    form->RedrawPrograms();
    QCoreApplication::processEvents();
    const std::string previews = SaveScreenshot(*form, "MainFormProgramsPreviews.png");

    EXPECT_TRUE(std::filesystem::exists(vectors));
    EXPECT_TRUE(std::filesystem::exists(previews));
    EXPECT_EQ(form->BitmapList.size(), 3u);
}

} // namespace
