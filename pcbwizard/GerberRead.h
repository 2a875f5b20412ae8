#pragma once
// Reads a board design: a Gerber RS-274X file into apertures and operations (one per data
// statement), draws them into the outline of the copper grown by half a tool diameter, and reads
// the board's NC drill file into drill positions. Lengths leave the reader in millimetres.
//
// Subset: %FS, %MO, %AD with the templates C, R, O and P, %LPC/%LPD, G04 comments and data
// statements with D, G, X, Y, Z, I, J and M words (G70/G71 choose the units as %MO does). What is
// outside it but would change the copper is never drawn silently: the pads of aperture macros that
// are used, apertures used but never defined, statements that move or repeat copper (step and
// repeat with copies, rotation, offset, justify, scale, mirror, negative image, swapped axes,
// knockout, aperture blocks, G91 incremental coordinates), parameter statements not known to
// leave the copper alone, and a drawing that stopped part-way are listed in CopperFaults(); the
// forms of the moving statements that change nothing, and the statements that only name or
// describe (%LN, %IN, %TF, %TA, %TO, %TD), are accepted.
//
// Failures are results: the read or drawing returns false and LastErrorMessage says why. The
// reader shows nothing to the operator.

#include "core/Utilities.h"
#include "core/VectorsNet.h"
#include "pcbwizard/MultiPolygon.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

enum class TZeros { zLeading, ZTrailing, zDecimal };
enum class TApType { apCircle, apRectangle, apObround, apPolygon };

struct TExtents {
    double XMax = 1, XMin = -1, YMax = 1, YMin = -1;
};

struct TNumberFormat {
    int IntegerDigits = 2;
    int DecimalDigits = 3;
};

// The modal state after one statement.
class TOperation {
public:
    int ActiveApertureID = 0;
    int ActiveGCode = 0;
    int ActiveDCode = -1; // 1 draw, 2 move, 3 flash, -1 none in force
    int ActiveMCode = 0;
    double Xpos = 0, Ypos = 0, ZPos = 0;
    double IPos = 0, JPos = 0;
    double LastX = 0, LastY = 0, LastZ = 0;
    bool LevelClear = false;
    bool MultiQuadrant = true;
    bool MultiQuadrantCalced = false;
    // The statement had none of D, X, Y, Z, I, J: it sets modes only and never draws, although
    // the D code in force persists for the statements after it.
    bool NoMotion = false;

    void CopyFrom(const TOperation& Source);
};

class TApertureData {
public:
    int ID = 0;
    TApType ApType = TApType::apCircle;
    std::vector<double> Dimensions;
    std::unique_ptr<TMultiPolygon> MultiPoly;
    double ToolDiameter = 0;
    double RESOLUTION = 0.15;
    double DrillDiam = 0;
    // Names an aperture macro (or a shape outside the templates): never drawn.
    bool Unsupported = false;
    // What the last UpdateShape said.
    bool HasShape = true;

    // Rebuilds MultiPoly and DrillDiam for ToolDiameter. False when the definition gives no shape
    // (a macro, no sizes, an obround with one size, a polygon of fewer than three corners): the
    // outline stays empty. A shape shrunk to nothing by a negative ToolDiameter is no such fault.
    bool UpdateShape();

private:
    bool BuildShape();
};

// Progress and stop of a long drawing. Progress receives the statements done and their number;
// Stop is asked between statements and along long arcs, and when it answers true the drawing
// ends early: DrawCircuit returns false and DrawStopped is set.
struct TDrawControl {
    std::function<void(int Done, int Total)> Progress;
    std::function<bool()> Stop;
};

struct TDrillPos {
    int Tool = 0;
    double XPos = 0, YPos = 0;
    // The diameter the file states for the tool (mm), or, when it states none, a key that keeps
    // the tool apart from the others: tool n / 1000 + 0.8 mm.
    double Diam = 0;
    // The drill file marks the hole's tool as non-plated (";TYPE=NON_PLATED", a NonPlated
    // attribute, a non-plated file function): it need not lie on copper.
    bool NonPlated = false;
    // Diam is the diameter the file states, not the key.
    bool DiamStated = false;
};

// How a drill file's whole-number coordinates are read: digits before and after the point, and
// which zeros are left out.
struct TDrillNumbers {
    TNumberFormat Format;
    TZeros Zeros = TZeros::zLeading;
};

// A pad flashed by a drawing, as the area about its centre that a drill hole on it lies in, and
// the hole its aperture leaves in the copper (none: half sizes 0), where the pad's drill lies.
struct TPadArea {
    double X = 0, Y = 0;
    double HalfWidth = 0, HalfHeight = 0;
    bool Round = false; // a circle of radius HalfWidth, else a box
    double HoleHalfWidth = 0, HoleHalfHeight = 0;
    bool HoleRound = false;
};

class TCircuitDrawing;

// Why a file could not be taken: it could not be read at all (missing, not a regular file, too
// large, out of memory), or it was read but is not a board (or drill file) of the subset.
enum class TReadFailure { None, Unreadable, NotUnderstood };

class TGerberReader {
public:
    using EOnAddDrill = std::function<void(double X, double Y, double Diam)>;
    using EOnProgress = std::function<void(int progress)>;

    TGerberReader();

    // What a new file read by this reader would inherit from the files read before: number
    // formats, zero and absolute modes, units, comments and the node budget.
    void CarryOverFrom(const TGerberReader& Previous);

    // A Gerber file: false when the file cannot be read (nothing changes), when a statement fails,
    // or when the file defines no aperture; ReadFailure and LastErrorMessage ("<file>: <why>") say
    // which.
    bool ReadFile(const std::string& FileName);
    // Cuts lines into statements; a %...% block may span lines and hold several statements.
    void SplitStatements(const std::vector<std::string>& Lines, std::vector<std::string>& Statements,
                         std::vector<int>& StatementLines) const;
    // Parses statements after clearing the apertures and operations; stops at the first failing one.
    bool ParseStrings(const std::vector<std::string>& StringList);
    TApertureData* GetAperture(int ApNumber);
    // Extents of an outline; the start values stay when it is empty.
    void GetExtents(const TMultiPolygon& TheExtrusion);
    void AddDrill(double, double, double) {}
    void ClearDrills() {}

    // Outline drawing.
    void CreateApertureShapes(double ToolDiameter);
    void CreateMoveOutline(TMultiPolygon& OutPoly, const TMultiPolygon& InPoly, TAffineVector StartP,
                           TAffineVector EndP);
    void AddToPoly(TMultiPolygon& OutPoly, const TMultiPolygon& InPoly, const TAffineVector& Offset, bool CutOut) const;
    // Draws every operation into aMultiPoly (emptied first) with apertures grown by Offset / 2.
    // False when the drawing ended part-way: the outline failed on the way or the drawing grew
    // beyond MaxDrawNodes (DrawError says which), or Control stopped it (DrawStopped). What was
    // drawn until then stays in aMultiPoly; after a stop as the pieces drawn, not joined. A
    // finished drawing holds no loop within PathResolution; FlashedPads lists its dark flashes.
    bool DrawCircuit(TMultiPolygon& aMultiPoly, const EOnAddDrill& onAddDrill, const EOnProgress& OnProgress,
                     double Offset, const TDrawControl& Control = {});
    // Nodes one drawing may hold before its union; a file that needs more is refused rather than
    // left to exhaust the memory. Smaller in tests.
    static constexpr size_t DefaultMaxDrawNodes = 20'000'000;
    size_t MaxDrawNodes = DefaultMaxDrawNodes;
    // The resolution of a cutter path (mm): the chords of its arcs stray at most this far from
    // them. A drawing's loops that fit within it in x and in y are dropped: they are slivers the
    // union leaves where features meet within the chords' error, and the cutter would only plunge
    // on one spot there.
    static constexpr double PathResolution = 0.002;

    // The drill file: false when the file cannot be read, a line cannot be read, no hole was
    // read, or it is no drill file (it holds Gerber statements, or selects no tool);
    // ReadFailure and LastErrorMessage say which, as for ReadFile.
    // A tool definition ("T1C0.8", in the header or repeated later) states the tool's diameter
    // in the file's units; the holes of a tool without one get the key of TDrillPos::Diam.
    // Holes are the coordinates of plain lines, of drill cycles (G81) and of routes (G00 to G03:
    // the route's start and every point it runs to); a slot (G85) is drilled at both ends, once
    // when they lie within SlotAsHole. A line with any other G code is no hole (G90, G05, the
    // zero set G93X0Y0); incremental coordinates (G91, ICI,ON), a zero set that moves the holes
    // and a slot without its start fail the read, naming the line.
    bool ReadDrillFile(const std::string& FileName);
    // Lines of a drill file. Numbers: the digit format and zero mode taken where the file states
    // none (the Gerber file's by default); what the file states holds.
    bool ParseDrillStrings(const std::vector<std::string>& Lines, const TDrillNumbers* Numbers = nullptr);
    // A slot shorter than this (mm) is one hole.
    static constexpr double SlotAsHole = 0.01;
    // A stated tool diameter above this (mm) is no size a drill has: the read fails, as it does
    // for a diameter that is no number, not finite, zero or negative.
    static constexpr double MaxStatedDrillDiameter = 1000;
    // The last drill file stated its digit format (in its header or a ";FORMAT={i:d" or
    // ";FILE_FORMAT=i:d" comment), its zero mode (LZ, TZ).
    bool DrillFormatStated = false;
    bool DrillZerosStated = false;
    // Units of the last drill file as read (the Gerber file's unless the file said).
    TUnits DrillUnits = TUnits::Metric;
    // The ways the last drill file's whole-number coordinates may be meant when it states no digit
    // format: the usual format of its units (inch 2.4, metric 3.3) and the Gerber file's, each
    // with the zero mode it states or with either, less those its numbers rule out (a number
    // longer than the format, or a shorter one that keeps a zero the mode leaves out). In that
    // order, without repeats; every candidate when the numbers rule out all.
    std::vector<TDrillNumbers> DrillReadings() const;
    // The last drill file had a whole-number coordinate other than zero: only such numbers depend
    // on the digit format.
    bool DrillWholeNumbersSeen() const;
    // For the operator: "inch 2.4 without leading zeros".
    std::string DescribeDrillReading(const TDrillNumbers& Reading) const;

    // The dark pads that the last drawing flashed, in drawing order.
    std::vector<TPadArea> FlashedPads;
    // The dark flashes of apertures the last drawing could not draw (macros): their centres only.
    std::vector<TPadArea> UndrawnFlashes;

    // Why the copper of the last file, as the last drawing drew it, is not the copper the file
    // describes, one text per cause for the operator; empty when nothing is missing or misplaced.
    std::vector<std::string> CopperFaults() const;

    // The last file had an M02 statement (a file without one may have been cut short).
    bool EndOfFileSeen = false;
    // Apertures that the last drawing would have flashed or drawn but could not (macros, bad
    // obrounds, apertures never defined); apertures defined but never used are not listed.
    std::vector<int> UndrawnApertures;
    // Statements of the last file that would move or repeat copper, as named for the operator
    // ("step and repeat (%SRX2Y2I5J5*%)"); the first few different ones.
    std::vector<std::string> UnsupportedStatements;
    // More such statements than UnsupportedStatements lists.
    bool MoreUnsupportedStatements = false;
    // The last drawing was stopped through its TDrawControl.
    bool DrawStopped = false;
    // Why the last drawing ended part-way for another reason than a stop; empty when it did not.
    std::string DrawError;

    TUnits Units() const { return FUnits; }
    void SetUnits(TUnits Value) { FUnits = Value; }

    // Why the last read failed, and the error of its last failing statement or file:
    // "<file>: <why>" after ReadFile and ReadDrillFile, the statement's error after ParseStrings;
    // details where there are any (the form a statement should have). Empty after a good read.
    TReadFailure ReadFailure = TReadFailure::None;
    std::string LastErrorMessage, LastErrorDetails;

    std::vector<std::string> FileStrings, DrillStrings, GerberStrings, Comments;
    std::vector<int> GerberLines; // the file line (1-based) of each statement
    int LineNo = 0;
    TApertureData* AnAperture = nullptr;
    TZeros Zeros = TZeros::zLeading;
    bool AbsoluteMode = false;
    std::string SequenceNumber, GCode;
    std::array<TNumberFormat, 3> NumberFormats{};
    std::vector<std::unique_ptr<TApertureData>> Apertures;
    TOperation* CurrentOperation = nullptr;
    std::vector<std::unique_ptr<TOperation>> OperationList;
    std::vector<TDrillPos> DrillList;
    int LastDrillTool = 1;
    double LastDrillDiam = 0.8, LastDrillX = 0, LastDrillY = 0;
    TExtents Extents;
    bool ExtentsOK = false;

private:
    friend class TCircuitDrawing;
    bool ParseStatement(const std::string& S);
    bool ParseFormatStatement(const std::string& U);
    bool ParseApertureDefinition(const std::string& U);
    bool ParseOperation(TOperation& Op, const std::string& U);
    void AddOperation(std::unique_ptr<TOperation> Op);
    void ClearGerberData();
    // Why the drill line cannot be taken; empty when it can.
    std::string ParseDrillLine(const std::string& Line);
    void ReadDrillComment(const std::string& Comment);
    // Reads the X and Y words of U into X and Y (a missing word keeps its value); false for a bad
    // number.
    bool ReadDrillPosition(const std::string& U, double& X, double& Y);
    void AddDrillHole();
    void NotifyError(const std::string& Message, const std::string& Details);
    void ConversionError(const std::string& Text);
    // Notes a statement that would move or repeat copper.
    void NoteUnsupportedStatement(const std::string& Name);
    // The lines of a board file through the bounded reader; false with the failure noted.
    bool LoadBoardFile(const std::string& FileName, std::vector<std::string>& Lines);
    // A read of FileName failed: the kind, and the cause as "<file>: <why>".
    bool FileFailed(TReadFailure Failure, const std::string& FileName, const std::string& Why);

    TUnits FUnits = TUnits::Metric;
    const std::vector<int>* statementLines_ = nullptr;
    // Drill-file state: the number state, taken from the Gerber file (or the numbers asked for)
    // unless the drill file says otherwise, and the plating of its tools.
    struct TDrillState {
        TDrillNumbers numbers;
        TUnits units = TUnits::Metric;
        bool inHeader = false;
        bool formatStated = false, zerosStated = false;
        // Tools defined from here on are non-plated (when a mark was given); every tool is, in
        // a non-plated file.
        bool platingMarked = false, nonPlated = false, fileNonPlated = false;
        // Plating by tool, as the first definition of the tool or a comment about it gave it.
        std::unordered_map<int, bool> toolPlating;
        // Plating of the tools from a number on (";NON-PLATED HOLES START AT T1"); the last
        // comment for a number holds.
        std::map<int, bool> platingFrom;
        // Diameters the file states (mm), by tool.
        std::unordered_map<int, double> toolDiameters;
        bool toolSelected = false;
        bool gerberLine = false;
    } drill_;
    // Plating and diameter of a tool as the file gave them so far.
    bool DrillToolNonPlated(int Tool) const;
    const double* StatedDrillDiameter(int Tool) const;
    // A tool definition; the diameter is the number after the 'C' at DiameterAt in U. Why the
    // diameter cannot be taken; empty when it can.
    std::string DefineDrillTool(int Tool, const std::string& U, size_t DiameterAt);
    // Replace: a comment about the tool; otherwise only a tool without a plating yet takes it.
    void SetDrillToolPlating(int Tool, bool NonPlated, bool Replace);
    // Of the last drill file's whole-number coordinates, by digit count: whether one with that
    // count starts with a zero, and whether one ends with a zero (numbers of zeros only left out).
    struct TDigitShapes {
        bool seen = false, leadingZero = false, trailingZero = false;
    };
    std::vector<TDigitShapes> drillDigits_;
};
