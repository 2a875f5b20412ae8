#include "pcbwizard/NCProgramWriter.h"

#include "platform/fileio/AtomicFile.h"
#include "platform/wire/NumText.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace {

// At least two digits, leading zeros.
std::string TwoDigits(int Value) {
    std::string text = IntToText(Value);
    return text.size() < 2 ? std::string(2 - text.size(), '0') + text : text;
}

void LocalDateTime(std::string& Date, std::string& Time) {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    Date = IntToText(t.tm_year + 1900) + "-" + TwoDigits(t.tm_mon + 1) + "-" + TwoDigits(t.tm_mday);
    Time = TwoDigits(t.tm_hour) + ":" + TwoDigits(t.tm_min) + ":" + TwoDigits(t.tm_sec);
}

bool ValidLength(double Value) { return Value > 0 && std::isfinite(Value); }
bool ValidTool(int Tool) { return Tool >= 1 && Tool <= MaxToolNumber; }

std::string FileNameOnly(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

std::string SaveFailedText(const std::string& FileName, const std::string& Why) {
    return "Save failed - " + FileName + ": " + Why;
}

} // namespace

std::string ToolDefLine(int Tool, double Diameter) {
    const std::string t = TwoDigits(Tool);
    return "[TOOLDEF T" + t + t + " D" + FloatToFixed(Diameter, 4, '.');
}

TNCProgramWriter::TNCProgramWriter(const TGWizModel& Model)
    : DateTimeText(LocalDateTime), model_(Model), settings_(Model.Settings) {}

std::string TNCProgramWriter::CheckSettings() const {
    const TGWizSettings& s = settings_;
    // Without a board, or with copper left out or misplaced, a program would cut through copper.
    if (!model_.HasBoard()) return NoBoardText;
    if (model_.CopperIncomplete()) return model_.IncompleteBoardText();
    // A board of no size puts every mirrored cut off the board.
    if (!ValidLength(s.BilletX) || !ValidLength(s.BilletY) || !ValidLength(s.BilletZ))
        return "Board Width (X), Height (Y) and Z must be above 0";
    if (!ValidTool(s.CutterTool)) return "Track Cutting Tool must be a tool from 1 to 16";
    if (!ValidLength(s.CutterDiameter)) return "Cutter Diameter must be above 0";
    if (!ValidLength(s.CutDepth)) return "Cutting Depth must be above 0";
    // Groups past the tool numbers there are have none: they cannot be drilled with their own tool.
    const auto toolless = std::count_if(model_.DrillGroupList.begin(), model_.DrillGroupList.end(),
                                        [](const TDrillGroup& g) { return g.Checked && g.DrillToolNo == 0; });
    if (toolless > 0 && s.OutputDrilling && !s.PilotOnly)
        return IntToText(static_cast<long long>(toolless)) +
               " drill groups have no tool: the tool numbers 1 to 16 are used up (one drill diameter each, and the "
               "cutter's); uncheck groups, pick their tools or drill with the pilot only";
    for (const auto& group : model_.DrillGroupList)
        if (group.Checked && group.DrillToolNo != 0 && !ValidTool(group.DrillToolNo))
            return "Drill tools must be tools from 1 to 16";
    if (s.OutputDrilling) {
        if (!ValidLength(s.DrillDepth)) return "Drilling Depth must be above 0";
        if (s.PilotOnly && !ValidTool(s.PilotTool)) return "The pilot drill must be a tool from 1 to 16";
    }
    // Mirrored coordinates of another board or board size would land outside this board.
    if (model_.MirrorShiftsOutOfDate()) return "The board side must be applied to this board first";
    if (s.OutputCutterPath) {
        if (model_.ToolPathOutOfDate()) return "The cutter path must be calculated first";
        for (const TMultiPolygon* solid : model_.CutterPathSolids())
            if (!solid->Outline()) return "The cutter path could not be calculated for this board";
    }
    return {};
}

// Lines into a file through a buffer of about a megabyte, each ended by CR LF. The file takes its
// own name only once it is complete and on disk; a failure keeps the system's reason (no space
// left, no permission, ...) and leaves the old file as it was.
class TNCProgramWriter::TFileLines {
public:
    explicit TFileLines(const std::string& FileName) {
        buffer_.reserve(Chunk + 256);
        file_.Open(FileName);
    }

    void Add(const std::string& Line) {
        buffer_ += Line;
        buffer_ += "\r\n";
        if (buffer_.size() >= Chunk) Flush();
    }
    // False when the file could not be written (Why() says why).
    bool Finish() {
        Flush();
        return file_.Error() == 0 && file_.Commit();
    }
    std::string Why() const { return file_.Reason(); }

private:
    static constexpr size_t Chunk = 1 << 20;
    void Flush() {
        if (file_.Error() == 0) file_.Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    fileio::TAtomicFileWriter file_;
    std::string buffer_;
};

void TNCProgramWriter::Add(std::string Line) {
    ++LineCount;
    if (file_)
        file_->Add(Line);
    else
        CNCStrings.push_back(std::move(Line));
}

bool TNCProgramWriter::CreateCNCProgram(const std::string& FileName) {
    ErrorText = CheckSettings();
    if (!ErrorText.empty()) return false;
    CNCStrings.clear();
    CNCStrings.reserve(BodyLines() + 32 + 2 * model_.DrillGroupList.size());
    Generate();
    return FileName.empty() || SaveCNCStrings(FileName);
}

bool TNCProgramWriter::WriteCNCProgram(const std::string& FileName) {
    ErrorText = CheckSettings();
    if (!ErrorText.empty()) return false;
    CNCStrings.clear();
    TFileLines file(FileName);
    file_ = &file;
    Generate();
    file_ = nullptr;
    if (!file.Finish()) {
        ErrorText = SaveFailedText(FileName, file.Why());
        return false;
    }
    return true;
}

size_t TNCProgramWriter::BodyLines() const {
    size_t lines = 0;
    if (settings_.OutputCutterPath)
        for (const TMultiPolygon* solid : model_.CutterPathSolids())
            if (const auto& outline = solid->Outline())
                for (const auto& loop : *outline) lines += loop.size() + 5;
    // Spot drilling and drilling: a few lines per group and three per hole each.
    for (const auto& group : model_.DrillGroupList) lines += 16 + 6 * group.Holes.size();
    return lines;
}

void TNCProgramWriter::Generate() {
    LineCount = 0;
    const TGWizSettings& s = settings_;
    const std::string& R = s.RetractString;

    LastCNCTool = 0;
    std::string date, time;
    if (DateTimeText) DateTimeText(date, time);
    Add(NCTitleLine);
    Add(NCRuleLine);
    Add("(Filename: " + FileNameOnly(model_.GerberFile));
    Add("(Date: " + date);
    Add("(Time: " + time);
    if (model_.IsolationWarning) Add(NCIsolationWarningLine);
    if (!model_.SolderSide)
        Add("(Board Side: Component Side");
    else if (model_.SolderSideY)
        Add("(Board Side: Solder Side (Turned vertically - bottom to top in the Y axis)");
    else
        Add("(Board Side: Solder Side (Turned horizontally - left to right in the X axis)");
    Add("(Track Cutting Depth: " + NCDim(s.CutDepth) + "mm");
    Add("(Track Cutting Tool: T" + IntToText(s.CutterTool) + " Diameter: " + NCDim(s.CutterDiameter) + "mm");
    Add(ToolDefLine(s.CutterTool, s.CutterDiameter));
    Add("(Drilling Depth: " + NCDim(s.DrillDepth) + "mm");
    // The groups' own tools, also in pilot-only mode. There the pilot drills every group: its tool
    // is defined by the smallest hole it drills, not by a group that shares its number, so that the
    // tool change never asks for a pilot larger than a hole.
    const bool pilotOnly = s.PilotOnly && model_.CountCheckedDrillGroups() > 0;
    double smallest = 0;
    for (const auto& group : model_.DrillGroupList) {
        if (!group.Checked) continue;
        if (smallest == 0 || group.DrillDiameter < smallest) smallest = group.DrillDiameter;
        // A group past the tool numbers is drilled by the pilot, or not at all: it has no tool to list.
        if (group.DrillToolNo == 0) continue;
        Add("(Drill T" + IntToText(group.DrillToolNo) + " Diameter: " + NCDim(group.DrillDiameter) + "mm");
        if (!(pilotOnly && group.DrillToolNo == s.PilotTool)) Add(ToolDefLine(group.DrillToolNo, group.DrillDiameter));
    }
    // The cutter's definition, given first, holds for a pilot of the same number.
    if (pilotOnly && s.PilotTool != s.CutterTool) Add(ToolDefLine(s.PilotTool, smallest));
    Add(NCRuleLine);
    Add("G21");
    Add("[BILLET X" + NCDim(s.BilletX) + " Y" + NCDim(s.BilletY) + " Z" + NCDim(s.BilletZ));
    Add("G90");
    if (s.OutputCutterPath) {
        OutputToolChange(s.CutterTool);
        Add("G0X0Y0");
        Add("Z" + R);
        Add("G1Z" + R + "F" + GetToolFeed(s.CutterTool));
        OutputCutterPath();
        Add("G1Z" + R);
    }
    if (s.SpotDrill) {
        OutputToolChange(s.CutterTool);
        OutputSpotDrilling();
    }
    if (s.OutputDrilling) OutputDrillGroups();
    Add("G91 G28 X0 Y0 Z0");
    Add("M30");
}

void TNCProgramWriter::OutputToolChange(int Tool) {
    if (Tool != LastCNCTool) {
        Add("G91 G28 X0 Y0 Z0");
        Add("M05");
        Add("G90 M6 T" + IntToText(Tool));
    }
    Add(settings_.Vantorelle ? std::string("M03 S23000") : "M03 S" + GetToolSpeed(Tool));
    LastCNCTool = Tool;
}

std::string TNCProgramWriter::XY(double X, double Y) const {
    std::string text;
    text.reserve(32);
    text += 'X';
    AppendNCDim(text, model_.OutlineX(X));
    text += 'Y';
    AppendNCDim(text, model_.OutlineY(Y));
    return text;
}

void TNCProgramWriter::OutputCutterPath() {
    const std::string& R = settings_.RetractString;
    const std::string plunge = "G1Z" + NCDim(-settings_.CutDepth);
    const bool reverse = model_.ReverseContours();
    for (const TMultiPolygon* solid : model_.CutterPathSolids()) {
        const auto& outline = solid->Outline();
        if (!outline) continue;
        for (int index : model_.ContourOrder(*outline)) {
            const TContourNodes& loop = (*outline)[static_cast<size_t>(index)];
            if (loop.empty()) continue;
            const auto line = [&](size_t i) { return XY(loop[i].x, loop[i].y); };
            Add("G0Z" + R);
            Add("G0" + line(0));
            Add(plunge);
            // Every loop is cut closed: it starts and ends on its first node.
            Add(line(0));
            if (reverse)
                for (size_t i = loop.size() - 1; i > 0; --i) Add(line(i));
            else
                for (size_t i = 1; i < loop.size(); ++i) Add(line(i));
            Add(line(0));
        }
    }
}

void TNCProgramWriter::OutputSpotDrilling() {
    const std::string& R = settings_.RetractString;
    for (const auto& group : model_.DrillGroupList) {
        Add("(Spot Drilling:");
        Add("G0X0Y0Z" + R);
        Add("G1Z" + R + "F" + GetToolFeedFromEnd(settings_.CutterTool));
        for (int index : model_.HoleOrder(group)) {
            const TAffineVector& p = group.Holes[static_cast<size_t>(index)].Position;
            Add("G1Z" + R);
            Add("G0" + XY(p.x, p.y));
            Add("G1Z" + NCDim(-settings_.CutDepth));
        }
        Add("G1Z" + R);
    }
}

void TNCProgramWriter::OutputDrillGroups() {
    const std::string& R = settings_.RetractString;
    for (size_t g = 0; g < model_.DrillGroupList.size(); ++g) {
        const TDrillGroup& group = model_.DrillGroupList[g];
        if (!group.Checked) continue;
        const int tool = settings_.PilotOnly ? settings_.PilotTool : group.DrillToolNo;
        Add("(Drill group: " + IntToText(static_cast<long long>(g)));
        OutputToolChange(tool);
        Add("G0X0Y0Z" + R);
        Add("G1Z" + R + "F" + GetToolFeedFromEnd(tool));
        for (int index : model_.HoleOrder(group)) {
            const TDrillHole& hole = group.Holes[static_cast<size_t>(index)];
            if (hole.Ghost) {
                // Board co-ordinates, as the operator sees the hole in the preview.
                Add("(Ghost Drill at: X" + NCDim(hole.Position.x) + "Y" + NCDim(hole.Position.y));
                continue;
            }
            Add("G1Z" + R);
            Add("G0" + XY(hole.Position.x, hole.Position.y));
            Add("G1Z-" + NCDim(settings_.DrillDepth));
        }
        Add("G1Z" + R);
    }
}

std::string TNCProgramWriter::GetToolFeed(int Tool) const {
    for (const auto& row : model_.ToolList)
        if (row.ToolNumber == Tool) return NCDim(row.FeedValue);
    return "600";
}

std::string TNCProgramWriter::GetToolFeedFromEnd(int Tool) const {
    for (auto row = model_.ToolList.rbegin(); row != model_.ToolList.rend(); ++row)
        if (row->ToolNumber == Tool) return NCDim(row->FeedValue);
    return "600";
}

std::string TNCProgramWriter::GetToolSpeed(int Tool) const {
    for (auto row = model_.ToolList.rbegin(); row != model_.ToolList.rend(); ++row)
        if (row->ToolNumber == Tool) return IntToText(row->SpeedValue);
    return "20000";
}

bool TNCProgramWriter::SaveCNCStrings(const std::string& FileName) {
    TFileLines file(FileName);
    for (const auto& line : CNCStrings) file.Add(line);
    if (file.Finish()) return true;
    ErrorText = SaveFailedText(FileName, file.Why());
    return false;
}
