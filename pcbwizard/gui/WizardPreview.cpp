/*
 * Draws the preview scene with fixed-function OpenGL 2.1 through a child QOpenGLWidget, and turns
 * the widget's mouse events into camera moves and hole picks. The viewport only forwards
 * initializeGL and paintGL here; InitializeGl fetches the 2.1 functions, and PaintGl uploads the
 * copper and cutter-path vertex buffers whose scene version changed, then draws lamps, datum,
 * board, mirrored copper and holes, and the path lines. Tearing down the context calls ReleaseGl,
 * which frees the buffers and clears gl_, and a null gl_ stops all drawing. Picking uses only the
 * camera and the scene, so it works with no GL at all.
 */
#include "pcbwizard/gui/WizardPreview.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QSurfaceFormat>
#include <QWheelEvent>

namespace {

// Six floats per vertex, as TMesh stores them: position, then the normal three floats in.
constexpr int Stride = 6 * sizeof(float);

// Maps Qt's button bits to the mouse handler's own flags; left plus middle gives mbLeft |
// mbMiddle.
unsigned ButtonsOf(Qt::MouseButtons buttons) {
    return (buttons & Qt::LeftButton ? mbLeft : 0u) | (buttons & Qt::RightButton ? mbRight : 0u) |
           (buttons & Qt::MiddleButton ? mbMiddle : 0u);
}

unsigned ModifiersOf(Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::ControlModifier ? mmCtrl : 0u) | (modifiers & Qt::AltModifier ? mmAlt : 0u) |
           (modifiers & Qt::ShiftModifier ? mmShift : 0u);
}

// Unpacks a colour into the float array that glMaterialfv and glLightfv take.
void Colour(float out[4], const TRgba& c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

} // namespace

// The GL surface: draws through its preview and leaves the mouse to it.
class TPreviewViewport : public QOpenGLWidget {
public:
    explicit TPreviewViewport(TWizardPreview* Preview) : QOpenGLWidget(Preview), preview_(Preview) {
        // The surface lets mouse events pass through, so they reach the preview's own handlers.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setDepthBufferSize(24);
        // Asks for a multisampled buffer, which GL_MULTISAMPLE in PaintGl then uses.
        format.setSamples(2); // anti-aliasing
        setFormat(format);
        // Each swap reaches FrameSwapped, which raises FirstFrame a single time.
        connect(this, &QOpenGLWidget::frameSwapped, preview_, &TWizardPreview::FrameSwapped);
    }

protected:
    void initializeGL() override { preview_->InitializeGl(); }
    void paintGL() override { preview_->PaintGl(); }

private:
    TWizardPreview* preview_;
};

bool TWizardPreview::GlAvailable() {
    // The static local makes the probe run once per process; later calls return the cached answer.
    static const bool available = [] {
        // Platforms that draw windows into memory only cannot host a GL widget, even when a GL
        // context can be made beside them.
        const QString platform = QGuiApplication::platformName();
        for (const char* rasterOnly : {"offscreen", "minimal", "linuxfb", "vnc"})
            if (platform == rasterOnly) return false;
        // The probe context is made without any surface, only to learn whether creation succeeds.
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

TWizardPreview::TWizardPreview(QWidget* Parent) : QWidget(Parent) {
    setObjectName("GLSceneViewer");
    setAccessibleName("3D view of the board");
    setToolTip("Double click to reset view");
    setAutoFillBackground(false);
    // Shared meshes: the unit-radius cylinder is scaled per hole to its radius, the unit box to
    // the board size.
    cylinder_ = BuildCylinder(1, DrillHeight, DrillSlices);
    box_ = BuildUnitBox();
    datum_ = BuildDatumMark();
    // The axes get their length from the camera's DepthOfView as it stands at construction.
    datumAxes_ = BuildDatumAxes(static_cast<float>(camera_.DepthOfView));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Without OpenGL (offscreen tests) no GL surface is made at all: the view stays black.
    if (GlAvailable()) {
        viewport_ = new TPreviewViewport(this);
        layout->addWidget(viewport_);
    }
}

TWizardPreview::~TWizardPreview() {
    // Releasing first, while the viewport still exists, frees the buffers in their own context;
    // deleting the viewport then destroys the context, whose aboutToBeDestroyed call finds gl_
    // null and returns at once.
    ReleaseGl();
    // The surface and its context go while this object is whole: the context's last signal
    // reaches ReleaseGl.
    delete viewport_;
    viewport_ = nullptr;
}

void TWizardPreview::FrameSwapped() {
    // Frames before GL is ready do not count, and later frames add nothing once the one hook has
    // fired.
    if (firstFrameHooks_ > 0 || !gl_) return;
    ++firstFrameHooks_;
    emit FirstFrame();
}

void TWizardPreview::ReleaseGl() {
    if (!gl_ || !viewport_ || !viewport_->context()) return;
    // Buffers can only be destroyed with their context current; clearing gl_ afterwards stops
    // painting until InitializeGl runs again.
    viewport_->makeCurrent();
    copperBuffer_.destroy();
    pathBuffer_.destroy();
    viewport_->doneCurrent();
    gl_ = nullptr;
}

void TWizardPreview::InitializeGl() {
    // Cleared first so that any early return leaves drawing off; a core-profile context has no
    // fixed-function calls, so it is refused.
    gl_ = nullptr;
    QOpenGLContext* ctx = viewport_->context();
    if (!ctx || ctx->format().profile() == QSurfaceFormat::CoreProfile) return;
    auto* functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(ctx);
    if (!functions || !functions->initializeOpenGLFunctions()) return;
    gl_ = functions;
    // A direct connection runs ReleaseGl inside the signal, before the context is gone.
    connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, &TWizardPreview::ReleaseGl, Qt::DirectConnection);
    // -1 differs from every version the scene holds, so the next paint uploads both buffers into
    // this new context.
    copperVersion_ = pathVersion_ = -1;
}

void TWizardPreview::paintEvent(QPaintEvent*) {
    // With a GL surface the child covers this widget; the black fill is only the no-GL view.
    if (viewport_) return;
    QPainter(this).fillRect(rect(), Qt::black);
}

QImage TWizardPreview::GrabFrame() { return viewport_ ? viewport_->grabFramebuffer() : QImage(); }

void TWizardPreview::Redraw() {
    // The surface repaints the GL frame; update() on the widget itself covers the no-GL fallback.
    if (viewport_) viewport_->update();
    update();
}

void TWizardPreview::resizeEvent(QResizeEvent* Event) {
    camera_.SetViewerWidth(width());
    QWidget::resizeEvent(Event);
}

// Both faces get the material since culling is off and back faces show; blending is switched on or
// off by every call, so no earlier material's setting lingers.
void TWizardPreview::ApplyMaterial(const TPreviewMaterial& Material) {
    float c[4];
    Colour(c, Material.Ambient);
    gl_->glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, c);
    Colour(c, Material.Diffuse);
    gl_->glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c);
    Colour(c, Material.Specular);
    gl_->glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, c);
    gl_->glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, Material.Shininess);
    if (Material.Blended) {
        gl_->glEnable(GL_BLEND);
        gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl_->glDisable(GL_BLEND);
    }
}

void TWizardPreview::DrawMesh(const TMesh& Mesh) {
    if (Mesh.Data.empty()) return;
    // Unbinding any vertex buffer makes GL read the pointers below as addresses in client memory
    // rather than offsets into a bound buffer.
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_->glEnableClientState(GL_VERTEX_ARRAY);
    gl_->glEnableClientState(GL_NORMAL_ARRAY);
    gl_->glVertexPointer(3, GL_FLOAT, Stride, Mesh.Data.data());
    gl_->glNormalPointer(GL_FLOAT, Stride, Mesh.Data.data() + 3);
    gl_->glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(Mesh.VertexCount()));
    gl_->glDisableClientState(GL_NORMAL_ARRAY);
    gl_->glDisableClientState(GL_VERTEX_ARRAY);
}

void TWizardPreview::DrawBuffer(QOpenGLBuffer& Buffer, int Vertices) {
    if (!Buffer.isCreated() || Vertices == 0) return;
    Buffer.bind();
    gl_->glEnableClientState(GL_VERTEX_ARRAY);
    gl_->glEnableClientState(GL_NORMAL_ARRAY);
    // With the buffer bound, the pointers are byte offsets: 0 for the position and 12 for the
    // normal.
    gl_->glVertexPointer(3, GL_FLOAT, Stride, nullptr);
    gl_->glNormalPointer(GL_FLOAT, Stride, reinterpret_cast<const void*>(3 * sizeof(float)));
    gl_->glDrawArrays(GL_TRIANGLES, 0, Vertices);
    gl_->glDisableClientState(GL_NORMAL_ARRAY);
    gl_->glDisableClientState(GL_VERTEX_ARRAY);
    Buffer.release();
}

void TWizardPreview::UploadChanged() {
    // Re-allocates the whole buffer from the scene's floats; the buffer is created on first use.
    const auto upload = [](QOpenGLBuffer& buffer, const std::vector<float>& data) {
        if (!buffer.isCreated()) buffer.create();
        buffer.bind();
        buffer.allocate(data.data(), static_cast<int>(data.size() * sizeof(float)));
        buffer.release();
    };
    if (copperVersion_ != scene_.CopperVersion) {
        upload(copperBuffer_, scene_.Copper.Data);
        // The vertex count is stored at upload time, so the draw count always matches what the
        // buffer holds.
        copperVertices_ = static_cast<int>(scene_.Copper.VertexCount());
        copperVersion_ = scene_.CopperVersion;
    }
    if (pathVersion_ != scene_.CutterPathVersion) {
        // Only the points are uploaded; the strip starts and counts are read from the scene when
        // drawing.
        upload(pathBuffer_, scene_.CutterPath.Points);
        pathVersion_ = scene_.CutterPathVersion;
    }
}

void TWizardPreview::PaintGl() {
    // No GL functions means nothing is drawn, not even the clear.
    if (!gl_) return;
    UploadChanged();
    const TRgba& bg = PreviewBackground;
    gl_->glClearColor(bg.r, bg.g, bg.b, bg.a);
    gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // State is set again at the start of every frame rather than relied on from the last one.
    gl_->glEnable(GL_DEPTH_TEST);
    gl_->glDepthMask(GL_TRUE);
    gl_->glDisable(GL_CULL_FACE);
    // Normals are rescaled to unit length because the board, the holes and the mirror are drawn
    // through scaling matrices that would otherwise skew the lighting.
    gl_->glEnable(GL_NORMALIZE);
    gl_->glEnable(GL_MULTISAMPLE);
    gl_->glShadeModel(GL_SMOOTH);

    gl_->glMatrixMode(GL_PROJECTION);
    gl_->glLoadMatrixf(camera_.ProjectionMatrix(width(), height()).constData());
    gl_->glMatrixMode(GL_MODELVIEW);
    const QMatrix4x4 view = camera_.ViewMatrix();
    // Light positions are given after the view matrix is loaded, so GL takes them in scene
    // co-ordinates.
    gl_->glLoadMatrixf(view.constData());

    // Lamps in scene co-ordinates.
    float c[4];
    gl_->glEnable(GL_LIGHTING);
    Colour(c, PreviewAmbient);
    gl_->glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
    const TPreviewLight lights[2] = {scene_.LampLight(), scene_.Lamp2Light()};
    for (int i = 0; i < 2; ++i) {
        const GLenum light = GL_LIGHT0 + static_cast<GLenum>(i);
        // A w of 1 makes each lamp a point light at that position rather than a direction.
        const float position[4] = {lights[i].Position.x(), lights[i].Position.y(), lights[i].Position.z(), 1};
        const float black[4] = {0, 0, 0, 1};
        gl_->glEnable(light);
        gl_->glLightfv(light, GL_POSITION, position);
        // Each lamp adds no ambient of its own; all ambient comes from PreviewAmbient.
        gl_->glLightfv(light, GL_AMBIENT, black);
        Colour(c, lights[i].Diffuse);
        gl_->glLightfv(light, GL_DIFFUSE, c);
        Colour(c, lights[i].Specular);
        gl_->glLightfv(light, GL_SPECULAR, c);
        gl_->glLightf(light, GL_CONSTANT_ATTENUATION, 1);
        // A cutoff of 180 makes the lamp shine in every direction, not as a spot.
        gl_->glLightf(light, GL_SPOT_CUTOFF, 180);
    }

    // Datum mark just above the board.
    gl_->glPushMatrix();
    gl_->glTranslatef(0, 0, 0.1f);
    ApplyMaterial(PreviewMaterial("White"));
    DrawMesh(datum_);
    // Lighting is off for the axes so each line takes the colour set with glColor4f.
    gl_->glDisable(GL_LIGHTING);
    gl_->glEnable(GL_LINE_STIPPLE);
    gl_->glLineStipple(1, DatumAxesStipple);
    gl_->glLineWidth(1);
    gl_->glBegin(GL_LINES);
    for (const TAxisLine& line : datumAxes_) {
        gl_->glColor4f(line.Colour.r, line.Colour.g, line.Colour.b, line.Colour.a);
        gl_->glVertex3f(line.From.x(), line.From.y(), line.From.z());
        gl_->glVertex3f(line.To.x(), line.To.y(), line.To.z());
    }
    gl_->glEnd();
    gl_->glDisable(GL_LINE_STIPPLE);
    gl_->glEnable(GL_LIGHTING);
    gl_->glPopMatrix();

    if (scene_.BoardVisible) {
        gl_->glPushMatrix();
        // The unit box is scaled and moved; the default size 100 by 100 by 1.6 centred at z -0.8
        // puts the top face at z 0, where the copper's bottom lies.
        gl_->glTranslatef(scene_.BoardCentre.x(), scene_.BoardCentre.y(), scene_.BoardCentre.z());
        gl_->glScalef(scene_.BoardSize.x(), scene_.BoardSize.y(), scene_.BoardSize.z());
        ApplyMaterial(PreviewMaterial("BoardColor"));
        DrawMesh(box_);
        gl_->glPopMatrix();
    }

    // The copper and the holes turn with the board side.
    gl_->glPushMatrix();
    // One matrix mirrors the copper and the holes together; the cutter path below is drawn outside
    // it.
    gl_->glMultMatrixf(scene_.Mirror.Matrix().constData());
    if (scene_.CopperVisible) {
        ApplyMaterial(PreviewMaterial("Copper"));
        DrawBuffer(copperBuffer_, copperVertices_);
    }
    if (scene_.DrillsVisible) {
        // Drilled holes first; the faint ghost holes after them, without writing depth.
        for (bool ghosts : {false, true}) {
            // Ghost holes come second and write no depth, so they never hide anything drawn later,
            // while the drilled holes already in the depth buffer still hide ghosts behind them.
            ApplyMaterial(PreviewMaterial(ghosts ? DrillsDisabledMaterial : DrillsMaterial));
            gl_->glDepthMask(ghosts ? GL_FALSE : GL_TRUE);
            for (const auto& group : scene_.Drills) {
                if (!group.Visible) continue;
                for (const auto& hole : group.Holes) {
                    if (hole.Ghost != ghosts) continue;
                    gl_->glPushMatrix();
                    // The cylinder is centred on z 0, so only X and Y move; the scale widens it to
                    // the hole's radius and keeps its height.
                    gl_->glTranslatef(hole.X, hole.Y, 0);
                    gl_->glScalef(hole.Radius, hole.Radius, 1);
                    DrawMesh(cylinder_);
                    gl_->glPopMatrix();
                }
            }
        }
        // Depth writes are restored for the next frame's clear and for the cutter path.
        gl_->glDepthMask(GL_TRUE);
    }
    gl_->glPopMatrix();

    // Lines are drawn only when strips exist and the path buffer has been uploaded at least once.
    if (scene_.CutterPathVisible && !scene_.CutterPath.First.empty() && pathBuffer_.isCreated()) {
        // The lines carry the machine co-ordinates already; no transform of their own.
        gl_->glDisable(GL_LIGHTING);
        gl_->glEnable(GL_LINE_SMOOTH);
        gl_->glDisable(GL_LINE_STIPPLE);
        gl_->glEnable(GL_BLEND);
        gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gl_->glLineWidth(CutterPathLineWidth);
        gl_->glColor4f(ToolPathColor.r, ToolPathColor.g, ToolPathColor.b, ToolPathColor.a);
        pathBuffer_.bind();
        gl_->glEnableClientState(GL_VERTEX_ARRAY);
        // Stride 0: the points are tightly packed x, y, z with no normals.
        gl_->glVertexPointer(3, GL_FLOAT, 0, nullptr);
        // Each strip i is drawn from point First[i] for Count[i] points; a four-node loop has a
        // count of 5 because its first node repeats at the end.
        gl_->glMultiDrawArrays(GL_LINE_STRIP, scene_.CutterPath.First.data(), scene_.CutterPath.Count.data(),
                               static_cast<GLsizei>(scene_.CutterPath.First.size()));
        gl_->glDisableClientState(GL_VERTEX_ARRAY);
        pathBuffer_.release();
        gl_->glEnable(GL_LIGHTING);
    }
    gl_->glDisable(GL_BLEND);
    ++frames_;
    while (gl_->glGetError() != GL_NO_ERROR) ++glErrors_;
}

void TWizardPreview::ResetView() {
    // The target moves to the board centre before ZoomAll fits the scene's bounds to the viewer's
    // size.
    camera_.Target = scene_.BoardCentre;
    QVector3D lo, hi;
    scene_.Bounds(lo, hi);
    camera_.ZoomAll(lo, hi, width(), height());
    Redraw();
}

TPick TWizardPreview::PickAt(int X, int Y) const {
    QVector3D origin, direction;
    // The ray comes from the camera alone, so this works with or without GL.
    camera_.PixelRay(X, Y, width(), height(), origin, direction);
    return PickObject(scene_, origin, direction);
}

void TWizardPreview::Wheel(int Delta) {
    mouse_.Wheel(Delta);
    Redraw();
}

void TWizardPreview::mousePressEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    const bool ghost = mouse_.Press(p.x(), p.y(), ButtonsOf(Event->buttons()), ModifiersOf(Event->modifiers()));
    // A hole is picked only when the mouse handler's Press returns true, picking is allowed and
    // the button pressed is the left one; hits on the board or copper raise nothing.
    if (ghost && pickingAllowed_ && Event->button() == Qt::LeftButton) {
        const TPick pick = PickAt(p.x(), p.y());
        if (pick.Kind == TPick::pkHole) emit HolePicked(pick.Group, pick.Hole);
    }
}

void TWizardPreview::mouseMoveEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    mouse_.Move(p.x(), p.y(), ButtonsOf(Event->buttons()), ModifiersOf(Event->modifiers()));
    // Every move redraws, since Move may have turned the camera or moved the lamp.
    Redraw();
}

void TWizardPreview::mouseReleaseEvent(QMouseEvent* Event) {
    const QPoint p = Event->position().toPoint();
    mouse_.Release(p.x(), p.y());
}

void TWizardPreview::mouseDoubleClickEvent(QMouseEvent*) { ResetView(); }

void TWizardPreview::leaveEvent(QEvent* Event) {
    mouse_.Leave();
    QWidget::leaveEvent(Event);
}

void TWizardPreview::wheelEvent(QWheelEvent* Event) {
    // Only the vertical wheel delta is used; one usual notch reports 120.
    Wheel(Event->angleDelta().y());
    Event->accept();
}
