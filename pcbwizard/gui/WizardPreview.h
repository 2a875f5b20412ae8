#pragma once
// The wizard's 3D view: draws a TPreviewScene with fixed-function OpenGL (lights and materials as
// the scene lists them), steers the orbit camera with the mouse and picks holes for the ghost-drill
// toggle. The GL surface is a child that exists only where the platform offers OpenGL; without it
// the view stays black and the mouse, the camera and picking work the same.

#include "pcbwizard/gui/OrbitCamera.h"
#include "pcbwizard/gui/PreviewScene.h"

#include <QOpenGLBuffer>
#include <QWidget>

#include <memory>

class QOpenGLFunctions_2_1;
class QImage;
class TPreviewViewport;

class TWizardPreview : public QWidget {
    Q_OBJECT
public:
    explicit TWizardPreview(QWidget* Parent = nullptr);
    ~TWizardPreview() override;

    TPreviewScene& Scene() { return scene_; }
    TOrbitCamera& Camera() { return camera_; }
    TPreviewMouse& Mouse() { return mouse_; }

    // Target on the board's centre and the whole scene in view.
    void ResetView();
    // The hole under a viewer point, through the camera's ray (no GL needed).
    TPick PickAt(int X, int Y) const;
    // Ctrl-clicks pick holes only while allowed (not while a job owns the model).
    void SetPickingAllowed(bool Allowed) { pickingAllowed_ = Allowed; }
    void Wheel(int Delta);
    // Draws the view again at the next chance.
    void Redraw();

    // Whether this platform can make a GL context at all (asked once).
    static bool GlAvailable();
    bool GlReady() const { return gl_ != nullptr; }
    // The last frame as drawn (empty without GL).
    QImage GrabFrame();
    int FramesDrawn() const { return frames_; }
    int GlErrors() const { return glErrors_; }
    int FirstFrameHooks() const { return firstFrameHooks_; }

signals:
    // Ctrl and a click over a hole.
    void HolePicked(int Group, int Hole);
    // After the first frame reached the screen; raised once.
    void FirstFrame();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    friend class TPreviewViewport;
    void InitializeGl();
    void PaintGl();
    void FrameSwapped();
    void ApplyMaterial(const TPreviewMaterial& Material);
    void DrawMesh(const TMesh& Mesh);
    void DrawBuffer(QOpenGLBuffer& Buffer, int Vertices);
    void UploadChanged();
    void ReleaseGl();

    TPreviewScene scene_;
    TOrbitCamera camera_;
    TPreviewMouse mouse_{camera_, scene_.Lamp};
    bool pickingAllowed_ = true;
    TPreviewViewport* viewport_ = nullptr;

    QOpenGLFunctions_2_1* gl_ = nullptr;
    QOpenGLBuffer copperBuffer_{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer pathBuffer_{QOpenGLBuffer::VertexBuffer};
    int copperVertices_ = 0, pathVersion_ = -1, copperVersion_ = -1;
    TMesh cylinder_, box_, datum_;
    std::vector<TAxisLine> datumAxes_;
    int frames_ = 0, glErrors_ = 0, firstFrameHooks_ = 0;
};
