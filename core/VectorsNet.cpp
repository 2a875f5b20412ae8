/*
 * Vector arithmetic on double vectors (TRVector, TIVector) and single-precision ones
 * (TAffineVector), plus the splitting of arcs into points. ArcToPointList and InterpolateArcPoints
 * share one template, SplitArc, whose rule structs differ only in the value of two pi, the
 * plane-angle function and the sweep of an arc off the axis planes. WorkOffset is the value that
 * is edited; ApplyWorkOffset copies it into ActiveWorkOffset, which keeps that value until the
 * next call.
 */
#include "core/VectorsNet.h"

#include "platform/wire/NumText.h"

#include <cmath>
#include <numbers>

TRVector WorkOffset{0, 0, 0};
TRVector ActiveWorkOffset{0, 0, 0};

void ApplyWorkOffset() { ActiveWorkOffset = WorkOffset; }

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double TwoPi = 2 * std::numbers::pi;

// Angle of the point (a, b) from the a axis towards the b axis, before it is brought into range.
double QuadrantAngle(double a, double b) {
    // On the b axis atan cannot be used; otherwise a negative a adds pi, so results lie between
    // -pi/2 and 3pi/2 and still need wrapping: (1, -1) gives -pi/4.
    if (a == 0) return b >= 0 ? Pi / 2 : 3 * Pi / 2;
    const double angle = std::atan(b / a);
    return a < 0 ? angle + Pi : angle;
}

template <typename T>
TVector3<T> Sub(const TVector3<T>& a, const TVector3<T>& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

template <typename T>
TVector3<T> Add(const TVector3<T>& a, const TVector3<T>& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

template <typename T>
T Dot(const TVector3<T>& a, const TVector3<T>& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename T>
T CosAngle(const TVector3<T>& a, const TVector3<T>& b) {
    const T la = std::sqrt(Dot(a, a));
    const T lb = std::sqrt(Dot(b, b));
    // A zero-length vector gives cosine 0, as if perpendicular.
    if (la == 0 || lb == 0) return 0;
    return Dot(a, b) / (la * lb);
}

// The upper-left 3 x 3 of the rotation matrix about the normalised axis; identity for a zero axis.
template <typename T>
void RotationRows(const TVector3<T>& axis, double angle, T rows[3][3]) {
    const T length = std::sqrt(Dot(axis, axis));
    // A non-finite length (an infinite or NaN component) also gives identity, so no NaN reaches
    // the rows.
    if (length == 0 || !std::isfinite(length)) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) rows[i][j] = i == j ? T(1) : T(0);
        return;
    }
    const T ux = axis.x / length, uy = axis.y / length, uz = axis.z / length;
    const T s = static_cast<T>(std::sin(angle));
    const T c = static_cast<T>(std::cos(angle));
    const T t = 1 - c;
    // Rodrigues' rotation by angle about the unit axis (ux, uy, uz), with t = 1 - cos.
    rows[0][0] = t * ux * ux + c;
    rows[0][1] = t * ux * uy - uz * s;
    rows[0][2] = t * uz * ux + uy * s;
    rows[1][0] = t * ux * uy + uz * s;
    rows[1][1] = t * uy * uy + c;
    rows[1][2] = t * uy * uz - ux * s;
    rows[2][0] = t * uz * ux - uy * s;
    rows[2][1] = t * uy * uz + ux * s;
    rows[2][2] = t * uz * uz + c;
}

// Row vector times matrix.
template <typename T>
TVector3<T> Transform(const TVector3<T>& v, const T rows[3][3]) {
    TVector3<T> out;
    for (int j = 0; j < 3; ++j) out[j] = v.x * rows[0][j] + v.y * rows[1][j] + v.z * rows[2][j];
    return out;
}

template <typename T>
bool IsClockwise(const TVector3<T>& n) {
    // A normal within 0.9999 of -X, +Y or -Z counts as clockwise; any other, including a free one,
    // as counter-clockwise.
    return n.x < -0.9999 || n.y > 0.9999 || n.z < -0.9999;
}

template <typename T>
int PlaneOf(const TVector3<T>& n) {
    // Checked in the order Y, X, Z: the plane code is 18 for a Y normal, 19 for X, 17 for Z and 0
    // for any other direction.
    if (std::fabs(n.y) > 0.9999) return 18;
    if (std::fabs(n.x) > 0.9999) return 19;
    if (std::fabs(n.z) > 0.9999) return 17;
    return 0;
}

// The two co-ordinates of an offset in the arc's plane.
template <typename T>
std::pair<double, double> PlaneCoordinates(const TVector3<T>& v, int plane) {
    switch (plane) {
    case 18: return {v.x, v.z};
    case 19: return {v.y, v.z};
    default: return {v.x, v.y};
    }
}

// Clockwise the plane angle falls from start to end, counter-clockwise it rises; an unchanged angle
// is a full circle.
double SweepOf(bool clockwise, double startAngle, double endAngle, double twoPi) {
    // Example: clockwise from pi/2 to 0 sweeps pi/2; counter-clockwise between the same angles
    // sweeps 3pi/2 after the wrap.
    double sweep = clockwise ? startAngle - endAngle : endAngle - startAngle;
    if (sweep < 0) sweep += twoPi;
    if (sweep == 0) sweep = twoPi;
    return sweep;
}

int SegmentCount(double arcLength, double segmentLength) {
    // A zero, negative or NaN segment length gives one segment.
    if (!(segmentLength > 0)) return 1;
    const double quotient = std::fabs(arcLength / segmentLength);
    if (!std::isfinite(quotient)) return 1;
    // Capped before the single-precision step, which a count this large would overflow.
    if (quotient >= MaxArcSegments) return MaxArcSegments;
    // The quotient is rounded through float to nearest (ties to even in the default mode): an arc
    // of 10 with segments of 3 gives 3; a quotient below 0.5 still gives 1.
    const double n = std::nearbyint(static_cast<double>(static_cast<float>(quotient)));
    return n < 1 ? 1 : static_cast<int>(n);
}

// What differs between the double arc splitter and its single-precision twin.
struct TDoubleArcRules {
    static constexpr double TwoPi = ::TwoPi;
    static double Angle(double a, double b) { return PlaneAngle(a, b); }
    static double FreeSweep(const TRVector& a, const TRVector& b) { return std::acos(RVectorCosAngle(a, b)); }
};

struct TSingleArcRules {
    static constexpr double TwoPi = TwoPiSingle;
    static double Angle(double a, double b) { return ArcTanPositive(a, b); }
    static double FreeSweep(const TAffineVector& a, const TAffineVector& b) { return SafeArcCos(CosAngle(a, b)); }
};

template <typename T, typename Rules, typename Emit>
void SplitArc(const TVector3<T>& start, const TVector3<T>& end, const TVector3<T>& centre,
              const TVector3<T>& normal, double segmentLength, Emit emit) {
    TVector3<T> a = Sub(start, centre);
    const TVector3<T> b = Sub(end, centre);
    // The radius comes from the start point alone; the end's distance may differ, and the
    // correction below takes up the difference.
    const T radius = std::sqrt(Dot(a, a));

    const int plane = PlaneOf(normal);
    double sweep, arcLength;
    if (plane == 0) {
        // Off the axis planes the sweep is the angle between the two radii, so it never exceeds
        // pi.
        sweep = Rules::FreeSweep(a, b);
        arcLength = radius * sweep;
    } else {
        const auto [as, bs] = PlaneCoordinates(a, plane);
        const auto [ae, be] = PlaneCoordinates(b, plane);
        sweep = SweepOf(IsClockwise(normal), Rules::Angle(as, bs), Rules::Angle(ae, be), Rules::TwoPi);
        arcLength = Rules::TwoPi * radius * sweep / Rules::TwoPi;
    }

    // Emits n + 1 points: the start, n - 1 turned points and the end, which is emitted exactly
    // rather than by rotation.
    const int n = SegmentCount(arcLength, segmentLength);
    emit(Add(a, centre));
    if (n > 1) {
        // A turn by +angle about the normal is the matrix built for -angle (row vector form).
        T whole[3][3], step[3][3];
        RotationRows(normal, -sweep, whole);
        RotationRows(normal, -sweep / n, step);
        const TVector3<T> w = Transform(a, whole);
        const TVector3<T> diff = Sub(b, w);
        const T count = static_cast<T>(n);
        // The gap between the start turned through the whole sweep and the true end, shared out in
        // n equal parts; after k steps a point carries k/n of it.
        const TVector3<T> correction{diff.x / count, diff.y / count, diff.z / count};
        for (int k = 1; k < n; ++k) {
            a = Add(Transform(a, step), correction);
            emit(Add(a, centre));
        }
    }
    emit(Add(b, centre));
}

} // namespace

TRVector MakeRVector(double x, double y, double z) { return {x, y, z}; }

void MakeIVector(TIVector& V, std::int32_t x, std::int32_t y, std::int32_t z) { V = {x, y, z}; }

void CopyRVector(TRVector& Dest, const TRVector& Src) { Dest = Src; }

void CopyIVector(TIVector& Dest, const TIVector& Src) { Dest = Src; }

void AddToRVector(TRVector& A, const TRVector& B) { A = Add(A, B); }

void AddRVectors(const TRVector& A, const TRVector& B, TRVector& Sum) { Sum = Add(A, B); }

void SubtractRVectors(const TRVector& A, const TRVector& B, TRVector& Diff) { Diff = Sub(A, B); }

void ScaleIVector(TIVector& V, std::int32_t fx, std::int32_t fy, std::int32_t fz) {
    // 32-bit products that wrap like the controller's integers, without signed overflow.
    auto scale = [](std::int32_t v, std::int32_t f) {
        // The product is taken in 64 bits and its low 32 bits kept: 0x40000000 times 4 gives 0.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v) * f));
    };
    V = {scale(V.x, fx), scale(V.y, fy), scale(V.z, fz)};
}

bool RVectorsNear(const TRVector& A, const TRVector& B, double Tolerance) {
    for (int axis = AxisX; axis <= AxisZ; ++axis)
        if (!(std::fabs(A[axis] - B[axis]) < Tolerance)) return false;
    return true;
}

bool IVectorsEqual(const TIVector& A, const TIVector& B) { return A == B; }

double RVectorDot(const TRVector& A, const TRVector& B) { return Dot(A, B); }

double RVectorLengthSquared(const TRVector& A) { return Dot(A, A); }

double RVectorLength(const TRVector& A) { return std::sqrt(Dot(A, A)); }

double RVectorDistance(const TRVector& A, const TRVector& B) { return RVectorLength(Sub(A, B)); }

double RVectorCosAngle(const TRVector& A, const TRVector& B) { return CosAngle(A, B); }

void NormalizeRVector(const TRVector& A, TRVector& U) {
    const double lengthSquared = Dot(A, A);
    if (lengthSquared == 0) {
        // A zero vector is returned unchanged rather than divided by zero.
        U = A;
        return;
    }
    const double f = 1 / std::sqrt(lengthSquared);
    U = {A.x * f, A.y * f, A.z * f};
}

void AxisRotationMatrix(const TRVector& Axis, TRMatrix& M, double Angle) {
    double rows[3][3];
    RotationRows(Axis, Angle, rows);
    // All other elements, including the translation row, become 0 and M[3][3] 1, an affine
    // rotation.
    M = TRMatrix{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M[i][j] = rows[i][j];
    M[3][3] = 1;
}

void TransformRVector(const TRVector& V, const TRMatrix& M, TRVector& Out) {
    // Built in a temporary so V and Out may be the same vector.
    TRVector result;
    for (int j = 0; j < 3; ++j) result[j] = V.x * M[0][j] + V.y * M[1][j] + V.z * M[2][j];
    Out = result;
}

void SetRVectorListItem(int Index, const TRVector& V, TRVectorList& List) {
    // An index outside the list is ignored; the list never grows.
    if (Index >= 0 && static_cast<size_t>(Index) < List.size()) List[static_cast<size_t>(Index)] = V;
}

double WrapAngle2Pi(double a) {
    // One correction each way, so only inputs within one turn outside [0, 2pi) come back in range:
    // -pi/2 gives 3pi/2.
    if (a < 0) return a + TwoPi;
    if (a >= TwoPi) return a - TwoPi;
    return a;
}

double PlaneAngle(double a, double b) { return WrapAngle2Pi(QuadrantAngle(a, b)); }

int ArcPlaneFromNormal(const TRVector& Normal) { return PlaneOf(Normal); }

void ArcAngles(const TRVector& Start, const TRVector& End, const TRVector& Centre, const TRVector& Normal,
               bool& Clockwise, double& Radius, double& StartAngle, double& EndAngle, double& Sweep) {
    const TRVector a = Sub(Start, Centre);
    const TRVector b = Sub(End, Centre);
    Radius = RVectorLength(a);
    Clockwise = IsClockwise(Normal);
    const int plane = PlaneOf(Normal);
    // A free plane leaves the angles as they were; callers pass axis normals only.
    if (plane != 0) {
        const auto [as, bs] = PlaneCoordinates(a, plane);
        const auto [ae, be] = PlaneCoordinates(b, plane);
        StartAngle = PlaneAngle(as, bs);
        EndAngle = PlaneAngle(ae, be);
    }
    Sweep = SweepOf(Clockwise, StartAngle, EndAngle, TwoPi);
}

void ArcToPointList(const TRVector& Start, const TRVector& End, const TRVector& Centre, const TRVector& Normal,
                    double SegmentLength, TRVectorList& Points) {
    Points.clear();
    SplitArc<double, TDoubleArcRules>(Start, End, Centre, Normal, SegmentLength,
                                      [&Points](const TRVector& p) { Points.push_back(p); });
}

std::string RealToDimText(double Value) {
    return FloatToFixedSignificant(Value, 7, 3, FormatSettings().DecimalSeparator);
}

// ---- Single-precision helpers ----

void SwapAffineVectors(TAffineVector& A, TAffineVector& B) { std::swap(A, B); }

void SwapIntegers(int& A, int& B) { std::swap(A, B); }

double WrapAngleRad(double a, double TwoPiValue) {
    // Infinity would never leave the loops, and far out the steps no longer change the value.
    if (!std::isfinite(a)) return a;
    // Past a million the remainder is taken first, so the loops run only a few times.
    if (std::fabs(a) > 1e6) a = std::fmod(a, TwoPiValue);
    while (a < 0) a += TwoPiValue;
    while (a >= TwoPiValue) a -= TwoPiValue;
    return a;
}

double DirectionAngleDeg(double x1, double y1, double x2, double y2) {
    // Direction from the first point to the second in degrees: (0,0) to (0,1) gives 90; coincident
    // points also give 90.
    return WrapAngleRad(QuadrantAngle(x2 - x1, y2 - y1), TwoPiSingle) * 180 / Pi;
}

double CornerAngleDeg(const TAffineVector& P1, const TAffineVector& P2, const TAffineVector& P3) {
    // Example: P1 (0,0), P2 (1,0), P3 (2,0) give 0 - 0 + 180 = 180 for a straight run; P3 (1,1)
    // gives 270 for a turn to the left; one correction each way keeps the result within [0, 360].
    double r = DirectionAngleDeg(P2.x, P2.y, P3.x, P3.y) - DirectionAngleDeg(P1.x, P1.y, P2.x, P2.y) + 180;
    if (r > 360) r -= 360;
    if (r < 0) r += 360;
    return r;
}

double ArcTanPositive(double a, double b) { return WrapAngleRad(QuadrantAngle(a, b)); }

double SafeArcCos(double x) {
    // Near zero the 1/x² below would grow without bound, so pi/2 is returned for |x| below 0.0001.
    if (std::fabs(x) < 0.0001) return Pi / 2;
    if (x <= -1) return Pi;
    if (x >= 1) return 0;
    // atan of sqrt(1/x² - 1) equals acos(|x|): x = 0.5 gives atan(1.732) = pi/3, and x = -0.5
    // gives 2pi/3.
    const double angle = std::atan(std::sqrt(1 / (x * x) - 1));
    return x < 0 ? Pi - angle : angle;
}

void InterpolateArcPoints(const TAffineVector& Start, const TAffineVector& End, const TAffineVector& Centre,
                          const TAffineVector& Axis, double Tolerance, TAffineVectorList* Points) {
    if (!Points) return;
    Points->Clear();
    // Tolerance serves as the segment length; a null list leaves nothing to fill.
    SplitArc<float, TSingleArcRules>(Start, End, Centre, Axis, Tolerance,
                                     [Points](const TAffineVector& p) { Points->Add(p); });
}

void MakeCirclePoints(int Count, double Radius, TAffineVectorList* Points) {
    if (!Points) return;
    Points->Clear();
    if (Count <= 0) return;
    Count = std::min(Count, MaxArcSegments);
    // Angles grow by a float step from 0, so the circle starts at (radius, 0) and does not repeat
    // its first point: Count 4 gives (r,0), (0,r), (-r,0), (0,-r) to float rounding.
    const float step = static_cast<float>((360.0 / Count) * Pi / 180);
    const float radius = static_cast<float>(Radius);
    float angle = 0;
    for (int i = 0; i < Count; ++i) {
        Points->Add({radius * std::cos(angle), radius * std::sin(angle), 0.0f});
        angle += step;
    }
}
