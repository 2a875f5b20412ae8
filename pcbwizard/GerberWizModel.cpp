#include "pcbwizard/GerberWizModel.h"

#include "platform/wire/NumText.h"
#include "platform/ui/UiService.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

void ShowMessage(const std::string& Text) { ui::Ui().MessageBox(Text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None); }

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

std::string NCDim(double Value) { return FloatToFixedSignificant(Value, 7, 3, '.'); }

void TGWizSettings::SetRetractFromUser(double Height) {
    if (Height > 0 && std::isfinite(Height)) RetractString = NCDim(Height);
}

double TGWizSettings::SetRetractFromHost(double Height) {
    if (!(Height >= 0.5) || !std::isfinite(Height)) Height = 3;
    RetractString = NCDim(Height);
    return Height;
}

TGWizModel::TGWizModel() = default;

bool TGWizModel::LoadGerberFile(const std::string& FileName) {
    if (!GerberData.ReadFile(FileName)) {
        ShowMessage(GerberOpenFailedText);
        return false;
    }
    GerberFile = FileName;
    ToolPathDirty = true;
    ToolPath.Clear();
    // Passes of another board must never reach a program.
    for (auto& pass : IsolationToolPaths) pass.Clear();
    IsolationWarning = false;
    ResetBoardOrientation();
    DrawCopperAndGroups();
    return true;
}

void TGWizModel::AutoDrill() { DrawCopperAndGroups(); }

void TGWizModel::DrawCopperAndGroups() {
    ClearDrillGroups();
    GerberData.DrawCircuit(
        Circuit, [this](double X, double Y, double Diam) { AddDrillToGroup(X, Y, Diam); }, {}, 0);
}

bool TGWizModel::LoadDrillFile(const std::string& FileName) {
    if (!GerberData.ReadDrillFile(FileName)) {
        ShowMessage(DrillOpenFailedText);
        return false;
    }
    ClearDrillGroups();
    for (const auto& pos : GerberData.DrillList) {
        if (pos.XPos > MaxDrillCoordinate || pos.YPos > MaxDrillCoordinate) {
            ShowMessage(DrillMismatchText);
            ClearDrillGroups();
            return false;
        }
        AddDrillToGroup(pos.XPos, pos.YPos, pos.Diam);
    }
    return true;
}

double TGWizModel::PassDiameter(int Pass) const {
    const double D = Settings.CutterDiameter;
    const double s = Settings.PassPercent / 100.0;
    return 2 * (D / 2 + Pass * s * D);
}

bool TGWizModel::CalculateToolPaths(const std::function<void(int)>& OnProgress) {
    const auto progress = [&OnProgress](int Position) {
        if (OnProgress) OnProgress(Position);
    };
    ErrorText.clear();
    IsolationWarning = false;
    ToolPath.Clear();
    for (auto& pass : IsolationToolPaths) pass.Clear();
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
    bool ok = GerberData.DrawCircuit(ToolPath, {}, {}, D) && ToolPath.Outline().has_value();
    for (int p = 1; ok && p <= passes; ++p) {
        auto& pass = IsolationToolPaths[static_cast<size_t>(p - 1)];
        ok = GerberData.DrawCircuit(pass, {}, {}, PassDiameter(p)) && pass.Outline().has_value();
    }
    if (!ok || !Circuit.Outline()) {
        ToolPath.Clear();
        for (auto& pass : IsolationToolPaths) pass.Clear();
        ErrorText = "The cutter path could not be calculated for this board";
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

void TGWizModel::AutoSizeBillet() {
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
}

void TGWizModel::ComponentSideButtClick() {
    SolderSide = Settings.SolderSide;
    SolderSideY = Settings.SolderSide && Settings.TurnVertically;
    MirrorShiftX = MirrorShiftY = 0;
    if (SolderSide) {
        const TExtents& e = CopperExtents();
        // Maps the board's extent onto itself.
        MirrorShiftX = e.XMin > 0 ? Settings.BilletX : 2 * e.XMin + Settings.BilletX;
        MirrorShiftY = e.YMin > 0 ? Settings.BilletY : 2 * e.YMin + Settings.BilletY;
        if (SolderSideY)
            MirrorShiftX = 0;
        else
            MirrorShiftY = 0;
    }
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
