#pragma once
// The numeric vocabulary shared by the whole program: position and step vectors, the points of a
// split arc, the drivers' event signatures, vector algebra, the plane and direction rules of an
// arc, dimension text and the work offset. Beside it, the single-precision geometry helpers of the
// PCB wizard (affine vectors and their lists).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

constexpr int AxisX = 0;
constexpr int AxisY = 1;
constexpr int AxisZ = 2;

// Three components that read as x, y, z or by the axis index.
template <typename T>
struct TVector3 {
    T x{}, y{}, z{};

    T& operator[](int axis) { return axis == AxisX ? x : axis == AxisY ? y : z; }
    const T& operator[](int axis) const { return axis == AxisX ? x : axis == AxisY ? y : z; }
    friend bool operator==(const TVector3&, const TVector3&) = default;
};

using TRVector = TVector3<double>;       // millimetres
using TIVector = TVector3<std::int32_t>; // motor steps
using TRVectorList = std::vector<TRVector>;

// 4 x 4, row by row; only the upper-left 3 x 3 is used by TransformRVector.
struct TRMatrix {
    double m[4][4]{};
    double* operator[](int row) { return m[row]; }
    const double* operator[](int row) const { return m[row]; }
};

// Events of the controller drivers; the sender is the object that raised them.
using EOnMessage = std::function<void(void* Sender, const std::string& msg)>;
using EOnNotifyPosition = std::function<void(void* Sender, double x, double y, double z)>;

// The work offset as set by the parameters and the datum buttons, and the offset that program
// co-ordinates receive to become machine co-ordinates. Only ApplyWorkOffset writes the latter.
extern TRVector WorkOffset;
extern TRVector ActiveWorkOffset;
void ApplyWorkOffset();

// Vector algebra.
TRVector MakeRVector(double x, double y, double z);
void MakeIVector(TIVector& V, std::int32_t x, std::int32_t y, std::int32_t z);
void CopyRVector(TRVector& Dest, const TRVector& Src);
void CopyIVector(TIVector& Dest, const TIVector& Src);
void AddToRVector(TRVector& A, const TRVector& B);
void AddRVectors(const TRVector& A, const TRVector& B, TRVector& Sum);
void SubtractRVectors(const TRVector& A, const TRVector& B, TRVector& Diff);
void ScaleIVector(TIVector& V, std::int32_t fx, std::int32_t fy, std::int32_t fz); // wraps as 32-bit
bool RVectorsNear(const TRVector& A, const TRVector& B, double Tolerance);   // strictly less on each axis
bool IVectorsEqual(const TIVector& A, const TIVector& B);
double RVectorDot(const TRVector& A, const TRVector& B);
double RVectorLengthSquared(const TRVector& A);
double RVectorLength(const TRVector& A);
double RVectorDistance(const TRVector& A, const TRVector& B);
double RVectorCosAngle(const TRVector& A, const TRVector& B); // 0 when a length is 0
// A zero vector is returned unchanged, so a degenerate normal never turns into NaN.
void NormalizeRVector(const TRVector& A, TRVector& U);
// Rotation about the axis by -Angle for a row vector (see TransformRVector); a zero axis gives the
// identity.
void AxisRotationMatrix(const TRVector& Axis, TRMatrix& M, double Angle);
void TransformRVector(const TRVector& V, const TRMatrix& M, TRVector& Out);
void SetRVectorListItem(int Index, const TRVector& V, TRVectorList& List);

// Arcs. Plane numbers are those of the plane words: 17 (XY), 18 (XZ), 19 (YZ), 0 for a free plane.
double WrapAngle2Pi(double a); // one step only
double PlaneAngle(double a, double b);
int ArcPlaneFromNormal(const TRVector& Normal);
void ArcAngles(const TRVector& Start, const TRVector& End, const TRVector& Centre, const TRVector& Normal,
               bool& Clockwise, double& Radius, double& StartAngle, double& EndAngle, double& Sweep);
// The arc as n + 1 points from Start to exactly End. n is bounded by MaxArcSegments; a segment
// length that is not positive, or a count that is not finite, gives a single segment.
constexpr int MaxArcSegments = 100000;
void ArcToPointList(const TRVector& Start, const TRVector& End, const TRVector& Centre, const TRVector& Normal,
                    double SegmentLength, TRVectorList& Points);

// Dimension text: 7 significant digits, then 3 decimals, with the user's decimal separator.
std::string RealToDimText(double Value);

// ---- Single-precision helpers of the PCB wizard ----

using TAffineVector = TVector3<float>;

class TAffineVectorList {
public:
    void Add(const TAffineVector& v) { items.push_back(v); }
    void Clear() { items.clear(); }
    int Count() const { return static_cast<int>(items.size()); }
    TAffineVector& operator[](int i) { return items[static_cast<size_t>(i)]; }
    const TAffineVector& operator[](int i) const { return items[static_cast<size_t>(i)]; }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }

    std::vector<TAffineVector> items;
};

constexpr float TwoPiSingle = 6.2831855f; // 2 pi rounded to single precision

void SwapAffineVectors(TAffineVector& A, TAffineVector& B);
void SwapIntegers(int& A, int& B);

// Exchanges items i and Count - 1 - i while i is the smaller.
template <typename T>
void ReverseListOrder(std::vector<T>& List) {
    std::reverse(List.begin(), List.end());
}
inline void ReverseListOrder(TAffineVectorList& List) { ReverseListOrder(List.items); }

double DirectionAngleDeg(double x1, double y1, double x2, double y2); // [0, 360)
// Turning angle at P2: 180 straight on, above 180 a left turn, below a right turn.
double CornerAngleDeg(const TAffineVector& P1, const TAffineVector& P2, const TAffineVector& P3);
// Adds or subtracts TwoPi until the angle lies in [0, TwoPi).
double WrapAngleRad(double a, double TwoPi = 6.283185307179586);
double ArcTanPositive(double a, double b);
double SafeArcCos(double x);
// Single-precision twin of ArcToPointList; clears the list and appends. Nothing happens without a
// list.
void InterpolateArcPoints(const TAffineVector& Start, const TAffineVector& End, const TAffineVector& Centre,
                          const TAffineVector& Axis, double Tolerance, TAffineVectorList* Points);
// Count points counter-clockwise from angle 0 on a circle about the origin. A Count of 0 or less
// gives an empty list; a Count above MaxArcSegments gives MaxArcSegments points.
void MakeCirclePoints(int Count, double Radius, TAffineVectorList* Points);
