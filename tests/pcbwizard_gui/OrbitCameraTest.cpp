// The preview's camera and mouse rules, without a window or GL.

#include "pcbwizard/gui/OrbitCamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Positions are compared to within this distance, in the same units as the camera's coordinates.
constexpr float Tolerance = 1e-3f;

// Angle in degrees between two vectors.
double AngleBetween(const QVector3D& a, const QVector3D& b) {
    // The clamp is needed because rounding can push the dot product of two unit vectors just past
    // ±1, where acos would return NaN.
    return std::acos(std::clamp(QVector3D::dotProduct(a.normalized(), b.normalized()), -1.0f, 1.0f)) * 180 / M_PI;
}

// Each case presses at (100, 100) with its buttons and modifiers, moves once by dx and dy, and
// states the change that move should make.
struct TMouseCase {
    const char* what;
    unsigned buttons, modifiers;
    int dx, dy;          // drag from (100, 100)
    double distanceRatio; // expected new distance / old
    QVector3D targetMove;
    QVector3D lampMove;
    double turnedDegrees; // angle between old and new camera offset
};

} // namespace

TEST(PreviewMouse, DragsTurnPanZoomAndMoveTheLamp) {
    // Pan and lamp moves go against the drag in x. A middle drag of 10 px right gives a target
    // change of -2, so 0.2 per pixel. Zoom compounds: 2 px down gives 1.1 and 4 px up gives
    // 1/1.1².
    const TMouseCase cases[] = {
        {"left turns", mbLeft, 0, 10, 0, 1, {}, {}, 10},
        {"left turns up", mbLeft, 0, 0, -7, 1, {}, {}, 7},
        {"middle pans 0.2 mm per pixel", mbMiddle, 0, 10, 0, 1, {-2, 0, 0}, {}, 0},
        {"middle pans up", mbMiddle, 0, 0, -5, 1, {0, -1, 0}, {}, 0},
        {"left and right pan", mbLeft | mbRight, 0, -5, 5, 1, {1, 1, 0}, {}, 0},
        {"right zooms out by 1.1 per 2 pixels down", mbRight, 0, 0, 2, 1.1, {}, {}, 0},
        {"right zooms in going up", mbRight, 0, 0, -4, 1 / 1.21, {}, {}, 0},
        {"ctrl left does not turn", mbLeft, mmCtrl, 10, 0, 1, {}, {}, 0},
        {"ctrl alt moves the lamp", mbLeft, mmCtrl | mmAlt, 3, -4, 1, {}, {-3, 4, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh camera and lamp per case keep one case's drag from shifting the next case's
        // starting point.
        TOrbitCamera camera;
        QVector3D lamp(0, 100, 95);
        TPreviewMouse mouse(camera, lamp);
        const QVector3D offset = camera.Offset, target = camera.Target, lamp0 = lamp;
        const double distance = camera.DistanceToTarget();
        // Press reports true exactly when Ctrl is held, whatever the buttons.
        EXPECT_EQ(mouse.Press(100, 100, c.buttons, c.modifiers), (c.modifiers & mmCtrl) != 0);
        mouse.Move(100 + c.dx, 100 + c.dy, c.buttons, c.modifiers);
        EXPECT_NEAR(camera.DistanceToTarget() / distance, c.distanceRatio, 1e-4);
        EXPECT_NEAR((camera.Target - target - c.targetMove).length(), 0, Tolerance);
        EXPECT_NEAR((lamp - lamp0 - c.lampMove).length(), 0, Tolerance);
        EXPECT_NEAR(AngleBetween(offset, camera.Offset), c.turnedDegrees, 1e-2);
        // After the move, mx and my hold the last pointer position, whichever drag mode ran.
        EXPECT_EQ(mouse.mx, 100 + c.dx);
        EXPECT_EQ(mouse.my, 100 + c.dy);
    }
}

TEST(PreviewMouse, WheelAndButtonStates) {
    TOrbitCamera camera;
    QVector3D lamp;
    TPreviewMouse mouse(camera, lamp);
    const double d0 = camera.DistanceToTarget();
    // One wheel step of 120 divides the distance by 1.1, and -240 is two steps out. So the second
    // check expects d0 / 1.1 * 1.1².
    mouse.Wheel(120);
    EXPECT_NEAR(camera.DistanceToTarget(), d0 / 1.1, 1e-4);
    mouse.Wheel(-240);
    EXPECT_NEAR(camera.DistanceToTarget(), d0 / 1.1 * 1.21, 1e-4);

    // Moves without a press, and after a release or leaving the view, do nothing.
    const QVector3D offset = camera.Offset;
    mouse.Move(50, 50, mbLeft, 0);
    EXPECT_EQ(camera.Offset, offset);
    mouse.Press(0, 0, mbMiddle, 0);
    EXPECT_TRUE(mouse.MouseDown);
    EXPECT_TRUE(mouse.MouseWheelDown);
    // Leave clears both flags, so the middle-button move that follows must leave the target where
    // it started.
    mouse.Leave();
    EXPECT_FALSE(mouse.MouseDown || mouse.MouseWheelDown);
    mouse.Move(20, 0, mbMiddle, 0);
    EXPECT_EQ(camera.Target, QVector3D(0, 0, 0));
    mouse.Press(0, 0, mbLeft, 0);
    mouse.Release(5, 6);
    EXPECT_FALSE(mouse.MouseDown);
    EXPECT_EQ(mouse.mx, 5);
}

TEST(OrbitCamera, TurningKeepsTheDistanceAndZoomAllShowsTheBox) {
    TOrbitCamera camera;
    camera.Target = QVector3D(50, 40, -0.8f);
    // The distance is expected to stay 50 after twenty mixed turns, so each turn only rotates
    // Offset and rounding does not grow it.
    for (int i = 0; i < 20; ++i) camera.MoveAroundTarget(7, -11);
    EXPECT_NEAR(camera.DistanceToTarget(), 50, 1e-3);
    // A turn is undone by the opposite turn.
    const QVector3D offset = camera.Offset;
    camera.MoveAroundTarget(0, 30);
    camera.MoveAroundTarget(0, -30);
    EXPECT_NEAR((camera.Offset - offset).length(), 0, 1e-3);

    // Every corner of the box lands inside the viewport after zoom all, whatever the window.
    for (const auto& size : {std::pair{679, 624}, std::pair{300, 600}, std::pair{1200, 300}}) {
        camera.SetViewerWidth(size.first);
        // FocalLength follows the width alone; for example, 679 px gives 84.875.
        EXPECT_DOUBLE_EQ(camera.FocalLength, size.first / 8.0);
        const QVector3D lo(0, 0, -1.6f), hi(100, 80, 4);
        camera.ZoomAll(lo, hi, size.first, size.second);
        const QMatrix4x4 m = camera.ProjectionMatrix(size.first, size.second) * camera.ViewMatrix();
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of corner pick hi or lo for x, y and z, so 0 to 7 covers all eight
            // box corners.
            const QVector3D p(corner & 1 ? hi.x() : lo.x(), corner & 2 ? hi.y() : lo.y(), corner & 4 ? hi.z() : lo.z());
            const QVector3D ndc = m.map(p);
            // Only x and y are checked. A corner's depth may fall outside [-1, 1] without failing.
            EXPECT_LE(std::fabs(ndc.x()), 1.0f);
            EXPECT_LE(std::fabs(ndc.y()), 1.0f);
        }
    }
}

TEST(OrbitCamera, TheRayThroughAPixelMeetsWhatIsDrawnThere) {
    TOrbitCamera camera;
    camera.Target = QVector3D(10, 20, 0);
    camera.MoveAroundTarget(-30, 20);
    const int w = 640, h = 480;
    camera.SetViewerWidth(w);
    const QMatrix4x4 m = camera.ProjectionMatrix(w, h) * camera.ViewMatrix();
    for (const QVector3D p : {QVector3D(10, 20, 0), QVector3D(15, 22, 0), QVector3D(4, 25, 1)}) {
        const QVector3D ndc = m.map(p);
        // This turns NDC into pixel coordinates. Pixel centres sit at half-integers and y is
        // flipped because rows grow downward; for example, NDC x 0 with w 640 gives 319.5.
        const double px = (ndc.x() + 1) / 2 * w - 0.5, py = (1 - ndc.y()) / 2 * h - 0.5;
        QVector3D origin, direction;
        camera.PixelRay(px, py, w, h, origin, direction);
        // The point lies on the ray.
        const QVector3D towards = p - origin;
        // This is the part of towards at right angles to the ray. The check relies on PixelRay
        // returning a unit direction.
        const QVector3D across = towards - QVector3D::dotProduct(towards, direction) * direction;
        EXPECT_LT(across.length(), 1e-3f);
        // A positive projection places the point ahead of the origin, not behind the camera.
        EXPECT_GT(QVector3D::dotProduct(towards, direction), 0);
    }
}
