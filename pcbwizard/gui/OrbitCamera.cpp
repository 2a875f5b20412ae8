/*
 * Steers an orbit camera that keeps its Target fixed and moves only by rotating or scaling Offset,
 * and turns mouse events into those moves. The view and projection matrices are rebuilt from
 * Target, Offset, Up and FocalLength on every call, so nothing is cached. PixelRay inverts their
 * product to turn a window point into a ray. TPreviewMouse keeps the last pointer position in mx
 * and my; each Move applies only the difference since the previous Press, Move or Release, then
 * stores the new position.
 */
#include "pcbwizard/gui/OrbitCamera.h"

#include <QQuaternion>

#include <algorithm>
#include <cmath>

namespace {
constexpr double MinDistance = 0.5; // mm: the camera never reaches its target
}

QVector3D TOrbitCamera::TrueUp() const {
    const QVector3D dir = (-Offset).normalized();
    // Subtracts from Up its component along the viewing direction, leaving only the part
    // perpendicular to it.
    QVector3D up = Up - QVector3D::dotProduct(Up, dir) * dir;
    // When Up is nearly parallel to the view, the remainder is close to zero. Y and Z cannot both
    // be parallel to one direction, so one of the two fallbacks gives a usable vector.
    if (up.length() < 1e-6f) {
        // Looking along the up vector: any perpendicular will do, Y first.
        up = QVector3D(0, 1, 0) - QVector3D::dotProduct(QVector3D(0, 1, 0), dir) * dir;
        if (up.length() < 1e-6f) up = QVector3D(0, 0, 1) - QVector3D::dotProduct(QVector3D(0, 0, 1), dir) * dir;
    }
    return up.normalized();
}

void TOrbitCamera::MoveAroundTarget(double PitchDegrees, double TurnDegrees) {
    const QVector3D up = TrueUp();
    const QVector3D dir = (-Offset).normalized();
    const QVector3D right = QVector3D::crossProduct(dir, up).normalized();
    // Turning to the right moves the camera towards its right: a rotation about -up.
    const QQuaternion turn = QQuaternion::fromAxisAndAngle(up, static_cast<float>(-TurnDegrees));
    // Pitching up moves the camera towards its up vector: a rotation about the right-hand axis.
    const QQuaternion pitch = QQuaternion::fromAxisAndAngle(right, static_cast<float>(PitchDegrees));
    // The pitch is applied first, then the turn. Both axes are taken from the camera before it
    // moves.
    const QQuaternion q = turn * pitch;
    Offset = q.rotatedVector(Offset);
    // Up becomes the rotated true up, so it stays perpendicular to the new view. A rotation keeps
    // the distance to the target unchanged.
    Up = q.rotatedVector(up);
}

void TOrbitCamera::AdjustDistanceToTarget(double Ratio) {
    // Zero, negative, NaN and infinite ratios leave the camera as it is. A result below
    // MinDistance is clamped: 1 mm times 0.1 gives 0.5 mm.
    if (!(Ratio > 0) || !std::isfinite(Ratio)) return;
    const double distance = std::max(MinDistance, DistanceToTarget() * Ratio);
    Offset = Offset.normalized() * static_cast<float>(distance);
}

void TOrbitCamera::ZoomAll(const QVector3D& BoxMin, const QVector3D& BoxMax, int Width, int Height) {
    double radius = 0;
    // The radius is that of the sphere about Target holding all eight corners. Target itself is
    // not moved, so a box off the target gives a larger sphere.
    for (int corner = 0; corner < 8; ++corner) {
        const QVector3D p(corner & 1 ? BoxMax.x() : BoxMin.x(), corner & 2 ? BoxMax.y() : BoxMin.y(),
                          corner & 4 ? BoxMax.z() : BoxMin.z());
        radius = std::max(radius, static_cast<double>((p - Target).length()));
    }
    const double half = std::min(HalfFovX(Width), HalfFovY(Width, Height));
    // A sphere of that radius fits the narrower half angle when distance = radius / sin(half). For
    // 800×600 with FocalLength 100, tan(half) = 0.375 and half ≈ 20.6°, so a 10 mm radius needs
    // about 28.5 mm.
    const double distance = std::max(MinDistance, radius / std::sin(half));
    Offset = Offset.normalized() * static_cast<float>(distance);
}

void TOrbitCamera::SetViewerWidth(int Width) {
    // An eighth of the width makes tan(HalfFovX) = 1/2, about 26.6° each side at any width.
    if (Width > 0) FocalLength = Width / 8.0;
}

double TOrbitCamera::HalfFovX(int Width) const {
    // Width and FocalLength are floored at 1 and 1e-3, so a zero size never divides by zero.
    return std::atan(std::max(1, Width) / (16.0 * std::max(1e-3, FocalLength)));
}

double TOrbitCamera::HalfFovY(int Width, int Height) const {
    // Scales the horizontal tangent by Height/Width; a square window gives the same angle both
    // ways.
    return std::atan(std::tan(HalfFovX(Width)) * std::max(1, Height) / std::max(1, Width));
}

QMatrix4x4 TOrbitCamera::ViewMatrix() const {
    QMatrix4x4 view;
    view.lookAt(Position(), Target, TrueUp());
    return view;
}

QMatrix4x4 TOrbitCamera::ProjectionMatrix(int Width, int Height) const {
    const double distance = DistanceToTarget();
    // The near plane follows the distance: at 50 mm it lies at 0.25 mm, and it is never closer
    // than 0.05 mm.
    const double nearPlane = std::max(0.05, distance / 200);
    // The depth of view reaches beyond the target, so zooming out never cuts the board away.
    const double farPlane = distance + DepthOfView;
    QMatrix4x4 projection;
    projection.perspective(static_cast<float>(2 * HalfFovY(Width, Height) * 180 / M_PI),
                           static_cast<float>(std::max(1, Width)) / static_cast<float>(std::max(1, Height)),
                           static_cast<float>(nearPlane), static_cast<float>(farPlane));
    return projection;
}

void TOrbitCamera::PixelRay(double X, double Y, int Width, int Height, QVector3D& Origin,
                            QVector3D& Direction) const {
    const QMatrix4x4 inverse = (ProjectionMatrix(Width, Height) * ViewMatrix()).inverted();
    // The +0.5 aims at the pixel centre: with Width 800, X 0 gives nx ≈ -0.99875. Y is flipped
    // because window rows grow downwards.
    const float nx = static_cast<float>(2 * (X + 0.5) / std::max(1, Width) - 1);
    const float ny = static_cast<float>(1 - 2 * (Y + 0.5) / std::max(1, Height));
    // Unprojecting the same point at the near and far planes gives two points on the ray. Their
    // difference is the direction, while the origin is the camera itself.
    const QVector3D nearPoint = inverse.map(QVector3D(nx, ny, -1));
    const QVector3D farPoint = inverse.map(QVector3D(nx, ny, 1));
    Origin = Position();
    Direction = (farPoint - nearPoint).normalized();
}

bool TPreviewMouse::Press(int X, int Y, unsigned Buttons, unsigned Modifiers) {
    MouseDown = true;
    MouseWheelDown = (Buttons & mbMiddle) != 0;
    mx = X;
    my = Y;
    return (Modifiers & mmCtrl) != 0;
}

void TPreviewMouse::Move(int X, int Y, unsigned Buttons, unsigned Modifiers) {
    if (!MouseDown && !MouseWheelDown) return;
    const bool left = Buttons & mbLeft, right = Buttons & mbRight;
    const bool ctrl = Modifiers & mmCtrl, alt = Modifiers & mmAlt;
    // Left button alone turns the view at one degree per pixel, after Up is reset to +Y. Dragging
    // right gives a negative turn, so the camera moves to its left.
    if (left && !right && !ctrl && !MouseWheelDown) {
        XYMode = true;
        camera_.Up = QVector3D(0, 1, 0);
        camera_.MoveAroundTarget(my - Y, mx - X);
    }
    // Panning moves Target along board X and Y at 0.2 mm per pixel, whatever the view direction.
    if ((left && right && !ctrl) || MouseWheelDown) {
        camera_.Target.setX(static_cast<float>(camera_.Target.x() + (mx - X) * PanPerPixel));
        camera_.Target.setY(static_cast<float>(camera_.Target.y() - (my - Y) * PanPerPixel));
    }
    // Every two pixels dragged downwards multiply the distance by 1.1; dragging upwards divides
    // it.
    if (right && !left) camera_.AdjustDistanceToTarget(std::pow(ZoomBase, (Y - my) / 2.0));
    if (ctrl && alt) lamp_ += QVector3D(static_cast<float>(mx - X), static_cast<float>(my - Y), 0);
    mx = X;
    my = Y;
}

void TPreviewMouse::Release(int X, int Y) {
    MouseDown = MouseWheelDown = false;
    mx = X;
    my = Y;
}

void TPreviewMouse::Leave() { MouseDown = MouseWheelDown = false; }

void TPreviewMouse::Wheel(int Delta) {
    // One notch (Delta 120) forwards divides the distance by 1.1; a negative Delta multiplies it.
    camera_.AdjustDistanceToTarget(std::pow(ZoomBase, -static_cast<double>(Delta) / WheelNotch));
}
