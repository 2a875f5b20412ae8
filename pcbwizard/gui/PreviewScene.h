#pragma once
// What the wizard's 3D preview shows, as plain data that the GL viewer draws and the picking code
// searches: the board, the copper as an extruded solid, the holes as cylinders in their groups,
// the cutter path as closed line strips, the datum mark, the lamps and the materials. Built
// without a GL context (the GLU tessellator needs none), so a worker thread can build the large
// pieces and tests can check them.

#include "pcbwizard/GerberWizModel.h"
#include "pcbwizard/MultiPolygon.h"

#include <QMatrix4x4>
#include <QVector3D>

#include <string>
#include <vector>

struct TRgba {
    float r, g, b, a;
};

// Front-face material; GL's own defaults where the scene sets nothing.
struct TPreviewMaterial {
    const char* Name;
    TRgba Ambient;
    TRgba Diffuse;
    TRgba Specular;
    float Shininess;
    bool Blended; // transparency blending
};

const TPreviewMaterial& PreviewMaterial(const std::string& Name);
const std::vector<TPreviewMaterial>& PreviewMaterials();

struct TPreviewLight {
    QVector3D Position;
    TRgba Diffuse;
    TRgba Specular;
};

inline constexpr TRgba PreviewBackground{0, 0, 0, 1};
inline constexpr TRgba PreviewAmbient{0.3f, 0.3f, 0.3f, 1};
inline constexpr TRgba ToolPathColor{1, 1, 1, 1};
inline constexpr float CutterPathLineWidth = 1.5f;
inline constexpr float CutterPathZ = 0.1f;
// The copper solid stands on the board's top face; the holes are 8 mm poles through the board.
inline constexpr float CopperBottom = 0.0f, CopperTop = 0.1f;
inline constexpr double CopperSmoothingAngle = 5; // degrees
inline constexpr float DrillHeight = 8.0f;
inline constexpr int DrillSlices = 16;

// Triangles with a normal per vertex: x, y, z, nx, ny, nz.
struct TMesh {
    std::vector<float> Data;
    size_t VertexCount() const { return Data.size() / 6; }
    void Add(const QVector3D& P, const QVector3D& N);
    // Two triangles a b c and a c d, with a normal per corner.
    void AddQuad(const QVector3D& A, const QVector3D& NA, const QVector3D& B, const QVector3D& NB, const QVector3D& C,
                 const QVector3D& NC, const QVector3D& D, const QVector3D& ND);
    void AddQuad(const QVector3D& A, const QVector3D& B, const QVector3D& C, const QVector3D& D, const QVector3D& N) {
        AddQuad(A, N, B, N, C, N, D, N);
    }
    void Append(const TMesh& Other);
};

// The solid between Bottom and Top over the area of the outline (exteriors counter-clockwise,
// holes clockwise): both faces triangulated by the GLU tessellator with the positive winding
// rule, and the side walls, smooth where neighbouring walls meet at less than SmoothingDegrees.
// False when the tessellator fails (Mesh then holds what was built before the failure).
bool BuildExtrusion(const TOutline& Loops, float Bottom, float Top, double SmoothingDegrees, TMesh& Mesh);
// A closed cylinder about the Z axis from -Height/2 to Height/2.
TMesh BuildCylinder(float Radius, float Height, int Slices);
// A flat ring sector in the XY plane facing +Z; angles in degrees from +X, counter-clockwise.
TMesh BuildDiskRing(float Inner, float Outer, float StartDegrees, float SweepDegrees, int Slices, int Loops);
// A box of size 1 about the origin.
TMesh BuildUnitBox();
// The datum mark: two quarter rings and a thin full ring about the origin.
TMesh BuildDatumMark();

// The datum's own axes, drawn dotted through it: X red, Y green, Z blue, each reaching Length to
// both sides, the negative half in half the colour.
struct TAxisLine {
    QVector3D From, To;
    TRgba Colour;
};
inline constexpr unsigned short DatumAxesStipple = 0xCCCC;
std::vector<TAxisLine> BuildDatumAxes(float Length);

// Closed line strips, each listed with its first node repeated at its end.
struct TLineStrips {
    std::vector<float> Points; // x, y, z
    std::vector<int> First, Count;
    size_t StripCount() const { return First.size(); }
};

// The cutter path as the viewer draws it: one closed strip per loop of the main path and of every
// extra pass in use, at the machine co-ordinates of the nodes (mirrored for the solder side).
TLineStrips BuildCutterPathStrips(const TGWizModel& Model);

// The side of the board that is machined: the copper, the cutter-path solid and the holes are
// mirrored in X or in Y about the mirror lines, never turned over in Z.
struct TSceneMirror {
    bool MirrorX = false, MirrorY = false;
    float ShiftX = 0, ShiftY = 0;
    static TSceneMirror FromModel(const TGWizModel& Model);
    QVector3D Map(const QVector3D& P) const;
    QMatrix4x4 Matrix() const;
    bool Flips() const { return MirrorX != MirrorY; }
};

struct TPreviewHole {
    float X = 0, Y = 0, Radius = 0; // board co-ordinates
    bool Ghost = false;
};

struct TPreviewGroup {
    bool Visible = true;
    std::vector<TPreviewHole> Holes;
};

class TPreviewScene {
public:
    // The board: hidden until its size is first set.
    bool BoardVisible = false;
    QVector3D BoardSize{100, 100, 1.6f};
    QVector3D BoardCentre{50, 50, -0.8f};

    TMesh Copper;
    bool CopperVisible = true;
    std::vector<TPreviewGroup> Drills;
    bool DrillsVisible = false;
    TLineStrips CutterPath;
    bool CutterPathVisible = false;
    TSceneMirror Mirror;

    QVector3D Lamp{0, 100, 95};
    QVector3D Lamp2{0, 0, 50};
    TPreviewLight LampLight() const;
    TPreviewLight Lamp2Light() const;

    // Raised on every change so the viewer uploads only what changed.
    int CopperVersion = 0, DrillsVersion = 0, CutterPathVersion = 0;

    void SetDrillsFromModel(const TGWizModel& Model);
    // Board co-ordinates of a hole as shown (mirrored).
    QVector3D HoleCentre(const TPreviewHole& Hole) const;
    // The box that holds everything shown, for "zoom all".
    void Bounds(QVector3D& Min, QVector3D& Max) const;
};

struct TPick {
    enum TKind { pkNone, pkBoard, pkCopper, pkHole } Kind = pkNone;
    int Group = -1, Hole = -1;
    float Distance = 0;
};

// The nearest shown object that the ray from Origin along the unit Direction meets.
TPick PickObject(const TPreviewScene& Scene, const QVector3D& Origin, const QVector3D& Direction);
