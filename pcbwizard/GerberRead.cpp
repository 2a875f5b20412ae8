#include "pcbwizard/GerberRead.h"

#include "platform/wire/NumText.h"
#include "core/ParserQuick.h"
#include "pcbwizard/ContourOffset.h"
#include "pcbwizard/MultiPolygon.h"
#include "platform/fileio/BoundedFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

namespace {

constexpr double DrawArcSegment = 0.05;
// How far the chords of a swept arc may stray from the arc (mm), and the points one swept arc may
// have in all (its aperture's corners times its path's points).
constexpr double SweptArcChordError = 0.001;
constexpr int MaxSweptArcPoints = 200000;
// A drawing asks its control for progress and stop after this many statements.
constexpr size_t ControlInterval = 256;
// An arc (drawn or a region edge) longer than this many segments gets longer segments: the chords
// of a 1 m radius then still lie within 0.003 mm of the arc, and a file cannot make one statement
// cost minutes or megabytes.
constexpr int MaxFileArcSegments = 2000;
constexpr double HoleThreshold = 0.001;
constexpr double GrownChordError = TGerberReader::PathResolution;

// The longest chord of a circle of this radius that strays at most Error from it.
double ChordFor(double radius, double error) {
    return radius > error ? 2 * std::sqrt(2 * radius * error - error * error) : radius;
}
// Length of a polyline.
double PathLength(const TAffineVectorList& points) {
    double length = 0;
    for (int k = 0; k + 1 < points.Count(); ++k)
        length += std::hypot(points[k + 1].x - points[k].x, points[k + 1].y - points[k].y);
    return length;
}

constexpr double RegionNodeTolerance = 0.0001;
constexpr double TinyDimension = 0.00001;
constexpr double ClampedDimension = 0.001;
// Half sizes at or below this (a clear aperture shrunk by a wider cutter) give no outline.
constexpr double DegenerateHalfSize = 1e-6;
constexpr double DegenerateMove = 1e-9;
constexpr int MaxMantissaDigits = 18;
// Caps on the vertices an aperture may have, whatever sizes a file states: a half circle of
// more than 1000 segments (a pad above 95 mm) gets longer segments, a polygon stays a polygon.
constexpr int MaxHalfCircleSegments = 1000;
constexpr int MaxPolygonVertices = 1000;
constexpr double Pi = 3.14159265358979323846;

const char* const NotGerberText = "not an RS-274X Gerber file or aperture data table is missing";
const char* const NotDrillText = "not a valid drill file: it holds no hole positions";
const char* const OutOfMemoryText = "not enough memory to read it";
// How to get a file without macros from the CAD program.
const char* const MacroAdvice = " (export the copper layer with aperture macros turned off, so that its pads are "
                                "written as plain apertures or regions)";
// Statements that would move or repeat copper listed for the operator, and how much of each.
constexpr size_t MaxListedStatements = 5;
constexpr size_t MaxStatementText = 40;

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool Contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

bool StartsWith(const std::string& s, const char* what) { return s.rfind(what, 0) == 0; }

// The word that starts at the letter at Pos and runs up to the next capital letter.
std::string LetterWord(const std::string& u, size_t pos, size_t* lastPos = nullptr) {
    size_t end = pos + 1;
    while (end < u.size() && !IsCapital(u[end])) ++end;
    if (lastPos) *lastPos = end - 1;
    return u.substr(pos, end - pos);
}

// The number after a letter in the body of a parameter statement ("SRX2Y3I5J5"); Fallback when
// the letter is not there, false when the number cannot be read.
bool ParameterValue(const std::string& body, char letter, double fallback, double& value) {
    const size_t at = body.find(letter, 2);
    if (at == std::string::npos) {
        value = fallback;
        return true;
    }
    size_t end = at + 1;
    while (end < body.size() && !IsCapital(body[end]))
        ++end;
    return TryTextToFloat(body.substr(at + 1, end - at - 1), value);
}

// A statement named for the operator, shortened when long: "step and repeat (%SRX2Y2I5J5*%)".
std::string NamedStatement(const char* name, const std::string& text) {
    return std::string(name) + " (" +
           (text.size() > MaxStatementText ? text.substr(0, MaxStatementText) + "..." : text) + ")";
}

// A parameter statement is accepted only when it is known to leave the copper where the file draws
// it: the ones read elsewhere, the ones that only name or describe, and the forms of the moving,
// turning, scaling, mirroring, inverting and repeating statements that change nothing (old tools
// write them). Every other one is named for the operator; empty when accepted.
std::string CopperPlacementStatement(const std::string& U) {
    const size_t open = U.find('%');
    if (open == std::string::npos) return {};
    const size_t star = U.find('*', open);
    const std::string body =
        Trim(U.substr(open + 1, (star == std::string::npos ? U.size() : star) - open - 1));
    const std::string code = body.substr(0, std::min<size_t>(body.size(), 2));
    double a = 0, b = 0;
    const auto pair = [&](char first, char second, double identity) {
        return ParameterValue(body, first, identity, a) && ParameterValue(body, second, identity, b) &&
               a == identity && b == identity;
    };
    const auto single = [&](double identity) { return TryTextToFloat(body.substr(2), a) && a == identity; };
    const struct {
        const char* code;
        const char* name;
        std::function<bool()> changesNothing;
    } known[] = {
        {"FS", "", [] { return true; }},
        {"MO", "", [] { return true; }},
        {"AD", "", [] { return true; }},
        {"AM", "", [] { return true; }},
        {"LN", "", [] { return true; }},
        {"IN", "", [] { return true; }},
        {"TF", "", [] { return true; }},
        {"TA", "", [] { return true; }},
        {"TO", "", [] { return true; }},
        {"TD", "", [] { return true; }},
        {"IC", "input code", [&] { return body == "ICAS"; }},
        {"LP", "level polarity", [&] { return body == "LPC" || body == "LPD"; }},
        {"SR", "step and repeat", [&] { return body.size() == 2 || pair('X', 'Y', 1); }},
        {"OF", "image offset", [&] { return pair('A', 'B', 0); }},
        {"IO", "image offset", [&] { return pair('A', 'B', 0); }},
        {"IJ", "image justify", [&] { return pair('A', 'B', 0); }},
        {"SF", "scale factor", [&] { return pair('A', 'B', 1); }},
        {"MI", "mirror image", [&] { return pair('A', 'B', 0); }},
        {"LR", "load rotation", [&] { return single(0); }},
        {"IR", "image rotation", [&] { return single(0); }},
        {"LS", "load scaling", [&] { return single(1); }},
        {"LM", "load mirroring", [&] { return body == "LMN"; }},
        {"IP", "negative image", [&] { return body == "IPPOS"; }},
        {"AS", "axis swap", [&] { return body == "ASAXBY"; }},
        {"KO", "knockout", [&] { return body == "KO"; }},
        {"AB", "aperture block", [] { return false; }},
    };
    const char* name = "unknown statement";
    for (const auto& k : known) {
        if (code != k.code) continue;
        if (k.changesNothing()) return {};
        name = k.name;
        break;
    }
    return NamedStatement(name, U.substr(open));
}

double Pow10(int e) { return std::pow(10.0, e); }

// A coordinate word in the given format. Gerber coordinates are whole digit strings; drill files
// may also hold plain decimals. False when the text is not a number of that kind.
bool ParseCoordinate(const std::string& text, const TNumberFormat& format, TZeros zeros, TUnits units,
                     bool allowDecimal, double& value) {
    std::string s = FilterFloatText(text);
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.erase(0, 1);
    }
    double v = 0;
    if (s.find('.') != std::string::npos) {
        if (!allowDecimal || !TryTextToFloat(s, v) || s.find('-') != std::string::npos) return false;
    } else {
        if (!std::all_of(s.begin(), s.end(), IsDigit)) return false;
        const auto firstSignificant = s.find_first_not_of('0');
        if (firstSignificant != std::string::npos && s.size() - firstSignificant > MaxMantissaDigits) return false;
        const double mantissa = s.empty() ? 0 : static_cast<double>(std::stoll(s));
        const int len = static_cast<int>(s.size());
        // Leading zeros omitted: right-aligned, the last DecimalDigits are the fraction. Trailing
        // zeros omitted: left-aligned, the first IntegerDigits are the integer part.
        const int exponent = zeros == TZeros::ZTrailing ? format.IntegerDigits - len : -format.DecimalDigits;
        v = exponent >= 0 ? mantissa * Pow10(exponent) : mantissa / Pow10(-exponent);
    }
    if (units == TUnits::Inch) v *= MMPerInch;
    if (!std::isfinite(v)) return false;
    value = negative ? -v : v;
    return true;
}

// A code number (D, G, M, T): digits and a sign before any point; no digits is 0.
bool ParseCodeNumber(const std::string& text, int& value) {
    const std::string s = FilterIntegerText(text);
    if (s.empty()) {
        value = 0;
        return true;
    }
    return TryTextToInt(s, value);
}

double ClampTinyDimension(double v) { return v < TinyDimension ? ClampedDimension : v; }

TAffineVector Vec(double x, double y, double z = 0) {
    return TAffineVector{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

const TAffineVector ClockwiseAxis{0, 0, -1};
const TAffineVector CounterClockwiseAxis{0, 0, 1};

void AppendArc(TContourNodes& out, const TAffineVector& from, const TAffineVector& to, const TAffineVector& centre,
               double segment, bool lastToFirst) {
    TAffineVectorList points;
    InterpolateArcPoints(from, to, centre, ClockwiseAxis, segment, &points);
    if (lastToFirst)
        out.insert(out.end(), points.items.rbegin(), points.items.rend());
    else
        out.insert(out.end(), points.begin(), points.end());
}

TContourNodes CounterClockwise(TContourNodes c) {
    if (ContourArea(c) < 0) std::reverse(c.begin(), c.end());
    return c;
}

// The area an aperture covers while it moves along an arc, as pieces that together cover it
// once or more, each counter-clockwise: for each chord of the arc, the aperture (convex, as every
// drawn aperture is) at the chord's two ends joined into one convex shape, as a straight move is
// drawn. Neighbouring pieces overlap only near their shared end, so the union meets few edges on
// any line across the arc, however many corners the aperture has; bands swept by each aperture
// edge along the whole arc would lie side by side and make the union slow for a large round
// aperture. The work grows with the aperture's corners times the arc's points.
std::vector<TContourNodes> SweptArcPieces(const TContourNodes& aperture, const TAffineVectorList& path) {
    std::vector<TContourNodes> pieces;
    const int n = path.Count();
    auto at = [](const TAffineVector& p, double dx, double dy) {
        return TAffineVector{static_cast<float>(p.x + dx), static_cast<float>(p.y + dy), p.z};
    };
    // Counter-clockwise, without repeated corners.
    TContourNodes shape;
    for (const auto& v : CounterClockwise(aperture))
        if (shape.empty() || !(v.x == shape.back().x && v.y == shape.back().y)) shape.push_back(v);
    while (shape.size() > 1 && shape.front().x == shape.back().x && shape.front().y == shape.back().y)
        shape.pop_back();
    const size_t k = shape.size();
    if (n < 2 || k < 3) {
        TContourNodes piece;
        for (const auto& v : shape) piece.push_back(at(path[0], v.x, v.y));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        return pieces;
    }
    // An edge faces forward when its outward normal points along the chord: it is drawn at the
    // chord's end, the others at its start; where the two kinds meet, a side joins start and end.
    std::vector<bool> forward(k);
    for (int j = 0; j + 1 < n; ++j) {
        const TAffineVector& from = path[j];
        const TAffineVector& to = path[j + 1];
        const double dx = double(to.x) - from.x, dy = double(to.y) - from.y;
        if (dx == 0 && dy == 0) continue;
        for (size_t i = 0; i < k; ++i) {
            const TAffineVector& v0 = shape[i];
            const TAffineVector& v1 = shape[(i + 1) % k];
            forward[i] = (double(v1.x) - v0.x) * dy - (double(v1.y) - v0.y) * dx < 0;
        }
        TContourNodes piece;
        piece.reserve(k + 2);
        for (size_t i = 0; i < k; ++i) {
            const bool in = forward[(i + k - 1) % k], out = forward[i];
            const TAffineVector& v = shape[i];
            if (in != out) piece.push_back(at(in ? to : from, v.x, v.y));
            piece.push_back(at(out ? to : from, v.x, v.y));
        }
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) {
        TContourNodes piece;
        for (const auto& v : shape) piece.push_back(at(path[0], v.x, v.y));
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operations and apertures

void TOperation::CopyFrom(const TOperation& Source) {
    ActiveApertureID = Source.ActiveApertureID;
    ActiveGCode = Source.ActiveGCode;
    ActiveDCode = Source.ActiveDCode;
    ActiveMCode = Source.ActiveMCode;
    Xpos = Source.Xpos;
    Ypos = Source.Ypos;
    ZPos = Source.ZPos;
    IPos = Source.IPos;
    JPos = Source.JPos;
    LevelClear = Source.LevelClear;
    MultiQuadrant = Source.MultiQuadrant;
    LastX = Source.Xpos;
    LastY = Source.Ypos;
    LastZ = Source.ZPos;
}

bool TApertureData::UpdateShape() {
    HasShape = BuildShape();
    return HasShape;
}

bool TApertureData::BuildShape() {
    if (!MultiPoly)
        MultiPoly = std::make_unique<TMultiPolygon>();
    else
        MultiPoly->Clear();
    DrillDiam = 0;
    if (Unsupported || Dimensions.empty()) return false;

    const size_t n = Dimensions.size() - 1;
    const double D = ToolDiameter;
    const auto& dim = Dimensions;
    double rx = dim[0] / 2 + D / 2;
    double ry = rx;
    TContourNodes outer;

    auto circularHole = [&](double h) {
        DrillDiam = h;
        const double r = h / 2 - D / 2;
        if (r <= HoleThreshold) return;
        TContourNodes hole;
        // A hole's chords reach into the hole, towards a cutter inside it: they stay within
        // GrownChordError of the circle, whatever the tool.
        const double res = std::max(std::min(RESOLUTION, ChordFor(r, GrownChordError)), Pi * r / MaxHalfCircleSegments);
        AppendArc(hole, Vec(r, 0), Vec(-r, 0), Vec(0, 0), res, true);
        AppendArc(hole, Vec(-r, 0), Vec(r, 0), Vec(0, 0), res, true);
        MultiPoly->EditContours().push_back(std::move(hole));
    };
    auto rectangularHole = [&](double w, double h) {
        DrillDiam = std::min(w, h);
        const double hx = w / 2 - D / 2;
        const double hy = h / 2 - D / 2;
        if (hx <= HoleThreshold || hy <= HoleThreshold) return;
        MultiPoly->EditContours().push_back(
            {Vec(hx, hy), Vec(-hx, hy), Vec(-hx, -hy), Vec(hx, -hy), Vec(hx, hy)});
    };
    // Holes sit after the outer dimensions: first index and whether one or two sizes follow.
    auto holes = [&](size_t first) {
        if (n == first)
            circularHole(dim[first]);
        else if (n == first + 1)
            rectangularHole(dim[first], dim[first + 1]);
    };
    auto degenerate = [](double a, double b) { return a <= DegenerateHalfSize || b <= DegenerateHalfSize; };
    // Arcs of a grown outline are the cutter's path around the copper: their chords, which lie
    // inside the arc, stay within GrownChordError of it so the cutter keeps its distance.
    auto segment = [D](double radius, double res) {
        if (D > 0) res = std::min(res, ChordFor(radius, GrownChordError));
        return std::max(res, Pi * radius / MaxHalfCircleSegments);
    };

    switch (ApType) {
    case TApType::apCircle: {
        if (degenerate(rx, rx)) return true;
        const double res = segment(rx, std::min(rx, RESOLUTION));
        AppendArc(outer, Vec(rx, 0), Vec(-rx, 0), Vec(0, 0), res, false);
        AppendArc(outer, Vec(-rx, 0), Vec(rx, 0), Vec(0, 0), res, false);
        MultiPoly->EditContours().push_back(std::move(outer));
        holes(1);
        break;
    }
    case TApType::apRectangle: {
        if (n >= 1) ry = dim[1] / 2 + D / 2;
        if (degenerate(rx, ry)) return true;
        MultiPoly->EditContours().push_back({Vec(rx, ry), Vec(rx, -ry), Vec(-rx, -ry), Vec(-rx, ry), Vec(rx, ry)});
        holes(2);
        break;
    }
    case TApType::apObround: {
        if (n < 1) return false;
        ry = dim[1] / 2 + D / 2;
        if (degenerate(rx, ry)) return true;
        if (rx > ry) {
            rx -= ry;
            const double res = segment(ry, RESOLUTION);
            AppendArc(outer, Vec(rx, ry), Vec(rx, -ry), Vec(rx, 0), res, false);
            AppendArc(outer, Vec(-rx, -ry), Vec(-rx, ry), Vec(-rx, 0), res, false);
            outer.push_back(Vec(rx, ry));
        } else {
            ry -= rx;
            const double res = segment(rx, RESOLUTION);
            AppendArc(outer, Vec(-rx, ry), Vec(rx, ry), Vec(0, ry), res, false);
            AppendArc(outer, Vec(rx, -ry), Vec(-rx, -ry), Vec(0, -ry), res, false);
            outer.push_back(Vec(-rx, ry));
        }
        MultiPoly->EditContours().push_back(std::move(outer));
        holes(2);
        break;
    }
    case TApType::apPolygon: {
        const int count = std::min(n >= 1 ? RoundToInt(dim[1]) : 0, MaxPolygonVertices);
        if (count < 3) return false;
        // The edges move out by D/2, so the corners by D/2 over the cosine of half the angle
        // between two corners; the rotation turns the pad counter-clockwise about its centre.
        const double radius = dim[0] / 2 + (D / 2) / std::cos(Pi / count);
        if (degenerate(radius, radius)) return true;
        const double rotation = n >= 2 ? dim[2] * Pi / 180 : 0;
        const double c = std::cos(rotation), s = std::sin(rotation);
        TAffineVectorList points;
        MakeCirclePoints(count, radius, &points);
        for (auto it = points.items.rbegin(); it != points.items.rend(); ++it)
            outer.push_back(Vec(it->x * c - it->y * s, it->x * s + it->y * c));
        MultiPoly->EditContours().push_back(std::move(outer));
        break;
    }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading the Gerber file

TGerberReader::TGerberReader() {
    for (auto& f : NumberFormats) f = TNumberFormat{2, 3};
}

void TGerberReader::CarryOverFrom(const TGerberReader& Previous) {
    Zeros = Previous.Zeros;
    AbsoluteMode = Previous.AbsoluteMode;
    SequenceNumber = Previous.SequenceNumber;
    GCode = Previous.GCode;
    NumberFormats = Previous.NumberFormats;
    FUnits = Previous.FUnits;
    Comments = Previous.Comments;
    MaxDrawNodes = Previous.MaxDrawNodes;
}

bool TGerberReader::FileFailed(TReadFailure Failure, const std::string& FileName, const std::string& Why) {
    ReadFailure = Failure;
    LastErrorMessage = FileName + ": " + Why;
    return false;
}

bool TGerberReader::LoadBoardFile(const std::string& FileName, std::vector<std::string>& Lines) {
    ReadFailure = TReadFailure::None;
    LastErrorMessage.clear();
    LastErrorDetails.clear();
    std::string bytes;
    const fileio::TReadResult result = fileio::ReadRegularFile(FileName, fileio::MaxBoardFileBytes, bytes);
    if (!result) {
        ReadFailure = TReadFailure::Unreadable;
        LastErrorMessage = fileio::ReadFailureText(result, FileName, fileio::MaxBoardFileBytes);
        return false;
    }
    try {
        Lines = SplitTextLines(bytes);
    } catch (const std::bad_alloc&) {
        return FileFailed(TReadFailure::Unreadable, FileName, OutOfMemoryText);
    }
    return true;
}

bool TGerberReader::ReadFile(const std::string& FileName) {
    std::vector<std::string> lines;
    if (!LoadBoardFile(FileName, lines)) return false;
    try {
        ExtentsOK = false;
        FileStrings = std::move(lines);
        GerberStrings.clear();
        SplitStatements(FileStrings, GerberStrings, GerberLines);
        if (!ParseStrings(GerberStrings))
            return FileFailed(TReadFailure::NotUnderstood, FileName, LastErrorMessage);
    } catch (const std::bad_alloc&) {
        ClearGerberData();
        return FileFailed(TReadFailure::Unreadable, FileName, OutOfMemoryText);
    }
    if (Apertures.empty()) return FileFailed(TReadFailure::NotUnderstood, FileName, NotGerberText);
    return true;
}

void TGerberReader::SplitStatements(const std::vector<std::string>& Lines, std::vector<std::string>& Statements,
                                    std::vector<int>& StatementLines) const {
    Statements.clear();
    StatementLines.clear();
    auto add = [&](const std::string& s, int line) {
        if (Trim(s).empty()) return;
        Statements.push_back(s);
        StatementLines.push_back(line);
    };
    // A parameter block is cut at '*'; each piece is a parameter statement of its own. A macro
    // definition is skipped whole, its body included.
    auto addBlock = [&](const std::string& block, int line) {
        std::vector<std::string> pieces;
        size_t start = 0;
        while (start <= block.size()) {
            const size_t star = std::min(block.find('*', start), block.size());
            const std::string piece = Trim(block.substr(start, star - start));
            if (!piece.empty()) pieces.push_back(piece);
            start = star + 1;
        }
        if (pieces.empty() || StartsWith(Upper(pieces.front()), "AM")) return;
        for (const auto& piece : pieces) add("%" + piece + "*%", line);
    };

    std::string buffer, block;
    bool inBlock = false;
    // The statement being collected holds more than blanks (kept as a flag: trimming the buffer at
    // every character would make a long line cost its length squared).
    bool started = false;
    int bufferLine = 0, blockLine = 0;
    for (size_t li = 0; li < Lines.size(); ++li) {
        const int lineNo = static_cast<int>(li) + 1;
        for (char c : Lines[li]) {
            if (inBlock) {
                if (c == '%') {
                    addBlock(block, blockLine);
                    inBlock = false;
                } else {
                    block += c;
                }
                continue;
            }
            // A '%' opens a parameter block only where a statement starts; inside a comment it is text.
            if (c == '%' && !started) {
                inBlock = true;
                block.clear();
                buffer.clear();
                blockLine = lineNo;
                continue;
            }
            if (!started) bufferLine = lineNo;
            buffer += c;
            if (c != ' ' && c != '\t') started = true;
            if (c == '*') {
                add(buffer, bufferLine);
                buffer.clear();
                started = false;
            }
        }
        // The end of a line ends a data statement that has no '*'.
        if (!inBlock) {
            add(buffer, bufferLine);
            buffer.clear();
            started = false;
        }
    }
    // A file cut off inside a block keeps what the block held.
    if (inBlock) addBlock(block, blockLine);
}

void TGerberReader::ClearGerberData() {
    CurrentOperation = nullptr;
    OperationList.clear();
    AnAperture = nullptr;
    Apertures.clear();
}

bool TGerberReader::ParseStrings(const std::vector<std::string>& StringList) {
    ClearGerberData();
    UnsupportedStatements.clear();
    MoreUnsupportedStatements = false;
    UndrawnApertures.clear();
    DrawError.clear();
    statementLines_ = &StringList == &GerberStrings ? &GerberLines : nullptr;
    LastErrorMessage.clear();
    LastErrorDetails.clear();
    EndOfFileSeen = false;
    bool ok = true;
    for (LineNo = 0; ok && LineNo < static_cast<int>(StringList.size()); ++LineNo)
        ok = ParseStatement(StringList[static_cast<size_t>(LineNo)]);
    if (!ok) --LineNo;
    statementLines_ = nullptr;
    return ok;
}

bool TGerberReader::ParseStatement(const std::string& S) {
    const std::string U = Upper(S);
    if (Contains(U, "%FS")) return ParseFormatStatement(U);
    if (Contains(U, "%MO")) {
        FUnits = Contains(U, "IN") ? TUnits::Inch : TUnits::Metric;
        return true;
    }
    if (Contains(U, "G04")) {
        std::string text = U;
        text.erase(text.find("G04"), 3);
        Comments.push_back(Trim(text));
        return true;
    }
    if (Contains(U, "%AD")) return ParseApertureDefinition(U);

    auto newOperation = [this] {
        auto op = std::make_unique<TOperation>();
        if (CurrentOperation) op->CopyFrom(*CurrentOperation);
        return op;
    };
    if (Contains(U, "%LPC*%") || Contains(U, "%LPD*%")) {
        auto op = newOperation();
        op->LevelClear = Contains(U, "%LPC*%");
        op->ActiveDCode = -1;
        op->NoMotion = true;
        AddOperation(std::move(op));
    }
    if (U.find('%') == std::string::npos) {
        // Every G word of a statement acts, in order (G75G03X..D01 sets the quadrant mode, then
        // draws the arc): the ones before the last become operations that only set modes.
        std::vector<int> codes;
        for (size_t g = U.find('G'); g != std::string::npos; g = U.find('G', g + 1)) {
            int n = 0;
            if (!ParseCodeNumber(LetterWord(U, g), n)) {
                ConversionError(U);
                return false;
            }
            // Units chosen here hold for the coordinates from this statement on, as %MO does.
            if (n == 70 || n == 71) FUnits = n == 70 ? TUnits::Inch : TUnits::Metric;
            if (n == 91) NoteUnsupportedStatement(NamedStatement("incremental coordinates", Trim(U)));
            if (n != 54 && n != 55) codes.push_back(n);
        }
        for (size_t k = 0; k + 1 < codes.size(); ++k) {
            auto op = newOperation();
            if (codes[k] > 0) op->ActiveGCode = codes[k];
            op->NoMotion = true;
            AddOperation(std::move(op));
        }
        auto op = newOperation();
        const bool ok = ParseOperation(*op, U);
        AddOperation(std::move(op));
        return ok;
    }
    if (const std::string placement = CopperPlacementStatement(U); !placement.empty())
        NoteUnsupportedStatement(placement);
    return true;
}

void TGerberReader::NoteUnsupportedStatement(const std::string& Name) {
    if (std::find(UnsupportedStatements.begin(), UnsupportedStatements.end(), Name) !=
        UnsupportedStatements.end())
        return;
    if (UnsupportedStatements.size() < MaxListedStatements)
        UnsupportedStatements.push_back(Name);
    else
        MoreUnsupportedStatements = true;
}

void TGerberReader::AddOperation(std::unique_ptr<TOperation> Op) {
    CurrentOperation = Op.get();
    OperationList.push_back(std::move(Op));
}

bool TGerberReader::ParseFormatStatement(const std::string& U) {
    // One-based positions as in the statement's own description.
    const int L = static_cast<int>(U.size());
    auto at = [&U, L](int i) { return i >= 1 && i <= L ? U[static_cast<size_t>(i - 1)] : '\0'; };
    const int p0 = static_cast<int>(U.find("%FS")) + 1 + 3;
    int p = p0;
    bool bad = false;
    if (p0 > L) {
        bad = true;
    } else {
        Zeros = at(p0) == 'T' ? TZeros::ZTrailing : TZeros::zLeading;
        if (p0 < L) {
            p = p0 + 1;
            AbsoluteMode = at(p) != 'I';
        } else {
            bad = true;
        }
    }
    // Optional N and G parts, kept but not used.
    auto optionalPart = [&](char letter, std::string& part) {
        if (bad) return;
        part.clear();
        if (p < L && at(p + 1) == letter) {
            size_t last = 0;
            part = LetterWord(U, static_cast<size_t>(p), &last);
            p = static_cast<int>(last) + 1;
        }
        if (p >= L) bad = true;
    };
    optionalPart('N', SequenceNumber);
    optionalPart('G', GCode);
    for (int axis : {AxisX, AxisY, AxisZ}) {
        if (bad || p >= L) break;
        const char letter = "XYZ"[axis];
        if (at(p + 1) != letter) continue;
        size_t last = 0;
        const std::string digits = FilterIntegerText(LetterWord(U, static_cast<size_t>(p), &last));
        p = static_cast<int>(last) + 1;
        if (digits.size() != 2) continue;
        if (!IsDigit(digits[0]) || !IsDigit(digits[1])) {
            bad = true;
            break;
        }
        NumberFormats[static_cast<size_t>(axis)] = TNumberFormat{digits[0] - '0', digits[1] - '0'};
    }
    if (bad) NotifyError("Invalid format string: " + U, "Should be of the format: %FSLAX23Y23*%");
    return !bad;
}

bool TGerberReader::ParseApertureDefinition(const std::string& U) {
    auto ap = std::make_unique<TApertureData>();
    const std::string T = U.substr(U.find("%AD") + 3);
    const size_t d = T.find('D');
    if (d == std::string::npos) return true;
    size_t numberEnd = 0;
    const std::string idText = FilterIntegerText(LetterWord(T, d, &numberEnd));
    if (idText.empty() || !TryTextToInt(idText, ap->ID)) {
        ConversionError(U);
        return false;
    }
    const size_t tpl = numberEnd + 1;
    const char letter = tpl < T.size() ? T[tpl] : '\0';
    const char after = tpl + 1 < T.size() ? T[tpl + 1] : '\0';
    const bool standard = (letter == 'C' || letter == 'R' || letter == 'O' || letter == 'P') &&
                          (after == ',' || after == '*' || after == '%' || after == '\0');
    if (!standard && IsCapital(letter)) {
        // A macro name: its shape is unknown here, so the aperture is listed, never guessed.
        ap->Unsupported = true;
        Apertures.push_back(std::move(ap));
        return true;
    }
    switch (letter) {
    case 'R': ap->ApType = TApType::apRectangle; break;
    case 'O': ap->ApType = TApType::apObround; break;
    case 'P': ap->ApType = TApType::apPolygon; break;
    default: ap->ApType = TApType::apCircle; break;
    }
    const size_t firstEnd = tpl < T.size() ? T.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", tpl + 1) : T.size();
    std::vector<std::string> words{tpl < T.size() ? T.substr(tpl, firstEnd - tpl) : std::string()};
    std::erase(words.front(), ',');
    for (size_t x = T.find('X', tpl); x != std::string::npos; x = T.find('X', x + 1)) words.push_back(LetterWord(T, x));
    for (size_t i = 0; i < words.size(); ++i) {
        // A polygon's vertex count and rotation are not lengths.
        const bool length = !(ap->ApType == TApType::apPolygon && (i == 1 || i == 2));
        double v = 0;
        if (!TryTextToDim(FilterFloatText(words[i]), length ? FUnits : TUnits::Metric, v)) {
            ConversionError(U);
            return false;
        }
        ap->Dimensions.push_back(ClampTinyDimension(v));
    }
    Apertures.push_back(std::move(ap));
    return true;
}

bool TGerberReader::ParseOperation(TOperation& Op, const std::string& U) {
    auto word = [&U](char letter, std::string& w) {
        const size_t pos = U.find(letter);
        if (pos == std::string::npos) return false;
        w = LetterWord(U, pos);
        return true;
    };
    auto fail = [&] {
        ConversionError(U);
        return false;
    };
    std::string w;
    bool motion = false;
    int n = 0;
    if (word('D', w)) {
        motion = true;
        if (!ParseCodeNumber(w, n)) return fail();
        if (n > 9) {
            Op.ActiveApertureID = n;
            Op.ActiveDCode = -1;
        } else if (n >= 1) {
            Op.ActiveDCode = n;
        }
    }
    // The last G word (G54 and G55 only select apertures in old files and are passed over); the
    // earlier ones have made operations of their own.
    for (size_t g = U.rfind('G'); g != std::string::npos; g = g == 0 ? std::string::npos : U.rfind('G', g - 1)) {
        if (!ParseCodeNumber(LetterWord(U, g), n)) return fail();
        if (n == 54 || n == 55) continue;
        if (n > 0) Op.ActiveGCode = n;
        break;
    }
    double* axes[3] = {&Op.Xpos, &Op.Ypos, &Op.ZPos};
    for (int axis : {AxisX, AxisY, AxisZ}) {
        if (!word("XYZ"[axis], w)) continue;
        motion = true;
        double v = 0;
        if (!ParseCoordinate(w, NumberFormats[static_cast<size_t>(axis)], Zeros, FUnits, false, v)) return fail();
        *axes[axis] = AbsoluteMode ? v : *axes[axis] + v;
    }
    double* offsets[2] = {&Op.IPos, &Op.JPos};
    for (int k = 0; k < 2; ++k) {
        if (!word("IJ"[k], w)) continue;
        motion = true;
        if (!ParseCoordinate(w, NumberFormats[AxisX], Zeros, FUnits, false, *offsets[k])) return fail();
    }
    if (word('M', w)) {
        if (!ParseCodeNumber(w, n)) return fail();
        Op.ActiveMCode = n;
        if (n == 2) EndOfFileSeen = true;
    }
    Op.NoMotion = !motion;
    return true;
}

TApertureData* TGerberReader::GetAperture(int ApNumber) {
    for (auto& ap : Apertures) {
        AnAperture = ap.get();
        if (ap->ID == ApNumber) return ap.get();
    }
    return nullptr;
}

void TGerberReader::GetExtents(const TMultiPolygon& TheExtrusion) {
    Extents = TExtents{-999999999, 999999999, -999999999, 999999999};
    if (const auto& outline = TheExtrusion.Outline()) {
        for (const auto& loop : *outline)
            for (const auto& p : loop) {
                Extents.XMax = std::max(Extents.XMax, double(p.x));
                Extents.XMin = std::min(Extents.XMin, double(p.x));
                Extents.YMax = std::max(Extents.YMax, double(p.y));
                Extents.YMin = std::min(Extents.YMin, double(p.y));
            }
    }
    ExtentsOK = true;
}

std::vector<std::string> TGerberReader::CopperFaults() const {
    std::vector<std::string> faults;
    std::string macros, obrounds, undefined, shapeless;
    for (int id : UndrawnApertures) {
        const auto ap =
            std::find_if(Apertures.begin(), Apertures.end(), [id](const auto& a) { return a->ID == id; });
        std::string& list = ap == Apertures.end()                     ? undefined
                            : (*ap)->Unsupported                      ? macros
                            : (*ap)->ApType == TApType::apObround     ? obrounds
                                                                      : shapeless;
        list += (list.empty() ? "D" : ", D") + IntToText(id);
    }
    if (!macros.empty())
        faults.push_back("aperture macros are not supported: the pads of " + macros + " are not drawn" +
                         MacroAdvice);
    if (!obrounds.empty())
        faults.push_back("an obround needs two sizes: the pads of " + obrounds + " are not drawn");
    if (!undefined.empty())
        faults.push_back("apertures are not defined: the pads and lines of " + undefined + " are not drawn");
    if (!shapeless.empty())
        faults.push_back("apertures give no shape: the pads and lines of " + shapeless + " are not drawn");
    if (!UnsupportedStatements.empty()) {
        std::string list;
        for (const auto& statement : UnsupportedStatements)
            list += (list.empty() ? "" : ", ") + statement;
        faults.push_back("statements that move or repeat copper are not supported: " + list +
                         (MoreUnsupportedStatements ? " and more" : ""));
    }
    if (!DrawError.empty()) faults.push_back("the drawing stopped part-way: " + DrawError);
    return faults;
}

void TGerberReader::NotifyError(const std::string& Message, const std::string& Details) {
    LastErrorMessage = Message;
    LastErrorDetails = Details;
}

void TGerberReader::ConversionError(const std::string& Text) {
    // The file line when the statements came from the file, else the statement's own number.
    const bool fromFile = statementLines_ && LineNo >= 0 && LineNo < static_cast<int>(statementLines_->size());
    const int line = fromFile ? (*statementLines_)[static_cast<size_t>(LineNo)] : LineNo + 1;
    NotifyError("Invalid number in line " + IntToText(line) + ": " + Text,
                "Coordinates and codes must be whole numbers in the format of the %FS statement");
}

// ---------------------------------------------------------------------------------------------
// Drawing the copper outline

void TGerberReader::CreateApertureShapes(double ToolDiameter) {
    // An obround with a single dimension gets no outline; a drawing that uses it says so.
    for (auto& ap : Apertures) {
        ap->ToolDiameter = ToolDiameter;
        ap->UpdateShape();
    }
}

void TGerberReader::CreateMoveOutline(TMultiPolygon& OutPoly, const TMultiPolygon& InPoly, TAffineVector StartP,
                                      TAffineVector EndP) {
    ExtentsOK = false;
    OutPoly.Clear();
    if (InPoly.ContourCount() == 0) return;
    const TContourNodes& c = InPoly.Contour(0);
    const int k = static_cast<int>(c.size());
    if (k == 0) return;
    if (EndP.y < StartP.y) std::swap(StartP, EndP);
    const double dx = double(EndP.x) - StartP.x, dy = double(EndP.y) - StartP.y;
    // A move without length has no direction to sweep along.
    if (std::hypot(dx, dy) < DegenerateMove) return;
    const double theta = std::atan2(dy, dx);
    const double s = std::sin(theta), co = std::cos(theta);
    int M = 0, m = 0;
    double maxY = 0, minY = 0;
    for (int i = 0; i < k; ++i) {
        const double ry = -double(c[static_cast<size_t>(i)].x) * s + double(c[static_cast<size_t>(i)].y) * co;
        if (i == 0 || ry > maxY) {
            maxY = ry;
            M = i;
        }
        if (i == 0 || ry < minY) {
            minY = ry;
            m = i;
        }
    }
    if (m > M) {
        std::swap(StartP, EndP);
        std::swap(m, M);
    }
    TContourNodes out;
    auto moved = [](const TAffineVector& p, const TAffineVector& by) { return TAffineVector{p.x + by.x, p.y + by.y, p.z + by.z}; };
    for (int i = m; i <= M; ++i) out.push_back(moved(c[static_cast<size_t>(i)], StartP));
    for (int i = M;; i = (i + 1) % k) {
        out.push_back(moved(c[static_cast<size_t>(i)], EndP));
        if (i == m) break;
    }
    OutPoly.EditContours().push_back(std::move(out));
}

void TGerberReader::AddToPoly(TMultiPolygon& OutPoly, const TMultiPolygon& InPoly, const TAffineVector& Offset,
                              bool CutOut) const {
    // Every piece is a contour of its own. A dark piece must count +1 and a clear one -1 as the
    // outline sees it; contour 0 is seen as stored and the others reversed, while pieces are built
    // clockwise (holes counter-clockwise).
    for (const auto& piece : InPoly.Contours()) {
        if (piece.empty()) continue;
        const int index = OutPoly.AddContour();
        const bool reverse = (index == 0) != CutOut;
        auto& out = OutPoly.EditContour(index);
        out.reserve(piece.size());
        auto add = [&](const TAffineVector& p) { out.push_back({p.x + Offset.x, p.y + Offset.y, p.z + Offset.z}); };
        if (reverse)
            std::for_each(piece.rbegin(), piece.rend(), add);
        else
            std::for_each(piece.begin(), piece.end(), add);
    }
}

// One drawing of the operations into an outline: the drawing's modal state, and one handler per
// kind of operation (regions, flashes, straight and arc draws) beside progress and the node budget.
//
// State, carried from operation to operation: the interpolation mode (G01/G02/G03), the quadrant
// mode (G74/G75), the level of the last operation, the selected aperture, and a region that is open
// (G36 to G37) or closed. Run() walks the operations once; it stops at M02, at a stop of the
// control (asked every few hundred operations, before each arc and once more at the end), or at the
// first failure (Fail).
// 1. The target holds only whole features: the node budget refuses a feature before it is added.
// 2. A level change first turns everything drawn so far into its union (Normalise), so a clear
//    feature removes what lies under it and nothing drawn later.
// 3. While a region is open, D01 and D02 add to its contours and draw nothing else.
// 4. ok_ false ends the walk; DrawError (or DrawStopped) says why, and the first reason is kept.
class TCircuitDrawing {
public:
    TCircuitDrawing(TGerberReader& Reader, TMultiPolygon& Target, double D, const TGerberReader::EOnAddDrill& OnAddDrill,
                    const TGerberReader::EOnProgress& OnProgress, const TDrawControl& Control)
        : r_(Reader), target_(Target), d_(D), onAddDrill_(OnAddDrill), onProgress_(OnProgress), control_(Control) {}

    // False when the drawing ended part-way.
    bool Run();

private:
    // Progress; false when the control stops the drawing here.
    bool CarryOn(size_t Index, const TOperation& Op);
    // G74/G75, and the signs of single-quadrant offsets.
    void SetQuadrantMode(TOperation& Op);
    void ChangeLevel(const TOperation& Op);
    void SelectAperture(const TOperation& Op);
    void OpenOrCloseRegion(const TOperation& Op);
    void AddToRegion(const TOperation& Op, bool ZeroLength);
    void CloseRegion(bool Clear);
    // A draw or a flash of the selected aperture.
    void DrawWithAperture(const TOperation& Op, bool ZeroLength);
    void DrawArc(const TOperation& Op);
    void Flash(const TOperation& Op);
    // Every feature reaches the drawing here, so its size is bounded.
    void Add(const TMultiPolygon& Feature, const TAffineVector& Offset, bool Clear);
    // Everything drawn so far becomes its union, so a clear feature removes all that lies under it
    // and a dark one after a clear level is not cancelled by earlier clear features.
    void Normalise();
    // The drawing ends here; the first reason is kept.
    void Fail(const std::string& Why);
    // The points of the operation's arc into arc_, the first try with segments of First.
    void ArcPoints(const TOperation& Op, double First = DrawArcSegment);
    bool HasOutline() const {
        return r_.AnAperture && r_.AnAperture->MultiPoly && r_.AnAperture->MultiPoly->HasNodes();
    }

    TGerberReader& r_;
    TMultiPolygon& target_;
    const double d_;
    const TGerberReader::EOnAddDrill& onAddDrill_;
    const TGerberReader::EOnProgress& onProgress_;
    const TDrawControl& control_;

    bool ok_ = true;
    size_t nodes_ = 0;
    int mode_ = 1; // 1 linear, 2 clockwise, 3 counter-clockwise
    bool multiQuadrant_ = true;
    bool regionOpen_ = false;
    bool previousClear_ = false;
    int selected_ = 0;
    // Each D02 inside a region starts a contour of its own.
    std::vector<TContourNodes> region_;
    TMultiPolygon moveOutline_;
    TAffineVectorList arc_;
};

bool TCircuitDrawing::Run() {
    target_.Clear();
    r_.CreateApertureShapes(d_);
    r_.DrawStopped = false;
    r_.DrawError.clear();
    r_.UndrawnApertures.clear();
    r_.FlashedPads.clear();
    r_.UndrawnFlashes.clear();
    r_.AnAperture = nullptr;
    const auto& operations = r_.OperationList;
    for (size_t i = 0; i < operations.size() && ok_; ++i) {
        TOperation& op = *operations[i];
        if (!CarryOn(i, op)) break;
        SetQuadrantMode(op);
        if (op.LevelClear != previousClear_) ChangeLevel(op);
        // M02 ends the file; M01 is an optional stop, and the copper after it belongs to the board.
        if (op.ActiveMCode == 2) break;
        SelectAperture(op);
        const bool zeroLength = op.Xpos == op.LastX && op.Ypos == op.LastY && op.ActiveGCode == 1;
        if (op.ActiveGCode >= 1 && op.ActiveGCode <= 3) mode_ = op.ActiveGCode;
        OpenOrCloseRegion(op);
        previousClear_ = op.LevelClear;
        if (op.NoMotion) continue;
        if (regionOpen_ && (op.ActiveDCode == 1 || op.ActiveDCode == 2))
            AddToRegion(op, zeroLength);
        else
            DrawWithAperture(op, zeroLength);
    }
    // A stopped drawing is thrown away: the union would only delay the stop.
    if (r_.DrawStopped) return false;
    Normalise();
    // Where grown features meet within the chords' error, or abutting regions share an edge, the
    // union leaves slivers of a few nanometres to micrometres: as cutter loops they would be
    // plunges on one spot.
    if (ok_) target_.DropSmallLoops(TGerberReader::PathResolution);
    CloseAllContours(target_);
    // A stop asked for during the last union, the longest step, still counts.
    if (ok_ && control_.Stop && control_.Stop()) {
        r_.DrawStopped = true;
        ok_ = false;
    }
    return ok_;
}

bool TCircuitDrawing::CarryOn(size_t Index, const TOperation& Op) {
    if (onProgress_) onProgress_(static_cast<int>(Index));
    // Arcs are the long statements: the control is asked before each of them too.
    const bool arcDraw = (Op.ActiveGCode == 2 || Op.ActiveGCode == 3 || mode_ != 1) && Op.ActiveDCode == 1;
    if (Index % ControlInterval != 0 && !arcDraw) return true;
    if (control_.Progress)
        control_.Progress(static_cast<int>(Index), static_cast<int>(r_.OperationList.size()));
    if (control_.Stop && control_.Stop()) {
        r_.DrawStopped = true;
        ok_ = false;
    }
    return !r_.DrawStopped;
}

void TCircuitDrawing::SetQuadrantMode(TOperation& Op) {
    if (Op.ActiveGCode == 75) multiQuadrant_ = true;
    if (Op.ActiveGCode == 74) multiQuadrant_ = false;
    Op.MultiQuadrant = multiQuadrant_;
    if ((Op.ActiveGCode != 2 && Op.ActiveGCode != 3) || Op.MultiQuadrant || Op.MultiQuadrantCalced) return;
    // Single-quadrant offsets are unsigned; the direction of travel gives their signs, once.
    Op.MultiQuadrantCalced = true;
    if (Op.ActiveGCode == 2) {
        if (Op.Xpos > Op.LastX) Op.JPos = -Op.JPos;
        if (Op.Ypos < Op.LastY) Op.IPos = -Op.IPos;
    } else {
        if (Op.Xpos < Op.LastX) Op.JPos = -Op.JPos;
        if (Op.Ypos > Op.LastY) Op.IPos = -Op.IPos;
    }
}

void TCircuitDrawing::ChangeLevel(const TOperation& Op) {
    Normalise();
    if (d_ != 0) r_.CreateApertureShapes(Op.LevelClear ? -d_ : d_);
}

void TCircuitDrawing::SelectAperture(const TOperation& Op) {
    if (Op.ActiveApertureID == selected_) return;
    selected_ = Op.ActiveApertureID;
    r_.AnAperture = r_.GetAperture(selected_);
}

void TCircuitDrawing::OpenOrCloseRegion(const TOperation& Op) {
    if (regionOpen_ && Op.ActiveGCode == 37) {
        CloseRegion(Op.LevelClear);
        regionOpen_ = false;
    }
    if (!regionOpen_ && Op.ActiveGCode == 36) {
        region_.clear();
        regionOpen_ = true;
    }
}

void TCircuitDrawing::AddToRegion(const TOperation& Op, bool ZeroLength) {
    if (Op.ActiveDCode == 2 || region_.empty()) {
        region_.emplace_back();
        if (Op.ActiveDCode == 2) {
            region_.back().push_back(Vec(Op.Xpos, Op.Ypos, Op.ZPos));
            return;
        }
        region_.back().push_back(Vec(Op.LastX, Op.LastY, Op.LastZ));
    }
    if (mode_ == 1) {
        if (!ZeroLength) region_.back().push_back(Vec(Op.Xpos, Op.Ypos, Op.ZPos));
    } else {
        ArcPoints(Op);
        region_.back().insert(region_.back().end(), arc_.begin(), arc_.end());
    }
}

void TCircuitDrawing::CloseRegion(bool Clear) {
    for (auto& contour : region_) {
        TMultiPolygon piece;
        piece.EditContours().push_back(std::move(contour));
        RemoveCloseNodes(piece, RegionNodeTolerance);
        CloseAllContours(piece);
        if (piece.Contour(0).size() < 3) continue;
        if (IsContourClockwise(piece, 0)) ReverseContour(piece, 0);
        if (d_ != 0) OffsetMultiPolygon(piece, Clear ? d_ / 2 : -d_ / 2, 0);
        // Built like an aperture: outer contours clockwise, holes counter-clockwise.
        ReverseContour(piece, 0);
        Add(piece, Vec(0, 0), Clear);
    }
    region_.clear();
}

void TCircuitDrawing::DrawWithAperture(const TOperation& Op, bool ZeroLength) {
    const bool draws = Op.ActiveDCode == 1 && !ZeroLength;
    const bool flashes = Op.ActiveDCode == 3 || (Op.ActiveDCode == 1 && ZeroLength);
    TApertureData* aperture = r_.AnAperture;
    if (!HasOutline()) {
        // Nothing to draw with: copper is missing unless a clear aperture has shrunk to nothing
        // under a wider cutter.
        auto& undrawn = r_.UndrawnApertures;
        if ((draws || flashes) && (!Op.LevelClear || !aperture || !aperture->HasShape) &&
            std::find(undrawn.begin(), undrawn.end(), selected_) == undrawn.end())
            undrawn.push_back(selected_);
        if (flashes && !Op.LevelClear) r_.UndrawnFlashes.push_back(TPadArea{Op.Xpos, Op.Ypos, 0, 0, true});
        return;
    }
    if (draws && mode_ == 1) {
        r_.CreateMoveOutline(moveOutline_, *aperture->MultiPoly, Vec(Op.LastX, Op.LastY, Op.LastZ),
                             Vec(Op.Xpos, Op.Ypos, Op.ZPos));
        Add(moveOutline_, Vec(0, 0), Op.LevelClear);
    } else if (draws) {
        DrawArc(Op);
    } else if (flashes) {
        Flash(Op);
    }
}

// An arc is swept as one shape: its pieces are joined first, so the drawing receives one piece per
// arc, in time that grows with the arc's length and the aperture's corners only.
void TCircuitDrawing::DrawArc(const TOperation& Op) {
    TContourNodes aperture = r_.AnAperture->MultiPoly->Contour(0);
    if (aperture.size() > 1 && aperture.front() == aperture.back()) aperture.pop_back();
    const double radius = std::hypot(Op.IPos, Op.JPos);
    double reach = 0;
    for (const auto& v : aperture) reach = std::max(reach, std::hypot(double(v.x), double(v.y)));
    // Chords within SweptArcChordError of the widest circle the aperture's corners run on.
    const double outer = radius + reach;
    double segment = outer > SweptArcChordError ? ChordFor(outer, SweptArcChordError) : DrawArcSegment;
    ArcPoints(Op, segment);
    const int corners = static_cast<int>(aperture.size());
    if (static_cast<long long>(arc_.Count()) * corners > MaxSweptArcPoints) {
        segment = PathLength(arc_) * corners / MaxSweptArcPoints;
        ArcPoints(Op, segment);
    }
    if (arc_.Count() < 2) return;
    const std::vector<TContourNodes> pieces = SweptArcPieces(aperture, arc_);
    TMultiPolygon swept;
    for (size_t k = 0; k < pieces.size(); ++k) {
        swept.EditContours().push_back(pieces[k]);
        if (k > 0) ReverseContour(swept, static_cast<int>(k));
    }
    if (!RebuildFromOutline(swept)) {
        Fail("the outline of an arc could not be computed");
        return;
    }
    // Back to the build convention of apertures: outer contours clockwise.
    ReverseContour(swept, 0);
    Add(swept, Vec(0, 0), Op.LevelClear);
}

void TCircuitDrawing::Flash(const TOperation& Op) {
    const TApertureData& aperture = *r_.AnAperture;
    Add(*aperture.MultiPoly, Vec(Op.Xpos, Op.Ypos, Op.ZPos), Op.LevelClear);
    if (!Op.LevelClear) {
        // The pad as the file gives it, whatever the tool.
        const auto& dim = aperture.Dimensions;
        const double halfWidth = dim[0] / 2;
        const bool twoSizes = dim.size() > 1 && aperture.ApType != TApType::apCircle && aperture.ApType != TApType::apPolygon;
        TPadArea pad{Op.Xpos, Op.Ypos, halfWidth, twoSizes ? dim[1] / 2 : halfWidth, !twoSizes};
        // The hole's sizes follow the pad's: one for a round hole, two for a rectangular one.
        if (aperture.ApType != TApType::apPolygon) {
            const size_t hole = twoSizes ? 2 : 1;
            if (dim.size() == hole + 1) {
                pad.HoleHalfWidth = pad.HoleHalfHeight = dim[hole] / 2;
                pad.HoleRound = true;
            } else if (dim.size() == hole + 2) {
                pad.HoleHalfWidth = dim[hole] / 2;
                pad.HoleHalfHeight = dim[hole + 1] / 2;
            }
        }
        r_.FlashedPads.push_back(pad);
    }
    if (onAddDrill_ && aperture.DrillDiam > 0) onAddDrill_(Op.Xpos, Op.Ypos, aperture.DrillDiam);
}

void TCircuitDrawing::Add(const TMultiPolygon& Feature, const TAffineVector& Offset, bool Clear) {
    for (const auto& c : Feature.Contours()) nodes_ += c.size();
    if (nodes_ > r_.MaxDrawNodes) {
        Fail("the drawing is too large: more than " + IntToText(static_cast<long long>(r_.MaxDrawNodes)) +
             " nodes would be needed to draw this file");
        return;
    }
    r_.AddToPoly(target_, Feature, Offset, Clear);
}

void TCircuitDrawing::Normalise() {
    if (target_.ContourCount() > 0 && !RebuildFromOutline(target_))
        Fail("the copper outline could not be computed");
}

void TCircuitDrawing::Fail(const std::string& Why) {
    if (r_.DrawError.empty()) r_.DrawError = Why;
    ok_ = false;
}

void TCircuitDrawing::ArcPoints(const TOperation& Op, double First) {
    auto split = [&](double segment) {
        InterpolateArcPoints(Vec(Op.LastX, Op.LastY, Op.LastZ), Vec(Op.Xpos, Op.Ypos, Op.ZPos),
                             Vec(Op.LastX + Op.IPos, Op.LastY + Op.JPos, Op.LastZ),
                             mode_ == 2 ? ClockwiseAxis : CounterClockwiseAxis, segment, &arc_);
    };
    split(First);
    if (arc_.Count() - 1 <= MaxFileArcSegments) return;
    split(PathLength(arc_) / MaxFileArcSegments);
}

bool TGerberReader::DrawCircuit(TMultiPolygon& aMultiPoly, const EOnAddDrill& onAddDrill,
                                const EOnProgress& OnProgress, double Offset, const TDrawControl& Control) {
    return TCircuitDrawing(*this, aMultiPoly, Offset, onAddDrill, OnProgress, Control).Run();
}

// ---------------------------------------------------------------------------------------------
// The drill file

namespace {

// The usual digit format of a drill file's units.
TNumberFormat UsualDrillFormat(TUnits Units) {
    return Units == TUnits::Inch ? TNumberFormat{2, 4} : TNumberFormat{3, 3};
}

// "2:4" (or "2.4") at Pos: the digits before and after the point.
bool DigitPair(const std::string& U, size_t Pos, TNumberFormat& Format) {
    if (Pos + 2 >= U.size() || !IsDigit(U[Pos]) || (U[Pos + 1] != ':' && U[Pos + 1] != '.') || !IsDigit(U[Pos + 2]))
        return false;
    Format = TNumberFormat{U[Pos] - '0', U[Pos + 2] - '0'};
    return Format.IntegerDigits + Format.DecimalDigits > 0;
}

// The G codes of a drill line, in order; false when one is not a number.
bool DrillGCodes(const std::string& U, std::vector<int>& Codes) {
    for (size_t g = U.find('G'); g != std::string::npos; g = U.find('G', g + 1)) {
        int n = 0;
        if (!ParseCodeNumber(LetterWord(U, g), n)) return false;
        Codes.push_back(n);
    }
    return true;
}

bool Has(const std::vector<int>& Codes, int Code) { return std::find(Codes.begin(), Codes.end(), Code) != Codes.end(); }

// A D word with a number (D01 to D03, an aperture's D10): Gerber, never a drill file.
bool HasDCode(const std::string& U) {
    for (size_t d = U.find('D'); d != std::string::npos; d = U.find('D', d + 1))
        if (d + 1 < U.size() && IsDigit(U[d + 1])) return true;
    return false;
}

const char* const NotDrillFilePrefix = "not a drill file: ";

} // namespace

bool TGerberReader::ReadDrillFile(const std::string& FileName) {
    std::vector<std::string> lines;
    if (!LoadBoardFile(FileName, lines)) return false;
    DrillStrings = std::move(lines);
    if (ParseDrillStrings(DrillStrings)) return true;
    return FileFailed(TReadFailure::NotUnderstood, FileName,
                      LastErrorMessage.empty() ? NotDrillText : LastErrorMessage);
}

bool TGerberReader::ParseDrillStrings(const std::vector<std::string>& Lines, const TDrillNumbers* Numbers) {
    DrillList.clear();
    LastErrorMessage.clear();
    LastErrorDetails.clear();
    LastDrillX = LastDrillY = 0;
    LastDrillTool = 1;
    LastDrillDiam = 0.8;
    drillDigits_.clear();
    // The Gerber file's number state unless the drill file says otherwise.
    drill_ = TDrillState{};
    drill_.numbers = Numbers ? *Numbers : TDrillNumbers{NumberFormats[AxisX], Zeros};
    drill_.units = FUnits;
    struct TAfter {
        TGerberReader& r;
        ~TAfter() {
            r.DrillFormatStated = r.drill_.formatStated;
            r.DrillZerosStated = r.drill_.zerosStated;
            r.DrillUnits = r.drill_.units;
        }
    } after{*this};
    for (LineNo = 0; LineNo < static_cast<int>(Lines.size()); ++LineNo) {
        const std::string& line = Lines[static_cast<size_t>(LineNo)];
        if (const std::string why = ParseDrillLine(line); !why.empty()) {
            // A failed read leaves no holes behind.
            DrillList.clear();
            if (drill_.gerberLine)
                NotifyError(NotDrillFilePrefix + std::string("line ") + IntToText(LineNo + 1) +
                                " is a Gerber statement: " + Trim(line),
                            "Choose the board's drill file (Excellon), not one of its Gerber layers");
            else
                NotifyError(why + " in drill file line " + IntToText(LineNo + 1) + ": " + Trim(line),
                            "Coordinates must be whole numbers in the file's format or decimal numbers");
            return false;
        }
    }
    // Coordinates without any tool: whatever the file is, nothing says what to drill them with.
    if (!DrillList.empty() && !drill_.toolSelected) {
        DrillList.clear();
        NotifyError(NotDrillFilePrefix + std::string("it selects no drill tool (T1, T2, ...) for its holes"),
                    "Choose the board's drill file (Excellon)");
        return false;
    }
    return !DrillList.empty();
}

void TGerberReader::ReadDrillComment(const std::string& Comment) {
    // ";FORMAT={2:4/ ..." and ";FILE_FORMAT=2:4" state the digits.
    TNumberFormat format;
    for (const char* key : {";FORMAT={", ";FILE_FORMAT="})
        if (const size_t f = Comment.find(key);
            f != std::string::npos && DigitPair(Comment, f + std::strlen(key), format)) {
            drill_.formatStated = true;
            drill_.numbers.Format = format;
        }
    const bool nonPlated = Contains(Comment, "NON_PLATED") || Contains(Comment, "NON-PLATED") ||
                           Contains(Comment, "NONPLATED");
    // The whole file: a file function, or the layer name of a non-plated drill file.
    if (Contains(Comment, "TF.FILEFUNCTION,NONPLATED") || (StartsWith(Comment, ";LAYER:") && Contains(Comment, "NPTH"))) {
        drill_.fileNonPlated = true;
        return;
    }
    // The tools from a number on: "; NON-PLATED HOLES START AT T1".
    if (const size_t at = Comment.find("HOLES START AT T"); at != std::string::npos) {
        int n = 0;
        if (ParseCodeNumber(LetterWord(Comment, at + std::strlen("HOLES START AT ")), n))
            drill_.platingFrom[n] = nonPlated;
        return;
    }
    // One tool: ";T05 Holesize 5. = 1.19 Tolerance = ... NON_PLATED MM Quantity = 2".
    const std::string body = Trim(Comment.substr(1));
    if (body.size() > 1 && body[0] == 'T' && IsDigit(body[1]) && Contains(body, " HOLESIZE")) {
        int n = 0;
        if (ParseCodeNumber(LetterWord(body, 0), n)) SetDrillToolPlating(n, nonPlated, true);
        return;
    }
    // The tools defined after it.
    if (Contains(Comment, "TYPE=NON_PLATED") || Contains(Comment, "TA.APERFUNCTION,NONPLATED")) {
        drill_.platingMarked = true;
        drill_.nonPlated = true;
    } else if (Contains(Comment, "TYPE=PLATED") || Contains(Comment, "TA.APERFUNCTION,PLATED")) {
        drill_.platingMarked = true;
        drill_.nonPlated = false;
    }
}

void TGerberReader::SetDrillToolPlating(int Tool, bool NonPlated, bool Replace) {
    const auto [at, added] = drill_.toolPlating.emplace(Tool, NonPlated);
    if (!added && Replace) at->second = NonPlated;
}

bool TGerberReader::DrillToolNonPlated(int Tool) const {
    if (drill_.fileNonPlated) return true;
    if (const auto at = drill_.toolPlating.find(Tool); at != drill_.toolPlating.end()) return at->second;
    // The range with the highest start at or below the tool.
    const auto after = drill_.platingFrom.upper_bound(Tool);
    return after != drill_.platingFrom.begin() && std::prev(after)->second;
}

const double* TGerberReader::StatedDrillDiameter(int Tool) const {
    const auto at = drill_.toolDiameters.find(Tool);
    return at == drill_.toolDiameters.end() ? nullptr : &at->second;
}

namespace {

// The number that starts at Pos: digits, point and sign, an exponent ("1E30"), or NAN, INF and
// INFINITY; empty when none starts there.
std::string NumberAt(const std::string& U, size_t Pos) {
    for (const char* word : {"INFINITY", "INF", "NAN"})
        if (U.compare(Pos, std::strlen(word), word) == 0) return word;
    size_t end = Pos;
    const auto numberChar = [&](size_t k) { return k < U.size() && (IsDigit(U[k]) || U[k] == '.' || U[k] == '-' || U[k] == '+'); };
    while (numberChar(end)) ++end;
    if (end > Pos && end < U.size() && U[end] == 'E') {
        size_t exponent = end + 1;
        if (exponent < U.size() && (U[exponent] == '-' || U[exponent] == '+')) ++exponent;
        if (exponent < U.size() && IsDigit(U[exponent])) {
            while (exponent < U.size() && IsDigit(U[exponent])) ++exponent;
            end = exponent;
        }
    }
    return U.substr(Pos, end - Pos);
}

} // namespace

std::string TGerberReader::DefineDrillTool(int Tool, const std::string& U, size_t DiameterAt) {
    // The diameter in the file's units. One that is no size a drill has would drill with a made-up
    // tool or none: the read fails.
    double d = 0;
    const std::string text = NumberAt(U, DiameterAt + 1);
    const bool number = TryTextToFloat(text, d);
    if (drill_.units == TUnits::Inch) d *= MMPerInch;
    if (!number || !(d > 0 && d <= MaxStatedDrillDiameter))
        return "a tool diameter must be a number above 0 and at most " +
               IntToText(static_cast<long long>(MaxStatedDrillDiameter)) + " mm";
    drill_.toolDiameters[Tool] = d;
    // The plating mark in force when the tool is first defined (a later definition, such as the
    // one PADS repeats at the tool's holes, is no new mark).
    if (drill_.platingMarked) SetDrillToolPlating(Tool, drill_.nonPlated, false);
    return {};
}

std::string TGerberReader::ParseDrillLine(const std::string& Line) {
    std::string U = Upper(Line);
    // A comment runs from ';' to the end of the line.
    if (const size_t semi = U.find(';'); semi != std::string::npos) {
        ReadDrillComment(U.substr(semi));
        U.erase(semi);
    }
    U = Trim(U);
    if (U.empty()) return {};
    // A Gerber file picked as the drill file: block ends, parameter statements, D codes.
    if (U.find('*') != std::string::npos || (U.size() > 1 && U[0] == '%') || HasDCode(U)) {
        drill_.gerberLine = true;
        return "a Gerber statement";
    }

    // Units and zero mode: "METRIC", "INCH", "M71" or "M72", then optionally ",LZ" or ",TZ" and a
    // digit format such as "000.000". LZ keeps leading zeros, so the trailing ones are omitted.
    if (StartsWith(U, "METRIC") || StartsWith(U, "INCH") || StartsWith(U, "M71") || StartsWith(U, "M72")) {
        drill_.units = StartsWith(U, "INCH") || StartsWith(U, "M72") ? TUnits::Inch : TUnits::Metric;
        if (Contains(U, ",LZ") || Contains(U, ",TZ")) {
            drill_.zerosStated = true;
            drill_.numbers.Zeros = Contains(U, ",LZ") ? TZeros::ZTrailing : TZeros::zLeading;
        }
        const size_t point = U.find('.');
        if (point != std::string::npos) {
            const size_t start = U.find_last_not_of('0', point - 1);
            const size_t end = U.find_first_not_of('0', point + 1);
            const int integerDigits = static_cast<int>(point - (start == std::string::npos ? 0 : start + 1));
            const int decimalDigits = static_cast<int>((end == std::string::npos ? U.size() : end) - point - 1);
            if (integerDigits > 0 && decimalDigits > 0) {
                drill_.formatStated = true;
                drill_.numbers.Format = TNumberFormat{integerDigits, decimalDigits};
            }
        }
        return {};
    }
    if (StartsWith(U, "ICI") && Contains(U, "ON")) return "incremental coordinates (ICI,ON) are not supported";
    if (StartsWith(U, "M48")) {
        drill_.inHeader = true;
        return {};
    }
    if (drill_.inHeader) {
        if (U == "%" || StartsWith(U, "M95")) {
            drill_.inHeader = false;
            return {};
        }
        // Only tool definitions count in the header.
        if (!(U.size() > 1 && U[0] == 'T' && IsDigit(U[1]))) return {};
    }
    // "R02X-001000": the last hole again twice, a step apart each time. Read as one hole at the
    // step, it would drill the wrong places.
    if (U.size() > 1 && U[0] == 'R' && IsDigit(U[1])) return "repeated holes (R codes) are not supported";

    if (const size_t t = U.find('T'); t != std::string::npos) {
        const std::string word = LetterWord(U, t);
        int n = 0;
        if (!ParseCodeNumber(word, n)) return "Invalid number";
        if (const size_t c = U.find('C', t); c != std::string::npos)
            if (std::string why = DefineDrillTool(n, U, c); !why.empty()) return why;
        LastDrillTool = n;
        const double* stated = StatedDrillDiameter(n);
        LastDrillDiam = stated ? *stated : n / 1000.0 + 0.8;
        drill_.toolSelected = drill_.toolSelected || std::any_of(word.begin(), word.end(), IsDigit);
    }
    std::vector<int> codes;
    if (!DrillGCodes(U, codes)) return "Invalid number";
    if (Has(codes, 91)) return "incremental coordinates (G91) are not supported";
    const size_t x = U.find('X'), y = U.find('Y');
    if (x == std::string::npos && y == std::string::npos) return {};
    if (Has(codes, 93)) {
        // A zero set: only one that leaves the holes where they are is read.
        double zx = 0, zy = 0;
        if (!ReadDrillPosition(U, zx, zy)) return "Invalid number";
        return zx == 0 && zy == 0 ? std::string() : "a zero set that moves the holes (G93) is not supported";
    }
    const bool slot = Has(codes, 85);
    // Drilled: plain positions, the drill cycle and the points of a route; any other G code
    // makes the line something else than a hole.
    for (int code : codes)
        if (!(slot || code == 0 || code == 1 || code == 2 || code == 3 || code == 81)) return {};
    if (!slot) {
        if (!ReadDrillPosition(U, LastDrillX, LastDrillY)) return "Invalid number";
        AddDrillHole();
        return {};
    }
    // "X..Y..G85X..Y..": both ends; the end keeps what it does not give from the start. The code
    // may be written with zeros (G085).
    size_t g85 = U.find('G'), codeEnd = 0;
    for (int n = 0; g85 != std::string::npos; g85 = U.find('G', g85 + 1)) {
        const std::string word = LetterWord(U, g85);
        if (ParseCodeNumber(word, n) && n == 85) {
            codeEnd = g85 + word.size();
            break;
        }
    }
    const std::string start = U.substr(0, g85);
    // Without its own start the slot would begin wherever the last hole was.
    if (start.find_first_of("XY") == std::string::npos) return "a slot (G85) must give its start before G85";
    if (!ReadDrillPosition(start, LastDrillX, LastDrillY)) return "Invalid number";
    const double startX = LastDrillX, startY = LastDrillY;
    AddDrillHole();
    if (!ReadDrillPosition(U.substr(codeEnd), LastDrillX, LastDrillY)) return "Invalid number";
    if (std::hypot(LastDrillX - startX, LastDrillY - startY) >= SlotAsHole) AddDrillHole();
    return {};
}

bool TGerberReader::ReadDrillPosition(const std::string& U, double& X, double& Y) {
    double* last[2] = {&X, &Y};
    for (int axis : {AxisX, AxisY}) {
        const size_t at = U.find("XY"[axis]);
        if (at == std::string::npos) continue;
        const std::string word = LetterWord(U, at);
        if (!ParseCoordinate(word, drill_.numbers.Format, drill_.numbers.Zeros, drill_.units, true, *last[axis]))
            return false;
        // How whole numbers are written tells which formats they can be in.
        std::string digits;
        for (char c : word)
            if (IsDigit(c)) digits += c;
        if (word.find('.') != std::string::npos || digits.find_first_not_of('0') == std::string::npos) continue;
        if (drillDigits_.size() <= digits.size()) drillDigits_.resize(digits.size() + 1);
        drillDigits_[digits.size()].seen = true;
        drillDigits_[digits.size()].leadingZero |= digits.front() == '0';
        drillDigits_[digits.size()].trailingZero |= digits.back() == '0';
    }
    return true;
}

void TGerberReader::AddDrillHole() {
    DrillList.push_back(TDrillPos{LastDrillTool, LastDrillX, LastDrillY, LastDrillDiam, DrillToolNonPlated(LastDrillTool),
                                  StatedDrillDiameter(LastDrillTool) != nullptr});
}

std::vector<TDrillNumbers> TGerberReader::DrillReadings() const {
    std::vector<TDrillNumbers> all;
    for (const TNumberFormat& format : {UsualDrillFormat(DrillUnits), NumberFormats[AxisX]})
        for (TZeros zeros : {TZeros::zLeading, TZeros::ZTrailing}) {
            if (DrillZerosStated && zeros != drill_.numbers.Zeros) continue;
            const bool known = std::any_of(all.begin(), all.end(), [&](const TDrillNumbers& n) {
                return n.Format.IntegerDigits == format.IntegerDigits && n.Format.DecimalDigits == format.DecimalDigits &&
                       n.Zeros == zeros;
            });
            if (!known) all.push_back(TDrillNumbers{format, zeros});
        }
    const auto allowed = [this](const TDrillNumbers& n) {
        const size_t width = static_cast<size_t>(n.Format.IntegerDigits + n.Format.DecimalDigits);
        for (size_t length = 1; length < drillDigits_.size(); ++length) {
            const TDigitShapes& shape = drillDigits_[length];
            if (!shape.seen) continue;
            // A number longer than the format, or a shorter one that keeps a zero the mode omits.
            if (length > width) return false;
            if (length < width && (n.Zeros == TZeros::zLeading ? shape.leadingZero : shape.trailingZero)) return false;
        }
        return true;
    };
    std::vector<TDrillNumbers> possible;
    std::copy_if(all.begin(), all.end(), std::back_inserter(possible), allowed);
    return possible.empty() ? all : possible;
}

bool TGerberReader::DrillWholeNumbersSeen() const {
    return std::any_of(drillDigits_.begin(), drillDigits_.end(), [](const TDigitShapes& s) { return s.seen; });
}

std::string TGerberReader::DescribeDrillReading(const TDrillNumbers& Reading) const {
    return std::string(DrillUnits == TUnits::Inch ? "inch " : "metric ") + IntToText(Reading.Format.IntegerDigits) +
           "." + IntToText(Reading.Format.DecimalDigits) +
           (Reading.Zeros == TZeros::zLeading ? " without leading zeros" : " without trailing zeros");
}
