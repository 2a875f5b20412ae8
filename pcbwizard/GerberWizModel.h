#pragma once
// The wizard's model without widgets: the board as read, the copper and cutter-path outlines with
// the extra isolation passes, the drill groups with their tools and ghost holes, the board side
// with its mirror lines, and the orders in which contours and holes are machined. The wizard
// window binds its controls to TGWizSettings and calls the operations here; the NC program writer
// (NCProgramWriter.h) reads the result.
//
// For the window, beside the operations of the pages:
// - The model shows nothing: a failure is the false result of its operation, with ErrorText (and
//   LoadFailure for a file) saying why; the window and gerber2nc show it their own way.
// - A Gerber file that fails to load (or whose drawing is cancelled) changes nothing: the board,
//   its copper, drill groups, paths and file name stay those of the last good file.
// - GerberWarnings lists what the operator must know about the last loaded file (used aperture
//   macros whose pads are not drawn, statements that would move or repeat copper, a drawing that
//   stopped part-way, a file that ends without M02). Each of them makes CopperIncomplete() true:
//   no program is written for such a board (IncompleteBoardText() says why). The texts are the
//   operator's.
// - Long drawings (LoadGerberFile, AutoDrill, CalculateToolPaths) take a TDrawControl: progress
//   per statement and a Stop() the window can answer true to (a Cancel button); a stopped
//   calculation reports CancelledText and leaves the path out of date.
// - ToolPathOutOfDate() is the test the writer makes: the path was never calculated for the
//   current cutter, or extra passes were switched on or changed since.

#include "core/VectorsNet.h"
#include "pcbwizard/GerberRead.h"
#include "pcbwizard/MultiPolygon.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// Texts the operator sees.
inline constexpr const char* CalculatingText = "Calculating ... Please Wait";
inline constexpr const char* IsolationWarningText = "WARNING - Possible isolation problem - cutter too big. ";
inline constexpr const char* IsolationWarningHint =
    "This warning is caused by very small pad cutouts or text - inspect the cutter path closely.";
inline constexpr const char* GerberOpenFailedText =
    "Open failed - Either not an RS-274X Gerber file\ror aperture data table is missing";
inline constexpr const char* DrillOpenFailedText = "Open failed - Not a valid drill file";
inline constexpr const char* DrillMismatchText = "Error - The drill file does not match the Gerber file";
inline constexpr const char* DrillToolLabelText = "Tool.";
inline constexpr const char* DrillsMaterial = "Drills";
inline constexpr const char* DrillsDisabledMaterial = "DrillsDisabled";
inline constexpr const char* CancelledText = "The calculation was cancelled";
inline constexpr const char* NoBoardText = "No board has been read, so no program can be made";

inline constexpr int MaxToolNumber = 16;
inline constexpr int MaxIsolationPasses = 15;
// A drill-file coordinate beyond this (mm) either way cannot belong to the board.
inline constexpr double MaxDrillCoordinate = 1000;
// How far (mm) the board may reach past its copper on any side: the margin of the board fitted to
// the copper.
inline constexpr double BoardMargin = 5;
// The smallest board width, height and thickness (mm) the wizard takes.
inline constexpr double MinBoardSize = 0.001;

// Why the last Gerber or drill file was not taken: it could not be read (missing, not a regular
// file, too large, out of memory), it was read but is not a file of its kind, the drill file does
// not fit the board, or the operator stopped the drawing.
enum class TLoadFailure { None, Unreadable, NotUnderstood, Mismatch, Cancelled };

// A length as it stands in the program: 3 decimals after rounding to 7 significant digits, and
// always '.' as the decimal point.
std::string NCDim(double Value);
// The same, appended to Text.
void AppendNCDim(std::string& Text, double Value);

// What the wizard's pages set. Defaults are those of a freshly opened wizard.
struct TGWizSettings {
    // Cutter page.
    int CutterTool = 1;
    double CutDepth = 0.3;
    double CutterDiameter = 0.25;
    // The retract height as it is written into the program: "3" until the height is set.
    std::string RetractString = "3";
    bool ExtraPasses = false;
    int PassCount = 1;    // 1 to 15
    int PassPercent = 80; // of the cutter diameter, 10 to 90
    // Drills page.
    double DrillDepth = 2;
    bool PilotOnly = true;
    int PilotTool = 2;
    // Board.
    double BilletX = 100, BilletY = 100, BilletZ = 1.6;
    // Side page: the solder side is turned about Y ("Horizontally in the X axis") unless
    // TurnVertically.
    bool SolderSide = false;
    bool TurnVertically = false;
    // Output page.
    bool OutputCutterPath = true;
    bool SpotDrill = true;
    bool OutputDrilling = false;
    bool CutCCW = false;
    // Fixed spindle speed: every spindle start is "M03 S23000" and there are no speed fields.
    bool Vantorelle = false;
    int MaxSpeed = 25000;
    int MaxFeed = 5000;

    // "Retract Safe Height" typed by the user: only a height above 0 is taken.
    void SetRetractFromUser(double Height);
    // The host's stored height: below 0.5 it becomes 3. Returns the height taken.
    double SetRetractFromHost(double Height);
};

struct TDrillHole {
    TAffineVector Position; // board co-ordinates, mm
    bool Ghost = false;     // shown, spot drilled, but not drilled
};

// One group per diameter: the holes of two tools that the drill file gives the same diameter are
// drilled together, with one drill and one tool change. A tool whose diameter the file does not
// state keeps a group of its own under its key (TDrillPos::Diam), apart from stated diameters.
struct TDrillGroup {
    double DrillDiameter = 0;
    bool DiameterStated = true; // false: DrillDiameter is a drill-file tool's key
    int DrillToolNo = 1;
    bool Checked = true;
    bool ToolChosen = false; // the user picked DrillToolNo; otherwise it follows the default
    std::vector<TDrillHole> Holes;
};

// One row of the speeds and feeds page.
struct TToolSpeedsFeeds {
    int ToolNumber = 1;
    double FeedValue = 600;
    int SpeedValue = 25000;
};

class TGWizModel {
public:
    TGWizModel();
    TGWizModel(const TGWizModel&) = delete;
    TGWizModel& operator=(const TGWizModel&) = delete;

    TGWizSettings Settings;

    TGerberReader GerberData;
    std::string GerberFile;
    TMultiPolygon Circuit;  // the copper
    TMultiPolygon ToolPath; // the copper grown by the cutter radius: its boundary is the cutter path
    std::array<TMultiPolygon, MaxIsolationPasses> IsolationToolPaths;

    bool ToolPathDirty = false;
    bool ToolsDirty = true;
    // The cutter joined copper islands or filled a gap (the warning panel is shown).
    bool IsolationWarning = false;

    std::vector<TDrillGroup> DrillGroupList;
    std::vector<TToolSpeedsFeeds> ToolList;

    double BilletCentreX = 50, BilletCentreY = 50;

    bool SolderSide = false;
    bool SolderSideY = false;
    double MirrorShiftX = 0, MirrorShiftY = 0;

    // Reads a Gerber file, draws the copper and makes the drill groups of its pads with holes.
    // A file that cannot be read, and a drawing that is stopped, change nothing: false, with
    // LoadFailure and ErrorText ("<file>: <why>", or CancelledText). A board side already chosen is
    // applied to the new board.
    bool LoadGerberFile(const std::string& FileName, const TDrawControl& Control = {});
    // The groups made again from the pads of the Gerber file.
    void AutoDrill();

    // What the operator must know about the last loaded Gerber file; empty when nothing.
    std::vector<std::string> GerberWarnings;
    // Copper of the last loaded file is missing or misplaced (GerberWarnings says how), or the
    // file may be cut short.
    bool CopperIncomplete() const { return !copperFaults_.empty(); }
    // Why no program is made for an incomplete board, as one text; empty for a complete one.
    std::string IncompleteBoardText() const;
    // The last loaded board, or none yet.
    bool HasBoard() const { return !GerberFile.empty(); }
    // Replaces the groups by the holes of a drill file; false, with LoadFailure and ErrorText, for
    // a file that cannot be read, holds no holes, is no drill file or does not match the board.
    // A reading of the file fits the board when
    // 1. every hole, of any kind, lies in HoleArea();
    // 2. of the holes that belong on copper, at least 90 % lie on the copper itself (inside its
    //    outline, not in a window of a pour or the clearance round a pad; a pad's own hole counts
    //    as copper). They are the holes of the tools the file does not mark non-plated and of which
    //    at least one hole lies on copper: an unmarked tool none of whose holes does is taken as
    //    non-plated (mounting, tooling, breakaway holes), as long as such tools hold at most half
    //    of the unmarked holes. A file of which no such tool lies on copper does not fit, unless
    //    it marks every hole non-plated;
    // 3. of those holes that land on flashed pads, at most 10 % lie off the pads' centres (0.1 mm,
    //    or on an oblong pad the line between the centres of its round ends); a hole on a pad that
    //    another hole hits at its centre is no miss.
    // A file that states its digit format, or writes decimal numbers, is read in one way. One that
    // does not state it is read in each way it may be meant (the usual format of its units, inch
    // 2.4 or metric 3.3, and the Gerber file's, with the zeros its numbers allow; see
    // TGerberReader::DrillReadings); of the fitting readings the one that puts clearly the most
    // holes on flashed pads (on copper, for a board without flashes) is taken: the next one
    // reaches at most 80 % of it. Otherwise the file is refused (Mismatch), the reason naming
    // what failed with the counts of the reading that came closest; the readings are named only
    // where two of them fit.
    // The groups take the diameters the file states (TDrillGroup).
    bool LoadDrillFile(const std::string& FileName);
    // The board as the wizard places it: from 0, or from the copper's least coordinate where the
    // copper reaches below 0, as wide and high as the board settings (the mirror lines map it
    // onto itself).
    TExtents BoardArea() const;
    // Where the holes of a drill file may lie: the board area and BoardMargin round the copper on
    // every side (the board's outline may reach past the copper, below it too).
    TExtents HoleArea() const;
    // The share of the drill file's holes (as last read) that lie on the copper; 1 without copper
    // to compare with.
    double DrillHolesOnCopper() const;

    // The cutter path and the extra passes for the settings. False, with the reason in
    // ErrorText, when a setting is out of range or the outline cannot be computed; the old paths
    // are then gone and ToolPathDirty is set. OnProgress receives 50, 100, then 0.
    bool CalculateToolPaths(const std::function<void(int)>& OnProgress = {}, const TDrawControl& Control = {});
    // The cutter path must be calculated before a program is written: ToolPathDirty, or extra
    // passes that were switched on, added or spaced differently since the calculation.
    bool ToolPathOutOfDate() const;
    // The mirror shifts no longer match the board side, the board size or the copper (the side
    // must be applied again).
    bool MirrorShiftsOutOfDate() const;
    // Diameter of extra pass p (1-based): it lies p x percent x D further out than the main path.
    double PassDiameter(int Pass) const;
    // The solids the cutter path is made of, in machining order: the main path, then each pass.
    std::vector<const TMultiPolygon*> CutterPathSolids() const;

    // Drill groups.
    // A hole joins the group of its diameter (DiameterStated false: of its key).
    void AddDrillToGroup(double X, double Y, double Diam, bool DiameterStated = true);
    // The same for many holes, in time linear in their number.
    void AddDrillsToGroups(const std::vector<TDrillPos>& Holes);
    int AddDrillGroup(double Diam, bool DiameterStated = true);
    void ClearDrillGroups();
    int CountCheckedDrillGroups() const;
    // Group tools: no two diameters share a tool number unless the user picks it so. The groups
    // whose tool the user has not picked take, in creation order, the numbers 2, 3, ..., 16, 1
    // that neither the engraving cutter (which would otherwise drill without a tool change) nor a
    // picked group has; past them a group has no tool (DrillToolNo 0) until one is picked, and no
    // program is written while it is checked. A new cutter tool or a picked tool moves the others.
    // DefaultGroupTool: the number the GroupNumber-th group (from 1) takes when none is picked.
    int DefaultGroupTool(int GroupNumber) const;
    void SetGroupChecked(int Group, bool Checked);
    void SetGroupTool(int Group, int Tool);
    // A group's tool can be chosen only while it is checked and not pilot-only.
    bool GroupToolEnabled(int Group) const;
    void SetPilotOnly(bool PilotOnly);
    void SetCutterTool(int Tool);
    void SetPilotTool(int Tool);
    // A new cutter diameter from the user: the cutter path must be calculated again.
    void UserChangedCutterDiameter(double Diameter);

    // Ghost holes: the hole whose circle holds the board point (x, y) switches between drilled
    // and ghost. False when no hole is there.
    bool ToggleGhostAt(double X, double Y);
    static const char* HoleMaterial(const TDrillHole& Hole) { return Hole.Ghost ? DrillsDisabledMaterial : DrillsMaterial; }

    // The board fitted to the copper with a margin of 5 mm on the far sides; it starts at 0 unless
    // the copper reaches below 0. Thickness 1.6 mm. Without copper the board stays as it is: false.
    bool AutoSizeBillet();

    // Board side and its mirror lines, from the side settings and the copper extents.
    void ComponentSideButtClick();
    void ResetBoardOrientation();

    // Machine co-ordinates of a board co-ordinate.
    double OutlineX(double X) const;
    double OutlineY(double Y) const;
    // Indexes of the loops in machining order: by OutlineY x BilletX + OutlineX of the first node,
    // equal keys in outline order.
    std::vector<int> ContourOrder(const TOutline& Loops) const;
    // Holes of a group in drilling order: by x x BilletY + y, or -x x BilletY + y on the solder side.
    std::vector<int> HoleOrder(const TDrillGroup& Group) const;
    // Whether loops are cut against their outline order.
    bool ReverseContours() const { return Settings.CutCCW == SolderSide; }

    // The rows of the speeds and feeds page: the cutter, then the pilot or every group's tool.
    void BuildSpeedFeedList();

    std::string ErrorText;
    TLoadFailure LoadFailure = TLoadFailure::None;

private:
    bool DrawCopperAndGroups(TGerberReader& Reader, TMultiPolygon& Copper, std::vector<TDrillGroup>& Groups,
                             const TDrawControl& Control);
    const TExtents& CopperExtents();
    // The tools of the groups whose tool the user has not picked (DefaultGroupTool).
    void AssignGroupTools();
    // The extents of the copper drawn last, without noting them.
    TExtents DrawnCopperExtents() const;
    // Judges the drill file just read (in each way it may be meant) against the board and keeps
    // the reading that fits in GerberData.DrillList; why none can be taken, or empty.
    std::string JudgeDrillFile();
    // The warnings and faults of the copper just drawn by GerberData.
    void TakeCopperFaults();
    bool FailLoad(TLoadFailure Failure, const std::string& Text);
    void MirrorShiftsFor(double& ShiftX, double& ShiftY) const;

    // The diameter each extra pass was calculated with; 0 when it was not.
    std::array<double, MaxIsolationPasses> passDiameters_{};
    // Why the copper of the board is not what its file describes; empty when it is.
    std::vector<std::string> copperFaults_;
};
