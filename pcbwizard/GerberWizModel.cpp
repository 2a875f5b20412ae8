#include "pcbwizard/GerberWizModel.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>

namespace {

const char* const WarningPrefix = "Warning - ";
const char* const IncompleteBoardPrefix = "No program is made for this board: ";
const char* const IncompleteFileFault = "the Gerber file does not end with M02: it may be incomplete";
const char* const DrillMismatchFault = "the drill file does not match the Gerber file";

int LoopCount(const TMultiPolygon& Poly) {
    const auto& outline = Poly.Outline();
    return outline ? static_cast<int>(outline->size()) : -1;
}

// Indexes 0..Count-1 ordered by ascending key; equal keys keep their order, so the same board
// always gives the same program.
template <typename Key>
std::vector<int> OrderByKey(size_t Count, Key key) {
    std::vector<double> keys(Count);
    for (size_t i = 0; i < Count; ++i) keys[i] = key(i);
    std::vector<int> order(Count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&keys](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
    return order;
}

} // namespace

void AppendNCDim(std::string& Text, double Value) {
    // Below 10,000 the 7 significant digits reach past the third decimal, so the value is its
    // exact binary value rounded half up to thousandths: an integer computed exactly here (the
    // general formatter takes the long way through the decimal expansion).
    const double magnitude = std::fabs(Value);
    if (!(magnitude < 10000)) {
        Text += FloatToFixedSignificant(Value, 7, 3, '.');
        return;
    }
    // magnitude = mantissa * 2^-shift exactly; times 1000 stays below 2^63.
    uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (biased != 0 ? uint64_t{1} << 52 : 0);
    const int shift = biased != 0 ? 1075 - biased : 1074; // 39 or more since magnitude < 2^14
    const uint64_t scaled = mantissa * 1000;
    uint64_t thousandths = 0; // also from 64 on: the value is then below half a thousandth
    if (shift < 64) {
        thousandths = scaled >> shift;
        const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
        if (rest >= (uint64_t{1} << (shift - 1))) ++thousandths;
    }
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = end;
    const uint64_t whole = thousandths / 1000;
    uint64_t part = thousandths % 1000;
    for (int k = 0; k < 3; ++k, part /= 10) *--p = static_cast<char>('0' + part % 10);
    *--p = '.';
    uint64_t w = whole;
    do {
        *--p = static_cast<char>('0' + w % 10);
        w /= 10;
    } while (w != 0);
    if (Value < 0 && thousandths != 0) *--p = '-';
    Text.append(p, end);
}

std::string NCDim(double Value) {
    std::string text;
    AppendNCDim(text, Value);
    return text;
}

void TGWizSettings::SetRetractFromUser(double Height) {
    if (Height > 0 && std::isfinite(Height)) RetractString = NCDim(Height);
}

double TGWizSettings::SetRetractFromHost(double Height) {
    if (!(Height >= 0.5) || !std::isfinite(Height)) Height = 3;
    RetractString = NCDim(Height);
    return Height;
}

TGWizModel::TGWizModel() = default;

bool TGWizModel::FailLoad(TLoadFailure Failure, const std::string& Text) {
    LoadFailure = Failure;
    ErrorText = Text;
    return false;
}

bool TGWizModel::LoadGerberFile(const std::string& FileName, const TDrawControl& Control) {
    LoadFailure = TLoadFailure::None;
    ErrorText.clear();
    // Read and drawn aside, taken over only when all went well: a failed file must not mix into
    // the board on screen.
    TGerberReader reader;
    reader.CarryOverFrom(GerberData);
    if (!reader.ReadFile(FileName))
        return FailLoad(reader.ReadFailure == TReadFailure::Unreadable ? TLoadFailure::Unreadable
                                                                       : TLoadFailure::NotUnderstood,
                        reader.LastErrorMessage);
    TMultiPolygon copper;
    std::vector<TDrillGroup> groups;
    // A drawing that ends part-way for another reason leaves a board whose copper is incomplete.
    if (!DrawCopperAndGroups(reader, copper, groups, Control) && reader.DrawStopped)
        return FailLoad(TLoadFailure::Cancelled, CancelledText);
    GerberData = std::move(reader);
    Circuit = std::move(copper);
    DrillGroupList = std::move(groups);
    ToolsDirty = true;
    GerberFile = FileName;
    ToolPathDirty = true;
    ToolPath.Clear();
    // Passes of another board must never reach a program.
    for (auto& pass : IsolationToolPaths) pass.Clear();
    passDiameters_.fill(0);
    IsolationWarning = false;
    ResetBoardOrientation();
    TakeCopperFaults();
    // The side chosen for the last board holds for this one, with this board's mirror lines.
    if (Settings.SolderSide || SolderSide) ComponentSideButtClick();
    return true;
}

void TGWizModel::TakeCopperFaults() {
    copperFaults_ = GerberData.CopperFaults();
    if (!GerberData.EndOfFileSeen) copperFaults_.push_back(IncompleteFileFault);
    GerberWarnings.clear();
    for (const std::string& fault : copperFaults_)
        GerberWarnings.push_back(WarningPrefix + fault);
}

std::string TGWizModel::IncompleteBoardText() const {
    if (copperFaults_.empty()) return {};
    std::string text = IncompleteBoardPrefix;
    for (size_t i = 0; i < copperFaults_.size(); ++i)
        text += (i ? "; " : "") + copperFaults_[i];
    return text;
}

void TGWizModel::AutoDrill() {
    std::vector<TDrillGroup> groups;
    TMultiPolygon copper;
    if (!DrawCopperAndGroups(GerberData, copper, groups, {}) && GerberData.DrawStopped) return;
    Circuit = std::move(copper);
    DrillGroupList = std::move(groups);
    TakeCopperFaults();
}

bool TGWizModel::DrawCopperAndGroups(TGerberReader& Reader, TMultiPolygon& Copper, std::vector<TDrillGroup>& Groups,
                                     const TDrawControl& Control) {
    // The groups are built in the list the model's helpers fill, then handed over.
    std::swap(Groups, DrillGroupList);
    ClearDrillGroups();
    const bool ok = Reader.DrawCircuit(
        Copper, [this](double X, double Y, double Diam) { AddDrillToGroup(X, Y, Diam); }, {}, 0, Control);
    std::swap(Groups, DrillGroupList);
    return ok;
}

bool TGWizModel::LoadDrillFile(const std::string& FileName) {
    LoadFailure = TLoadFailure::None;
    ErrorText.clear();
    if (!GerberData.ReadDrillFile(FileName))
        return FailLoad(GerberData.ReadFailure == TReadFailure::Unreadable ? TLoadFailure::Unreadable
                                                                           : TLoadFailure::NotUnderstood,
                        GerberData.LastErrorMessage);
    const auto mismatch = [&] {
        ClearDrillGroups();
        return FailLoad(TLoadFailure::Mismatch, FileName + ": " + DrillMismatchFault);
    };
    // A drill file read in the wrong digit format puts its holes off the board, every one by the
    // same factor: the copper tells which format fits.
    if (!GerberData.DrillFormatStated && DrillHolesOnCopper() < 0.5) {
        const std::vector<TNumberFormat> candidates = {
            GerberData.DrillUnits == TUnits::Inch ? TNumberFormat{2, 4} : TNumberFormat{3, 3},
            GerberData.NumberFormats[AxisX]};
        const TNumberFormat* best = nullptr;
        double bestShare = 0;
        const std::vector<std::string> lines = GerberData.DrillStrings;
        for (const auto& format : candidates) {
            if (!GerberData.ParseDrillStrings(lines, &format)) continue;
            const double share = DrillHolesOnCopper();
            if (share > bestShare) {
                bestShare = share;
                best = &format;
            }
        }
        if (!best || bestShare < 0.9 || !GerberData.ParseDrillStrings(lines, best)) return mismatch();
    }
    ClearDrillGroups();
    for (const auto& pos : GerberData.DrillList) {
        if (pos.XPos > MaxDrillCoordinate || pos.YPos > MaxDrillCoordinate) return mismatch();
        AddDrillToGroup(pos.XPos, pos.YPos, pos.Diam);
    }
    return true;
}

double TGWizModel::DrillHolesOnCopper() const {
    const auto& outline = Circuit.Outline();
    const auto& holes = GerberData.DrillList;
    if (!outline || outline->empty() || holes.empty()) return 1;
    // Exterior loops by cells of their boxes; a hole is on copper inside an exterior (a pad's hole
    // lies inside its pad's exterior).
    struct TLoop {
        const TContourNodes* nodes;
        double x0, y0, x1, y1;
    };
    std::vector<TLoop> loops;
    std::vector<double> sizes;
    for (const auto& loop : *outline) {
        double area = 0, x0 = loop[0].x, y0 = loop[0].y, x1 = x0, y1 = y0;
        for (size_t i = 0; i < loop.size(); ++i) {
            const auto& a = loop[i];
            const auto& b = loop[(i + 1) % loop.size()];
            area += double(a.x) * b.y - double(b.x) * a.y;
            x0 = std::min(x0, double(a.x)), y0 = std::min(y0, double(a.y));
            x1 = std::max(x1, double(a.x)), y1 = std::max(y1, double(a.y));
        }
        if (area <= 0) continue;
        loops.push_back({&loop, x0, y0, x1, y1});
        sizes.push_back(std::max(x1 - x0, y1 - y0));
    }
    if (loops.empty()) return 1;
    // Cells of a typical loop's size; a pour covers many of them, but once.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const double cell = std::max(sizes[sizes.size() / 2], 0.01);
    std::map<std::pair<long long, long long>, std::vector<size_t>> grid;
    // A cell number for any coordinate: a hole far off the board (a drill file read in the wrong
    // format) must not overflow it.
    const auto key = [cell](double v) {
        const double k = std::floor(v / cell);
        return std::isnan(k) ? 0LL : static_cast<long long>(std::clamp(k, -1e15, 1e15));
    };
    // A loop far larger than the typical one is tried for every hole instead of filling cells.
    constexpr double MaxLoopCells = 4096;
    std::vector<size_t> large;
    for (size_t k = 0; k < loops.size(); ++k) {
        const long long cx0 = key(loops[k].x0), cx1 = key(loops[k].x1), cy0 = key(loops[k].y0), cy1 = key(loops[k].y1);
        if ((double(cx1) - double(cx0) + 1) * (double(cy1) - double(cy0) + 1) > MaxLoopCells) {
            large.push_back(k);
            continue;
        }
        for (long long cy = cy0; cy <= cy1; ++cy)
            for (long long cx = cx0; cx <= cx1; ++cx) grid[{cx, cy}].push_back(k);
    }
    const auto inside = [](const TContourNodes& loop, double x, double y) {
        bool in = false;
        for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++)
            if ((loop[i].y > y) != (loop[j].y > y) &&
                x < (double(loop[j].x) - loop[i].x) * (y - loop[i].y) / (double(loop[j].y) - loop[i].y) + loop[i].x)
                in = !in;
        return in;
    };
    size_t on = 0;
    const auto onLoop = [&](size_t k, const TDrillPos& hole) {
        const TLoop& l = loops[k];
        if (hole.XPos < l.x0 || hole.XPos > l.x1 || hole.YPos < l.y0 || hole.YPos > l.y1) return false;
        return inside(*l.nodes, hole.XPos, hole.YPos);
    };
    for (const auto& hole : holes) {
        const auto found = grid.find({key(hole.XPos), key(hole.YPos)});
        const bool inCell = found != grid.end() &&
                            std::any_of(found->second.begin(), found->second.end(), [&](size_t k) { return onLoop(k, hole); });
        if (inCell || std::any_of(large.begin(), large.end(), [&](size_t k) { return onLoop(k, hole); })) ++on;
    }
    return static_cast<double>(on) / static_cast<double>(holes.size());
}

double TGWizModel::PassDiameter(int Pass) const {
    const double D = Settings.CutterDiameter;
    const double s = Settings.PassPercent / 100.0;
    return 2 * (D / 2 + Pass * s * D);
}

bool TGWizModel::CalculateToolPaths(const std::function<void(int)>& OnProgress, const TDrawControl& Control) {
    const auto progress = [&OnProgress](int Position) {
        if (OnProgress) OnProgress(Position);
    };
    ErrorText.clear();
    IsolationWarning = false;
    ToolPath.Clear();
    for (auto& pass : IsolationToolPaths) pass.Clear();
    passDiameters_.fill(0);
    const double D = Settings.CutterDiameter;
    // Whatever fails below leaves no path to cut.
    ToolPathDirty = true;
    if (!(D > 0) || !std::isfinite(D)) {
        ErrorText = "Cutter Diameter must be above 0";
        return false;
    }
    const int passes = Settings.ExtraPasses ? Settings.PassCount : 0;
    if (Settings.ExtraPasses && (passes < 1 || passes > MaxIsolationPasses || Settings.PassPercent < 10 ||
                                 Settings.PassPercent > 90)) {
        ErrorText = "Additional isolation gap passes: 1 to 15 passes of 10 to 90 % of the cutter diameter";
        return false;
    }
    bool ok = GerberData.DrawCircuit(ToolPath, {}, {}, D, Control) && ToolPath.Outline().has_value();
    for (int p = 1; ok && p <= passes; ++p) {
        auto& pass = IsolationToolPaths[static_cast<size_t>(p - 1)];
        ok = GerberData.DrawCircuit(pass, {}, {}, PassDiameter(p), Control) && pass.Outline().has_value();
        passDiameters_[static_cast<size_t>(p - 1)] = PassDiameter(p);
    }
    if (!ok || !Circuit.Outline()) {
        ToolPath.Clear();
        for (auto& pass : IsolationToolPaths) pass.Clear();
        passDiameters_.fill(0);
        ErrorText = GerberData.DrawStopped ? CancelledText : "The cutter path could not be calculated for this board";
        if (!GerberData.DrawStopped && !GerberData.DrawError.empty())
            ErrorText += ": " + GerberData.DrawError;
        return false;
    }
    progress(50);
    // Growing the copper by the cutter radius joined islands or filled a gap. Only a hint: a join
    // and a new hole together keep the count.
    IsolationWarning = LoopCount(Circuit) != LoopCount(ToolPath);
    progress(100);
    ToolPathDirty = false;
    ToolsDirty = true;
    progress(0);
    return true;
}

bool TGWizModel::ToolPathOutOfDate() const {
    if (ToolPathDirty) return true;
    if (!Settings.ExtraPasses) return false;
    if (Settings.PassCount < 1 || Settings.PassCount > MaxIsolationPasses) return true;
    for (int p = 1; p <= Settings.PassCount; ++p)
        if (passDiameters_[static_cast<size_t>(p - 1)] != PassDiameter(p)) return true;
    return false;
}

std::vector<const TMultiPolygon*> TGWizModel::CutterPathSolids() const {
    std::vector<const TMultiPolygon*> solids{&ToolPath};
    if (Settings.ExtraPasses)
        for (int p = 1; p <= std::clamp(Settings.PassCount, 0, MaxIsolationPasses); ++p)
            solids.push_back(&IsolationToolPaths[static_cast<size_t>(p - 1)]);
    return solids;
}

void TGWizModel::AddDrillToGroup(double X, double Y, double Diam) {
    int group = -1;
    for (size_t i = 0; i < DrillGroupList.size(); ++i)
        if (DrillGroupList[i].DrillDiameter == Diam) {
            group = static_cast<int>(i);
            break;
        }
    if (group < 0) group = AddDrillGroup(Diam);
    DrillGroupList[static_cast<size_t>(group)].Holes.push_back(
        TDrillHole{TAffineVector{static_cast<float>(X), static_cast<float>(Y), 0}, false});
}

int TGWizModel::DefaultGroupTool(int GroupNumber) const {
    int tool = GroupNumber % MaxToolNumber + 1;
    if (tool == Settings.CutterTool) tool = tool % MaxToolNumber + 1;
    return tool;
}

int TGWizModel::AddDrillGroup(double Diam) {
    ToolsDirty = true;
    TDrillGroup group;
    group.DrillDiameter = Diam;
    group.DrillToolNo = DefaultGroupTool(static_cast<int>(DrillGroupList.size()) + 1);
    DrillGroupList.push_back(std::move(group));
    return static_cast<int>(DrillGroupList.size()) - 1;
}

void TGWizModel::ClearDrillGroups() { DrillGroupList.clear(); }

int TGWizModel::CountCheckedDrillGroups() const {
    return static_cast<int>(
        std::count_if(DrillGroupList.begin(), DrillGroupList.end(), [](const TDrillGroup& g) { return g.Checked; }));
}

void TGWizModel::SetGroupChecked(int Group, bool Checked) {
    if (Group < 0 || Group >= static_cast<int>(DrillGroupList.size())) return;
    DrillGroupList[static_cast<size_t>(Group)].Checked = Checked;
    ToolsDirty = true;
}

void TGWizModel::SetGroupTool(int Group, int Tool) {
    if (Group < 0 || Group >= static_cast<int>(DrillGroupList.size())) return;
    DrillGroupList[static_cast<size_t>(Group)].DrillToolNo = Tool;
    DrillGroupList[static_cast<size_t>(Group)].ToolChosen = true;
    ToolsDirty = true;
}

bool TGWizModel::GroupToolEnabled(int Group) const {
    if (Group < 0 || Group >= static_cast<int>(DrillGroupList.size())) return false;
    return DrillGroupList[static_cast<size_t>(Group)].Checked && !Settings.PilotOnly;
}

void TGWizModel::SetPilotOnly(bool PilotOnly) {
    Settings.PilotOnly = PilotOnly;
    ToolsDirty = true;
}

void TGWizModel::SetCutterTool(int Tool) {
    Settings.CutterTool = Tool;
    for (size_t i = 0; i < DrillGroupList.size(); ++i)
        if (!DrillGroupList[i].ToolChosen) DrillGroupList[i].DrillToolNo = DefaultGroupTool(static_cast<int>(i) + 1);
    ToolsDirty = true;
}

void TGWizModel::SetPilotTool(int Tool) {
    Settings.PilotTool = Tool;
    ToolsDirty = true;
}

void TGWizModel::UserChangedCutterDiameter(double Diameter) {
    Settings.CutterDiameter = Diameter;
    ToolPathDirty = true;
}

bool TGWizModel::ToggleGhostAt(double X, double Y) {
    // The hole added last lies on top where two overlap.
    for (auto group = DrillGroupList.rbegin(); group != DrillGroupList.rend(); ++group)
        for (auto hole = group->Holes.rbegin(); hole != group->Holes.rend(); ++hole)
            if (std::hypot(X - hole->Position.x, Y - hole->Position.y) <= group->DrillDiameter / 2) {
                hole->Ghost = !hole->Ghost;
                return true;
            }
    return false;
}

const TExtents& TGWizModel::CopperExtents() {
    if (!GerberData.ExtentsOK) GerberData.GetExtents(Circuit);
    return GerberData.Extents;
}

bool TGWizModel::AutoSizeBillet() {
    const auto& outline = Circuit.Outline();
    if (!outline || outline->empty()) return false;
    const TExtents& e = CopperExtents();
    const auto fit = [](double Min, double Max, double& Size, double& Centre) {
        if (Min > 0) {
            Size = Max + 5;
            Centre = Size / 2;
        } else {
            Size = Max + 5 - Min;
            Centre = Max + 5 - Size / 2;
        }
    };
    fit(e.XMin, e.XMax, Settings.BilletX, BilletCentreX);
    fit(e.YMin, e.YMax, Settings.BilletY, BilletCentreY);
    Settings.BilletZ = 1.6;
    return true;
}

void TGWizModel::ComponentSideButtClick() {
    SolderSide = Settings.SolderSide;
    SolderSideY = Settings.SolderSide && Settings.TurnVertically;
    if (SolderSide) CopperExtents();
    MirrorShiftsFor(MirrorShiftX, MirrorShiftY);
}

void TGWizModel::MirrorShiftsFor(double& ShiftX, double& ShiftY) const {
    ShiftX = ShiftY = 0;
    if (!SolderSide) return;
    // Maps the board's extent onto itself; the extents are those of the copper drawn last.
    TExtents e = GerberData.Extents;
    if (!GerberData.ExtentsOK) {
        TGerberReader probe;
        probe.GetExtents(Circuit);
        e = probe.Extents;
    }
    ShiftX = e.XMin > 0 ? Settings.BilletX : 2 * e.XMin + Settings.BilletX;
    ShiftY = e.YMin > 0 ? Settings.BilletY : 2 * e.YMin + Settings.BilletY;
    if (SolderSideY)
        ShiftX = 0;
    else
        ShiftY = 0;
}

bool TGWizModel::MirrorShiftsOutOfDate() const {
    if (SolderSide != Settings.SolderSide || SolderSideY != (Settings.SolderSide && Settings.TurnVertically)) return true;
    double x = 0, y = 0;
    MirrorShiftsFor(x, y);
    return x != MirrorShiftX || y != MirrorShiftY;
}

void TGWizModel::ResetBoardOrientation() { MirrorShiftX = MirrorShiftY = 0; }

double TGWizModel::OutlineX(double X) const { return SolderSide && !SolderSideY ? MirrorShiftX - X : X; }

double TGWizModel::OutlineY(double Y) const { return SolderSideY ? MirrorShiftY - Y : Y; }

std::vector<int> TGWizModel::ContourOrder(const TOutline& Loops) const {
    return OrderByKey(Loops.size(), [&](size_t i) {
        if (Loops[i].empty()) return 0.0;
        const TAffineVector& first = Loops[i].front();
        return OutlineY(first.y) * Settings.BilletX + OutlineX(first.x);
    });
}

std::vector<int> TGWizModel::HoleOrder(const TDrillGroup& Group) const {
    const double sign = SolderSide ? -1 : 1;
    return OrderByKey(Group.Holes.size(), [&](size_t i) {
        const TAffineVector& p = Group.Holes[i].Position;
        return sign * p.x * Settings.BilletY + p.y;
    });
}

void TGWizModel::BuildSpeedFeedList() {
    ToolList.clear();
    const auto addRow = [this](int Tool) { ToolList.push_back(TToolSpeedsFeeds{Tool, 600, Settings.MaxSpeed}); };
    const auto listed = [this](int Tool) {
        return std::any_of(ToolList.begin(), ToolList.end(), [Tool](const auto& row) { return row.ToolNumber == Tool; });
    };
    addRow(Settings.CutterTool);
    if (Settings.PilotOnly)
        addRow(Settings.PilotTool);
    else
        for (const auto& group : DrillGroupList)
            if (!listed(group.DrillToolNo)) addRow(group.DrillToolNo);
    ToolsDirty = false;
}
