#pragma once
// The camera of the wizard's 3D preview and the mouse rules that steer it, without widgets or GL,
// so that every constant can be tested on its own. Millimetres of the board, Z up.

#include <QMatrix4x4>
#include <QVector3D>

// A camera that looks at a target point from an offset. The field of view follows the focal
// length: with the focal length at an eighth of the viewer's width the view is about 53 degrees
// wide whatever the size of the window.
class TOrbitCamera {
public:
    QVector3D Target{0, 0, 0};
    QVector3D Offset{0, 0, 50}; // camera position relative to the target
    QVector3D Up{0, 1, 0};
    double FocalLength = 101.375;
    double DepthOfView = 500;

    QVector3D Position() const { return Target + Offset; }
    double DistanceToTarget() const { return Offset.length(); }

    // Turns the camera about the target: pitch about its right-hand axis (positive raises it
    // towards its up vector), turn about its up vector (positive moves it to its right). Degrees.
    void MoveAroundTarget(double PitchDegrees, double TurnDegrees);
    // Distance to the target times Ratio.
    void AdjustDistanceToTarget(double Ratio);
    // Keeps the direction and moves the camera so that the box fills the view.
    void ZoomAll(const QVector3D& BoxMin, const QVector3D& BoxMax, int Width, int Height);
    void SetViewerWidth(int Width);

    // Half the horizontal and vertical angles of view, radians.
    double HalfFovX(int Width) const;
    double HalfFovY(int Width, int Height) const;
    QMatrix4x4 ViewMatrix() const;
    QMatrix4x4 ProjectionMatrix(int Width, int Height) const;
    // The ray through a window point (pixels, origin top left): from the camera, unit direction.
    void PixelRay(double X, double Y, int Width, int Height, QVector3D& Origin, QVector3D& Direction) const;

private:
    // Up made perpendicular to the viewing direction (a fallback when they are parallel).
    QVector3D TrueUp() const;
};

enum TMouseButton : unsigned { mbLeft = 1, mbRight = 2, mbMiddle = 4 };
enum TMouseModifier : unsigned { mmCtrl = 1, mmAlt = 2, mmShift = 4 };

// The viewer's mouse: turn with the left button, pan with both or the middle button, zoom with
// the right button or the wheel, move the lamp with Ctrl and Alt. Positions in viewer pixels.
class TPreviewMouse {
public:
    static constexpr double PanPerPixel = 0.2;  // mm
    static constexpr double ZoomBase = 1.1;     // per two pixels of a right-button drag, per wheel notch
    static constexpr int WheelNotch = 120;

    TPreviewMouse(TOrbitCamera& Camera, QVector3D& Lamp) : camera_(Camera), lamp_(Lamp) {}

    // True when the press asks for the ghost-drill toggle (Ctrl held).
    bool Press(int X, int Y, unsigned Buttons, unsigned Modifiers);
    void Move(int X, int Y, unsigned Buttons, unsigned Modifiers);
    void Release(int X, int Y);
    void Leave();
    void Wheel(int Delta);

    int mx = 0, my = 0;
    bool MouseDown = false;
    bool MouseWheelDown = false;
    bool XYMode = true;

private:
    TOrbitCamera& camera_;
    QVector3D& lamp_;
};
