// The drawing control as a window: view and zoom, pixels on screen and in raster files, its
// context menu, double-click and paint events, and partial repaints.

#include "platform/drawing/ColorValue.h"
#include "platform/drawing/Vecad.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// One application for the whole run, gone before the program's own exit handlers run.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "platform_drawing_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

class VecadWidget : public ::testing::Test {
protected:
    void SetUp() override {
        vecad = std::make_unique<TVecad>();
        vecad->resize(400, 300);
    }

    QPoint Win(double x, double y) const {
        int xw = 0, yw = 0;
        vecad->CoordModelToWin(x, y, 0, xw, yw);
        return {xw, yw};
    }

    void Send(QEvent::Type type, const QPoint& at, Qt::MouseButton button) {
        QMouseEvent event(type, QPointF(at), QPointF(vecad->mapToGlobal(at)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button),
                          Qt::NoModifier);
        QApplication::sendEvent(vecad.get(), &event);
    }

    void Drag(const QPoint& from, const QPoint& to) {
        Send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        Send(QEvent::MouseMove, to, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, to, Qt::LeftButton);
    }

    void Key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(vecad.get(), &event);
    }

    std::unique_ptr<TVecad> vecad;
};

// Whether a pixel within one of the point has the colour (lines of one pixel fall on either side
// of a coordinate on a pixel edge).
bool ColourNear(const QImage& image, const QPoint& at, QColor colour) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (image.rect().contains(p) && image.pixelColor(p) == colour) return true;
        }
    return false;
}

} // namespace

TEST_F(VecadWidget, NamedForHostsAndScreenReaders) {
    EXPECT_EQ(vecad->objectName(), "VeCad");
    EXPECT_FALSE(vecad->accessibleName().isEmpty());
    EXPECT_EQ(vecad->focusPolicy(), Qt::StrongFocus);
}

TEST_F(VecadWidget, ModelAndWindowPointsRoundTrip) {
    struct View {
        QPointF centre;
        double scale;
    };
    const View views[] = {{{0, 0}, 1}, {{195, 140}, 0.7}, {{-12.5, 3.25}, 37.3}, {{1000, -800}, 0.013}};
    const QPointF models[] = {{0, 0}, {-10, 390}, {123.456, -7.89}, {195, 140}};
    for (const View& view : views) {
        vecad->SetView(view.centre, view.scale);
        for (const QPointF& m : models) {
            int xw = 0, yw = 0;
            vecad->CoordModelToWin(m.x(), m.y(), 5, xw, yw);
            double xm = 0, ym = 0, zm = 1;
            vecad->CoordWinToModel(xw, yw, xm, ym, zm);
            // Rounding to a pixel moves the point by at most half a pixel each way.
            EXPECT_LE(std::fabs(xm - m.x()) * view.scale, 0.5 + 1e-9) << view.scale << " " << m.x();
            EXPECT_LE(std::fabs(ym - m.y()) * view.scale, 0.5 + 1e-9) << view.scale << " " << m.y();
            EXPECT_EQ(zm, 0);
        }
    }
    // The model's y grows upward, the window's downward.
    vecad->SetView({0, 0}, 2);
    EXPECT_EQ(Win(0, 0), QPoint(200, 150));
    EXPECT_EQ(Win(10, 10), QPoint(220, 130));
}

TEST_F(VecadWidget, ZoomExtentsWindowAndPrevious) {
    // The three corner points a machine table is drawn with, travel -10..390 by -5..280.
    vecad->AddPoint(-10, -5, 0);
    vecad->AddPoint(-10, 280, 0);
    vecad->AddPoint(390, 280, 0);
    EXPECT_TRUE(vecad->Execute(TVecad::CmdZoomExtents));

    // Everything is inside the window, and the drawing fills it in one direction.
    const QPoint bottomLeft = Win(-10, -5), topRight = Win(390, 280);
    EXPECT_TRUE(vecad->rect().contains(bottomLeft));
    EXPECT_TRUE(vecad->rect().contains(topRight));
    EXPECT_GT(topRight.x(), 370);
    EXPECT_LT(topRight.y(), 30); // the top right of the table is near the window's top right
    EXPECT_GT(bottomLeft.y(), 270);
    const QPointF fitted = vecad->ViewCentre();
    const double fittedScale = vecad->ViewScale();
    EXPECT_NEAR(fitted.x(), 190, 1e-9);
    EXPECT_NEAR(fitted.y(), 137.5, 1e-9);

    // Zoom window with a rubber band around the window's upper left quarter.
    EXPECT_TRUE(vecad->Execute(TVecad::CmdZoomWindow));
    EXPECT_TRUE(vecad->ZoomWindowPending());
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, z = 0;
    vecad->CoordWinToModel(20, 10, x0, y0, z);
    vecad->CoordWinToModel(220, 160, x1, y1, z);
    Drag({20, 10}, {220, 160});
    EXPECT_FALSE(vecad->ZoomWindowPending());
    EXPECT_NEAR(vecad->ViewScale(), fittedScale * 2, 1e-9);
    EXPECT_NEAR(vecad->ViewCentre().x(), (x0 + x1) / 2, 1e-9);
    EXPECT_NEAR(vecad->ViewCentre().y(), (y0 + y1) / 2, 1e-9);
    const QPointF zoomedCentre = vecad->ViewCentre();

    // Esc cancels a zoom window before and during the drag; a slip of the mouse zooms nothing.
    vecad->Execute(TVecad::CmdZoomWindow);
    Key(Qt::Key_Escape);
    EXPECT_FALSE(vecad->ZoomWindowPending());
    Drag({50, 50}, {150, 150});
    vecad->Execute(TVecad::CmdZoomWindow);
    Send(QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton);
    Send(QEvent::MouseMove, {150, 150}, Qt::LeftButton);
    Key(Qt::Key_Escape);
    Send(QEvent::MouseButtonRelease, {150, 150}, Qt::LeftButton);
    vecad->Execute(TVecad::CmdZoomWindow);
    Drag({50, 50}, {52, 120});
    EXPECT_EQ(vecad->ViewCentre(), zoomedCentre);
    EXPECT_NEAR(vecad->ViewScale(), fittedScale * 2, 1e-9);

    // Zoom previous walks back exactly, then stays.
    EXPECT_TRUE(vecad->Execute(TVecad::CmdZoomPrevious));
    EXPECT_EQ(vecad->ViewCentre(), fitted);
    EXPECT_EQ(vecad->ViewScale(), fittedScale);
    vecad->Execute(TVecad::CmdZoomPrevious);
    EXPECT_EQ(vecad->ViewCentre(), QPointF(0, 0));
    EXPECT_EQ(vecad->ViewScale(), 1);
    EXPECT_FALSE(vecad->ZoomPrevious());

    EXPECT_FALSE(vecad->Execute(101));
}

TEST_F(VecadWidget, ZoomExtentsOfAnEmptyOrSinglePointDrawing) {
    vecad->SetView({5, 5}, 3);
    vecad->Execute(TVecad::CmdZoomExtents);
    EXPECT_EQ(vecad->ViewCentre(), QPointF(5, 5));
    EXPECT_EQ(vecad->ViewScale(), 3);
    vecad->AddPoint(40, -2, 0);
    vecad->Execute(TVecad::CmdZoomExtents);
    EXPECT_EQ(vecad->ViewCentre(), QPointF(40, -2));
    EXPECT_EQ(vecad->ViewScale(), 3);
    EXPECT_TRUE(std::isfinite(vecad->ViewScale()));
}

TEST_F(VecadWidget, WheelZoomKeepsThePointUnderTheCursor) {
    vecad->SetView({0, 0}, 2);
    const QPointF at(300, 80);
    const QPointF before = vecad->WinToModel(at);
    QWheelEvent wheel(at, vecad->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(vecad.get(), &wheel);
    EXPECT_NEAR(vecad->ViewScale(), 2.5, 1e-9);
    const QPointF after = vecad->WinToModel(at);
    EXPECT_NEAR(after.x(), before.x(), 1e-9);
    EXPECT_NEAR(after.y(), before.y(), 1e-9);
}

TEST_F(VecadWidget, EntityColourShowsOnScreen) {
    vecad->SetColor(0, 16646142);
    vecad->SetCurColor(5);
    const TVecadHandle line = vecad->AddLine(-50, 0, 0, 50, 0, 0);
    vecad->SetView({0, 0}, 2);
    const QPoint probe = Win(10, 0);
    const QColor background = fromTColor(16646142);
    EXPECT_EQ(vecad->grab().toImage().pixelColor(Win(10, 20)), background);
    EXPECT_TRUE(ColourNear(vecad->grab().toImage(), probe, QColor::fromRgb(vecad->Drawing().Color(5))));

    vecad->SetColor(263, 8421376);
    ASSERT_TRUE(vecad->EntityPutColor(line, 263));
    const QImage after = vecad->grab().toImage();
    EXPECT_TRUE(ColourNear(after, probe, QColor(0, 128, 128)));
    EXPECT_FALSE(ColourNear(after, probe, QColor::fromRgb(vecad->Drawing().Color(5))));

    vecad->EntityErase(line, true);
    EXPECT_FALSE(ColourNear(vecad->grab().toImage(), probe, QColor(0, 128, 128)));

    // Index 0 is the background, as the emergency stop turns it red.
    vecad->SetColor(0, 239);
    EXPECT_EQ(vecad->grab().toImage().pixelColor(Win(10, 20)), QColor(239, 0, 0));
}

TEST_F(VecadWidget, EachKindIsDrawnWhereItLies) {
    vecad->SetColor(0, 0xFFFFFF);
    vecad->SetView({0, 0}, 4);
    vecad->PutPaintMark(false);
    const QColor ink(0, 0, 0);
    vecad->SetCurColor(7);
    vecad->AddRect(-20, 10, 0, 10, 6, 0); // left edge at x -25
    vecad->AddArc(20, 10, 0, 5, 0, -Pi);  // clockwise: through the bottom
    vecad->AddPolylinePoints({{-30, -20}, {-10, -20}, {-10, -30}});
    vecad->AddPoint(30, -25, 0);
    ASSERT_TRUE(vecad->SetCurLineWidth(3));
    vecad->AddLine(-40, 30, 0, 40, 30, 0);
    const QImage image = vecad->grab().toImage();
    const QPoint wide = Win(0, 30);
    EXPECT_EQ(image.pixelColor(wide + QPoint(0, -1)), ink); // three pixels wide
    EXPECT_EQ(image.pixelColor(wide + QPoint(0, 1)), ink);
    EXPECT_TRUE(ColourNear(image, Win(-25, 10), ink));
    EXPECT_TRUE(ColourNear(image, Win(20, 5), ink));   // bottom of the arc
    EXPECT_FALSE(ColourNear(image, Win(20, 15), ink)); // its top is not drawn
    EXPECT_TRUE(ColourNear(image, Win(-20, -20), ink));
    EXPECT_TRUE(ColourNear(image, Win(-10, -25), ink));
    EXPECT_TRUE(ColourNear(image, Win(30, -25), ink));
}

TEST_F(VecadWidget, PaintMarkShowsUntilHidden) {
    vecad->SetColor(0, 0xFFFFFF);
    const QRect corner(0, vecad->height() - 40, 40, 40);
    auto inkInCorner = [&] {
        const QImage image = vecad->grab().toImage().copy(corner);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) != QColor(Qt::white)) return true;
        return false;
    };
    EXPECT_TRUE(vecad->GetPaintMark());
    EXPECT_TRUE(inkInCorner());
    vecad->PutPaintMark(false);
    EXPECT_FALSE(inkInCorner());
}

TEST_F(VecadWidget, RasterFileOfAModelRectangle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("temp.bmp");
    vecad->SetColor(0, 16646142);
    vecad->SetColor(256, 8388608);
    vecad->SetCurColor(256);
    vecad->AddLine(100, 202.5, 0, 110, 202.5, 0); // across the middle of the rectangle
    vecad->AddLine(0, 0, 0, 50, 0, 0);            // far outside it

    ASSERT_TRUE(vecad->Rasterize(file, 100, 200, 110, 205, 2));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    ASSERT_GE(bytes.size(), 54);
    EXPECT_EQ(bytes.left(2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(bytes[28]), 32); // bits per pixel
    EXPECT_EQ(bytes.size(), 54 + 20 * 10 * 4);

    const QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(20, 10));
    EXPECT_EQ(image.pixelColor(0, 0), fromTColor(16646142));
    EXPECT_EQ(image.pixelColor(19, 9), fromTColor(16646142));
    EXPECT_TRUE(ColourNear(image, {10, 5}, QColor(0, 0, 128)));
    for (int x = 1; x < 19; ++x)
        EXPECT_TRUE(ColourNear(image, {x, 5}, QColor(0, 0, 128))) << x;
}

TEST_F(VecadWidget, RasterSizesAndRefusals) {
    struct Case {
        const char* what;
        double l, b, r, t, res;
        QSize size; // empty: refused
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"the 1 x 1 mm placeholder", 3, 4, 4, 5, 2, {2, 2}},
        {"halves round to even", 0, 0, 1.25, 1.75, 2, {2, 4}},
        {"800 pixels across a 400 mm table", -10, 0, 390, 100, 2, {800, 200}},
        {"no width still gives one column", 5, 0, 5, 10, 2, {1, 20}},
        {"right of left is refused", 10, 0, 5, 10, 2, {}},
        {"zero resolution", 0, 0, 10, 10, 0, {}},
        {"NaN corner", nan, 0, 10, 10, 2, {}},
        {"too large to allocate", 0, 0, 100000, 100000, 10, {}},
    };
    for (const Case& c : cases) {
        const QImage image = vecad->RasterizeImage(c.l, c.b, c.r, c.t, c.res);
        if (c.size.isEmpty()) {
            EXPECT_TRUE(image.isNull()) << c.what;
        } else {
            EXPECT_EQ(image.size(), c.size) << c.what;
        }
    }
    // A file that cannot be written is a failure, not a silent success.
    EXPECT_FALSE(vecad->Rasterize("/nonexistent-folder/temp.bmp", 0, 0, 1, 1, 2));
}

TEST_F(VecadWidget, ContextMenuExecutesItsCommands) {
    vecad->AddPoint(0, 0, 0);
    vecad->AddPoint(100, 50, 0);
    EXPECT_TRUE(vecad->MenuClear(TVecad::ContextMenuId));
    vecad->MenuAdd(TVecad::ContextMenuId, "Zoom Extents", 102);
    vecad->MenuAdd(TVecad::ContextMenuId, "Zoom Window", 106);
    vecad->MenuAdd(TVecad::ContextMenuId, "Zoom Previous", 105);

    const auto menu = vecad->CreateContextMenu();
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Zoom Extents");
    EXPECT_EQ(actions[1]->text(), "Zoom Window");
    EXPECT_EQ(actions[2]->text(), "Zoom Previous");

    actions[0]->trigger();
    EXPECT_NEAR(vecad->ViewCentre().x(), 50, 1e-9);
    EXPECT_NEAR(vecad->ViewCentre().y(), 25, 1e-9);
    actions[1]->trigger();
    EXPECT_TRUE(vecad->ZoomWindowPending());
    // A right click while the band is awaited cancels it instead of opening the menu.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(10, 10),
                                 vecad->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(vecad.get(), &rightClick);
    EXPECT_FALSE(vecad->ZoomWindowPending());
    actions[2]->trigger();
    EXPECT_EQ(vecad->ViewCentre(), QPointF(0, 0));

    // Emptying the menu empties what pops up.
    vecad->MenuClear(TVecad::ContextMenuId);
    EXPECT_TRUE(vecad->CreateContextMenu()->actions().isEmpty());
}

TEST_F(VecadWidget, DoubleClickReportsButtonAndWindowPoint) {
    std::vector<std::pair<Qt::MouseButton, QPoint>> clicks;
    vecad->OnMouseDblClk = [&](Qt::MouseButton button, const QPoint& point) {
        clicks.emplace_back(button, point);
    };
    Send(QEvent::MouseButtonDblClick, {123, 45}, Qt::LeftButton);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].first, Qt::LeftButton);
    EXPECT_EQ(clicks[0].second, QPoint(123, 45));

    // The host turns it into model co-ordinates.
    vecad->SetView({100, 100}, 2);
    double xm = 0, ym = 0, zm = 0;
    vecad->CoordWinToModel(clicks[0].second.x(), clicks[0].second.y(), xm, ym, zm);
    EXPECT_DOUBLE_EQ(xm, 100 + (123 - 200) / 2.0);
    EXPECT_DOUBLE_EQ(ym, 100 - (45 - 150) / 2.0);
}

TEST_F(VecadWidget, PaintHookDrawsOverTheEntities) {
    vecad->SetView({0, 0}, 2);
    vecad->SetCurColor(1);
    vecad->AddLine(-50, 0, 0, 50, 0, 0);
    const QPoint under = Win(0, 0);
    int calls = 0;
    vecad->OnPaint = [&](QPainter& painter) {
        ++calls;
        // The hook paints in window pixels, whatever the entities' transform was.
        EXPECT_TRUE(painter.transform().isIdentity());
        painter.fillRect(QRect(under - QPoint(3, 3), QSize(7, 7)), QColor(10, 200, 30));
    };
    const QImage image = vecad->grab().toImage();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(image.pixelColor(under), QColor(10, 200, 30));
    EXPECT_TRUE(ColourNear(image, Win(20, 0), QColor::fromRgb(vecad->Drawing().Color(1))));
}

TEST_F(VecadWidget, AndMarkerDarkensOnlyWhereItIsDark) {
    // The host's tool marker is combined with AND: black marker pixels win, white ones leave what
    // lies below. This needs the raster painter, which the window uses.
    vecad->SetColor(0, 0xFFFFFF);
    vecad->SetView({0, 0}, 2);
    vecad->SetCurColor(1);
    vecad->AddLine(-50, 0, 0, 50, 0, 0);
    const QPoint at = Win(0, 0);
    QImage marker(9, 9, QImage::Format_RGB32);
    marker.fill(Qt::white);
    marker.setPixelColor(4, 0, Qt::black);
    vecad->OnPaint = [&](QPainter& painter) {
        painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
        painter.drawImage(at - QPoint(4, 4), marker);
    };
    const QImage image = vecad->grab().toImage();
    EXPECT_EQ(image.pixelColor(at - QPoint(0, 4)), QColor(Qt::black));
    EXPECT_TRUE(ColourNear(image, at, QColor::fromRgb(vecad->Drawing().Color(1))));
    EXPECT_EQ(image.pixelColor(at + QPoint(3, 3)), QColor(Qt::white));
}

TEST_F(VecadWidget, PartialRepaintKeepsOverlaysOutsideIt) {
    // A marker that moves, as the tool marker does on each status poll, and an overlay line (the
    // table outline) that runs through the marker's old place. Only the old and new marker squares
    // are repainted: the overlay must be whole afterwards, inside and outside the repainted part,
    // and the entity under the old marker comes back.
    vecad->SetColor(0, 0xFFFFFF);
    vecad->SetView({0, 0}, 2);
    vecad->SetCurColor(5);
    vecad->AddLine(-80, 0, 0, 80, 0, 0);
    const QPoint oldPlace = Win(-40, 0);
    QPoint marker = oldPlace;
    std::vector<QRegion> regions;
    vecad->OnPaint = [&](QPainter& painter) {
        regions.push_back(vecad->PaintRegion());
        painter.fillRect(QRect(oldPlace.x(), 0, 1, vecad->height()), QColor(192, 192, 192)); // outline
        painter.fillRect(QRect(marker - QPoint(4, 4), QSize(9, 9)), Qt::black);
    };
    vecad->show();
    QWindow* window = vecad->windowHandle();
    ASSERT_NE(window, nullptr);
    for (int i = 0; i < 100 && !window->isExposed(); ++i)
        QCoreApplication::processEvents();
    if (!window->isExposed()) GTEST_SKIP() << "the window was never shown on this platform";
    vecad->repaint();
    regions.clear();

    const QRect oldRect(marker - QPoint(4, 4), QSize(9, 9));
    marker = Win(40, 0);
    const QRect newRect(marker - QPoint(4, 4), QSize(9, 9));
    vecad->repaint(QRegion(oldRect) + QRegion(newRect));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], QRegion(oldRect) + QRegion(newRect));

    // What the window shows now, read from its back buffer without painting again.
    const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
    if (screen.isNull() || screen.size() != vecad->size())
        GTEST_SKIP() << "this platform cannot read back a window's content";
    const QColor outline(192, 192, 192);
    EXPECT_EQ(screen.pixelColor(oldPlace.x(), 10), outline);                  // outside the repaint
    EXPECT_EQ(screen.pixelColor(oldPlace + QPoint(0, 3)), outline);           // inside it
    EXPECT_EQ(screen.pixelColor(oldPlace + QPoint(3, 3)), QColor(Qt::white)); // old marker gone
    EXPECT_TRUE(ColourNear(screen, oldPlace + QPoint(2, 0), QColor::fromRgb(vecad->Drawing().Color(5))));
    EXPECT_EQ(screen.pixelColor(marker), QColor(Qt::black)); // marker at its new place
}

TEST_F(VecadWidget, Screenshot) {
    // The main window's colours and a small program: billet, rapids, feed moves, an arc.
    vecad->resize(640, 400);
    vecad->SetColor(0, 16646142);
    vecad->SetColor(7, 0);
    vecad->SetColor(6, 15725293);
    vecad->AddPoint(-10, -5, 0);
    vecad->AddPoint(-10, 280, 0);
    vecad->AddPoint(390, 280, 0);
    vecad->SetCurColor(32);
    vecad->AddRect(100, 80, 0, 120, 90, 0);
    vecad->SetCurColor(1);
    vecad->AddPolylinePoints({{0, 0}, {50, 45}, {60, 45}});
    vecad->SetCurColor(5);
    vecad->AddPolylinePoints({{60, 45}, {140, 45}, {140, 115}, {60, 115}, {60, 45}});
    vecad->SetCurColor(3);
    vecad->AddArc(100, 80, 0, 25, 0, 2 * Pi);
    vecad->AddArc(100, 80, 0, 15, Pi / 2, -Pi);
    vecad->SetCurColor(1);
    vecad->AddLine(60, 45, 0, 250, 200, 0);
    vecad->SetCurColor(5);
    vecad->AddPolylinePoints({{250, 200}, {330, 200}, {330, 260}, {250, 260}, {250, 200}});
    vecad->Execute(TVecad::CmdZoomExtents);
    vecad->OnPaint = [&](QPainter& painter) {
        // The host's table outline, as the main window draws it.
        painter.setPen(QPen(QColor(192, 192, 192), 3));
        const QPoint a = Win(390, 280), b = Win(-10, -5);
        painter.drawRect(QRect(QPoint(b.x(), a.y()), QPoint(a.x(), b.y())));
    };
    // A zoom window being dragged around the second program.
    vecad->Execute(TVecad::CmdZoomWindow);
    Send(QEvent::MouseButtonPress, Win(235, 270), Qt::LeftButton);
    Send(QEvent::MouseMove, Win(345, 185), Qt::LeftButton);
    const QImage image = vecad->grab().toImage();
    const QString path = QStringLiteral(SCREENSHOT_DIR) + "/VeCad.png";
    ASSERT_TRUE(image.save(path));
    EXPECT_EQ(image.size(), QSize(640, 400));
}

namespace {

// Pixels that differ from the background.
std::vector<QPoint> Ink(const QImage& image, QColor background) {
    std::vector<QPoint> ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != background) ink.emplace_back(x, y);
    return ink;
}

// Every ink pixel of one picture has ink within one pixel in the other.
int InkWithoutNeighbour(const QImage& a, const QImage& b, QColor background) {
    int missing = 0;
    for (const QPoint& p : Ink(a, background)) {
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                const QPoint q = p + QPoint(dx, dy);
                found = b.rect().contains(q) && b.pixelColor(q) != background;
            }
        if (!found) ++missing;
    }
    return missing;
}

} // namespace

TEST_F(VecadWidget, LongRunsLookLikeTheirSingleLines) {
    // A spiral of 3000 short moves as one polyline (culled by chunks, thinned to pixels) and the
    // same moves as single lines must give the same picture at every zoom, also when only part of
    // the window is painted.
    std::vector<QPointF> spiral;
    for (int i = 0; i <= 3000; ++i) {
        const double a = i * 0.02, r = 5 + i * 0.02;
        spiral.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    TVecad lines;
    lines.resize(vecad->size());
    for (TVecad* v : {vecad.get(), &lines}) {
        v->SetColor(0, 0xFFFFFF);
        v->PutPaintMark(false);
        v->SetCurColor(5);
    }
    ASSERT_NE(vecad->AddPolylinePoints(spiral), 0);
    for (std::size_t i = 1; i < spiral.size(); ++i)
        lines.AddLine(spiral[i - 1].x(), spiral[i - 1].y(), 0, spiral[i].x(), spiral[i].y(), 0);

    struct View {
        const char* what;
        QPointF centre;
        double scale;
        QRect part; // empty: the whole window
    };
    const View views[] = {
        {"whole spiral", {0, 0}, 2, {}},
        {"zoomed out to a blot", {0, 0}, 0.05, {}},
        {"zoomed in across chunk ends", {30, 40}, 40, {}},
        {"two small parts", {0, 0}, 2, QRect(150, 100, 30, 30)},
        {"a part zoomed in", {30, 40}, 40, QRect(180, 120, 60, 40)},
    };
    const QColor white(Qt::white);
    for (const View& view : views) {
        QImage a(vecad->size(), QImage::Format_RGB32), b(vecad->size(), QImage::Format_RGB32);
        for (auto [v, image] : {std::pair{vecad.get(), &a}, std::pair{&lines, &b}}) {
            v->SetView(view.centre, view.scale);
            image->fill(white);
            if (view.part.isEmpty())
                v->render(image);
            else
                v->render(image, view.part.topLeft(), QRegion(view.part));
        }
        EXPECT_FALSE(Ink(b, white).empty()) << view.what;
        EXPECT_EQ(InkWithoutNeighbour(a, b, white), 0) << view.what;
        EXPECT_EQ(InkWithoutNeighbour(b, a, white), 0) << view.what;
    }
}
