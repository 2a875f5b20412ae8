#include "pcbwizard/GerberWizModel.h"

#include "platform/wire/NumText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <unordered_map>

namespace {

const char* const WarningPrefix = "Warning - ";
const char* const IncompleteBoardPrefix = "No program is made for this board: ";
const char* const IncompleteFileFault = "the Gerber file does not end with M02: it may be incomplete";
const char* const DrillMismatchFault = "the drill file does not match the Gerber file";
const char* const DrillOffBoardFault = "the drill file does not fit the board";
// Holes on the pads an incomplete drawing lacks lie off its copper.
const char* const IncompleteCopperNote = " (the board's copper is incomplete: holes on the pads it lacks lie off it)";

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

namespace {

struct TBox {
    double x0, y0, x1, y1;
};

// Boxes by the cells of a grid the size of a typical box, so that a point is tried against the few
// boxes of its cell; a box far larger than the typical one (a pour) is tried for every point.
class TBoxIndex {
public:
    explicit TBoxIndex(std::vector<TBox> Boxes) : boxes_(std::move(Boxes)) {
        if (boxes_.empty()) return;
        std::vector<double> sizes;
        for (const TBox& b : boxes_) sizes.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
        std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
        cell_ = std::max(sizes[sizes.size() / 2], 0.01);
        constexpr double MaxBoxCells = 4096;
        for (size_t k = 0; k < boxes_.size(); ++k) {
            const TBox& b = boxes_[k];
            const long long cx0 = Key(b.x0), cx1 = Key(b.x1), cy0 = Key(b.y0), cy1 = Key(b.y1);
            if ((double(cx1) - double(cx0) + 1) * (double(cy1) - double(cy0) + 1) > MaxBoxCells) {
                large_.push_back(k);
                continue;
            }
            for (long long cy = cy0; cy <= cy1; ++cy)
                for (long long cx = cx0; cx <= cx1; ++cx) grid_[{cx, cy}].push_back(k);
        }
    }
    // Whether Hit answers true for a box that holds the point.
    template <typename F>
    bool Any(double X, double Y, F Hit) const {
        const auto tryBox = [&](size_t k) {
            const TBox& b = boxes_[k];
            return X >= b.x0 && X <= b.x1 && Y >= b.y0 && Y <= b.y1 && Hit(k);
        };
        const auto found = grid_.find({Key(X), Key(Y)});
        return (found != grid_.end() && std::any_of(found->second.begin(), found->second.end(), tryBox)) ||
               std::any_of(large_.begin(), large_.end(), tryBox);
    }

private:
    // A cell number for any coordinate: a hole far off the board (a drill file read in the wrong
    // format) must not overflow it.
    long long Key(double v) const {
        const double k = std::floor(v / cell_);
        return std::isnan(k) ? 0LL : static_cast<long long>(std::clamp(k, -1e15, 1e15));
    }

    std::vector<TBox> boxes_;
    double cell_ = 1;
    std::map<std::pair<long long, long long>, std::vector<size_t>> grid_;
    std::vector<size_t> large_;
};

// The share of the holes that belong on copper that a reading must put there to be taken, and how
// far ahead of the next one the best reading must lie: that one reaches at most this part of it.
constexpr double MinDrillFit = 0.9;
constexpr double ClearLead = 0.8;
// How far (mm) a hole may lie from the centre of the pad it is drilled in: the two files' rounding
// of coordinates, with room to spare. A hole this far off a 1.6 mm pad of a 0.8 mm drill still
// leaves three quarters of the ring.
constexpr double PadCentreTolerance = 0.1;
// The share of the holes on pads that may lie off their centres (vias in SMD pads).
constexpr double MaxOffCentre = 0.1;
// The share of the unmarked holes that tools off the copper may hold: a panel's tooling and
// breakaway holes are a few beside the boards' own; where most holes are off, the file is another
// board's that happens to put a tool or two on copper.
constexpr double MaxOffCopperTools = 0.5;

// Which points lie on the board's copper and which on its flashed pads. The copper is the outline
// itself: a point is on it where the loops about it wind positively (exteriors run
// counter-clockwise, holes clockwise), so the clearance round a pad in a pour and every window of
// a pour are no copper. The hole a pad's aperture leaves in its copper counts as copper: the
// pad's drill lies there, and so does the centre of a pad the drawing could not draw (a macro's).
class TBoardFit {
public:
    TBoardFit(const TMultiPolygon& Copper, std::vector<TPadArea> Pads, const std::vector<TPadArea>& Undrawn)
        : loops_(Loops(Copper)), loopIndex_(LoopBoxes()), pads_(std::move(Pads)), padIndex_(PadBoxes()),
          undrawn_(Undrawn), undrawnIndex_(CentreBoxes(Undrawn)) {}

    bool HasCopper() const { return !loops_.empty(); }
    bool OnCopper(double X, double Y) const {
        int winding = 0;
        loopIndex_.Any(X, Y, [&](size_t k) {
            winding += Winding(*loops_[k], X, Y);
            return false;
        });
        return winding > 0 || padIndex_.Any(X, Y, [&](size_t k) { return InPadHole(pads_[k], X, Y); }) ||
               undrawnIndex_.Any(X, Y, [&](size_t k) {
                   return std::hypot(X - undrawn_[k].X, Y - undrawn_[k].Y) <= PadCentreTolerance;
               });
    }
    bool OnPad(double X, double Y) const {
        return padIndex_.Any(X, Y, [&](size_t k) { return InPad(pads_[k], X, Y); });
    }
    bool HasPads() const { return !pads_.empty(); }
    // Calls Visit(pad index, centred) for every pad the point lies on.
    template <typename F>
    void PadsAt(double X, double Y, F Visit) const {
        padIndex_.Any(X, Y, [&](size_t k) {
            if (InPad(pads_[k], X, Y)) Visit(k, Centred(pads_[k], X, Y));
            return false;
        });
    }
    size_t PadCount() const { return pads_.size(); }

private:
    static bool InPad(const TPadArea& P, double X, double Y) {
        return !P.Round || std::hypot(X - P.X, Y - P.Y) <= P.HalfWidth;
    }
    static bool InPadHole(const TPadArea& P, double X, double Y) {
        if (P.HoleHalfWidth <= 0 || P.HoleHalfHeight <= 0) return false;
        if (P.HoleRound) return std::hypot(X - P.X, Y - P.Y) <= P.HoleHalfWidth;
        return std::fabs(X - P.X) <= P.HoleHalfWidth && std::fabs(Y - P.Y) <= P.HoleHalfHeight;
    }
    // At the pad's centre: within PadCentreTolerance of it, or, on an oblong pad, of the line
    // between the centres of its round ends (where a slot's ends are drilled).
    static bool Centred(const TPadArea& P, double X, double Y) {
        const double shortHalf = std::min(P.HalfWidth, P.HalfHeight);
        const double reachX = P.Round ? 0 : P.HalfWidth - shortHalf, reachY = P.Round ? 0 : P.HalfHeight - shortHalf;
        const double dx = std::max(0.0, std::fabs(X - P.X) - reachX), dy = std::max(0.0, std::fabs(Y - P.Y) - reachY);
        return std::hypot(dx, dy) <= PadCentreTolerance;
    }
    // +1 for a counter-clockwise loop about the point, -1 for a clockwise one, 0 outside it.
    static int Winding(const TContourNodes& loop, double x, double y) {
        int w = 0;
        for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
            const double xi = loop[i].x, yi = loop[i].y, xj = loop[j].x, yj = loop[j].y;
            const double side = (xi - xj) * (y - yj) - (x - xj) * (yi - yj); // > 0: point left of j->i
            if (yj <= y && yi > y && side > 0) ++w;
            if (yj > y && yi <= y && side < 0) --w;
        }
        return w;
    }
    static std::vector<const TContourNodes*> Loops(const TMultiPolygon& Copper) {
        std::vector<const TContourNodes*> loops;
        if (const auto& outline = Copper.Outline())
            for (const auto& loop : *outline)
                if (loop.size() >= 3) loops.push_back(&loop);
        return loops;
    }
    std::vector<TBox> LoopBoxes() const {
        std::vector<TBox> boxes;
        for (const TContourNodes* loop : loops_) {
            TBox b{(*loop)[0].x, (*loop)[0].y, (*loop)[0].x, (*loop)[0].y};
            for (const auto& v : *loop)
                b = {std::min(b.x0, double(v.x)), std::min(b.y0, double(v.y)), std::max(b.x1, double(v.x)),
                     std::max(b.y1, double(v.y))};
            boxes.push_back(b);
        }
        return boxes;
    }
    std::vector<TBox> PadBoxes() const {
        std::vector<TBox> boxes;
        for (const TPadArea& p : pads_)
            boxes.push_back({p.X - p.HalfWidth, p.Y - p.HalfHeight, p.X + p.HalfWidth, p.Y + p.HalfHeight});
        return boxes;
    }

    static std::vector<TBox> CentreBoxes(const std::vector<TPadArea>& Centres) {
        std::vector<TBox> boxes;
        for (const TPadArea& p : Centres)
            boxes.push_back({p.X - PadCentreTolerance, p.Y - PadCentreTolerance, p.X + PadCentreTolerance,
                             p.Y + PadCentreTolerance});
        return boxes;
    }

    std::vector<const TContourNodes*> loops_;
    TBoxIndex loopIndex_;
    std::vector<TPadArea> pads_;
    TBoxIndex padIndex_;
    const std::vector<TPadArea>& undrawn_;
    TBoxIndex undrawnIndex_;
};

// How one reading of a drill file lies on the board. Every hole must lie on the board. The holes
// that belong on copper are those of the tools the file does not mark non-plated and of which at
// least one hole lies on copper (a tool none of whose holes does is taken as non-plated: mounting,
// tooling or breakaway holes); enough of them must lie on the copper. Where they land on flashed
// pads they must land at the pads' centres: a hole off the centre of every pad it lies on is a
// miss, unless one of those pads has a hole at its centre (a via beside the pad's own hole).
struct TDrillFit {
    TDrillNumbers Reading;
    std::vector<TDrillPos> Holes;
    bool AnyPlated = false; // the file leaves some hole unmarked or marks it plated
    size_t Unmarked = 0;    // holes not marked non-plated
    size_t OffBoard = 0;
    const TDrillPos* FirstOffBoard = nullptr;
    size_t OnPads = 0, OnCopper = 0;        // of the holes not marked non-plated
    size_t Judged = 0, JudgedOnCopper = 0;  // the holes that belong on copper
    size_t OnPadsJudged = 0, Missed = 0;    // of those: on flashed pads; off their centres

    TDrillFit(const TBoardFit& Board, const TExtents& Area, const TDrillNumbers& R, std::vector<TDrillPos> H)
        : Reading(R), Holes(std::move(H)) {
        std::unordered_map<int, size_t> toolsOnCopper;
        std::vector<char> copper(Holes.size(), 0);
        for (size_t i = 0; i < Holes.size(); ++i) {
            const TDrillPos& hole = Holes[i];
            if (!(hole.XPos >= Area.XMin && hole.XPos <= Area.XMax && hole.YPos >= Area.YMin && hole.YPos <= Area.YMax)) {
                if (OffBoard++ == 0) FirstOffBoard = &hole;
            }
            if (hole.NonPlated) continue;
            AnyPlated = true;
            ++Unmarked;
            copper[i] = Board.OnCopper(hole.XPos, hole.YPos);
            OnCopper += copper[i];
            OnPads += Board.OnPad(hole.XPos, hole.YPos);
            toolsOnCopper[hole.Tool] += copper[i];
        }
        const auto judged = [&](const TDrillPos& hole) { return !hole.NonPlated && toolsOnCopper[hole.Tool] > 0; };
        // The pads with a hole at their centre, then the holes that miss every centre.
        std::vector<char> hit(Board.PadCount(), 0);
        for (size_t i = 0; i < Holes.size(); ++i) {
            if (!judged(Holes[i])) continue;
            ++Judged;
            JudgedOnCopper += copper[i];
            Board.PadsAt(Holes[i].XPos, Holes[i].YPos, [&](size_t pad, bool centred) { hit[pad] |= centred; });
        }
        for (const TDrillPos& hole : Holes) {
            if (!judged(hole)) continue;
            bool onPad = false, fine = false;
            Board.PadsAt(hole.XPos, hole.YPos, [&](size_t pad, bool) {
                onPad = true;
                fine = fine || hit[pad];
            });
            OnPadsJudged += onPad;
            Missed += onPad && !fine;
        }
    }
    double Share() const { return Judged ? static_cast<double>(JudgedOnCopper) / static_cast<double>(Judged) : 0; }
    bool SameHoles(const std::vector<TDrillPos>& Other) const {
        return std::equal(Holes.begin(), Holes.end(), Other.begin(), Other.end(),
                          [](const TDrillPos& a, const TDrillPos& b) { return a.XPos == b.XPos && a.YPos == b.YPos; });
    }
};

// Why a reading does not fit, in the order the checks are made; None: it fits.
enum class TMisfit { OffBoard, NoneOnCopper, ToolsOffCopper, FewOnCopper, OffCentre, None };

TMisfit Misfit(const TDrillFit& Fit, bool HasCopper) {
    if (Fit.OffBoard > 0) return TMisfit::OffBoard;
    if (!Fit.AnyPlated || !HasCopper) return TMisfit::None;
    if (Fit.Judged == 0) return TMisfit::NoneOnCopper;
    if (static_cast<double>(Fit.Unmarked - Fit.Judged) > MaxOffCopperTools * static_cast<double>(Fit.Unmarked))
        return TMisfit::ToolsOffCopper;
    if (Fit.Share() < MinDrillFit) return TMisfit::FewOnCopper;
    if (static_cast<double>(Fit.Missed) > MaxOffCentre * static_cast<double>(Fit.OnPadsJudged)) return TMisfit::OffCentre;
    return TMisfit::None;
}

std::string Count(size_t N) { return IntToText(static_cast<long long>(N)); }

// The refusal for a reading that does not fit: the fault, then why.
std::string MisfitText(const TDrillFit& Fit, TMisfit Why, const TExtents& Area, const std::string& Lead) {
    switch (Why) {
    case TMisfit::OffBoard:
        return std::string(DrillOffBoardFault) + ": " + Lead + Count(Fit.OffBoard) + " of its " + Count(Fit.Holes.size()) +
               " holes lie off the board (X " + NCDim(Area.XMin) + " to " + NCDim(Area.XMax) + " mm, Y " +
               NCDim(Area.YMin) + " to " + NCDim(Area.YMax) + " mm), the first at X" + NCDim(Fit.FirstOffBoard->XPos) +
               " Y" + NCDim(Fit.FirstOffBoard->YPos) + " mm";
    case TMisfit::NoneOnCopper:
        return std::string(DrillMismatchFault) + ": " + Lead + "none of its " + Count(Fit.Unmarked) +
               " holes not marked non-plated lies on the copper";
    case TMisfit::ToolsOffCopper:
        return std::string(DrillMismatchFault) + ": " + Lead + Count(Fit.Unmarked - Fit.Judged) + " of its " +
               Count(Fit.Unmarked) + " holes not marked non-plated are of tools none of whose holes lies on the copper";
    case TMisfit::FewOnCopper:
        return std::string(DrillMismatchFault) + ": " + Lead + "only " + Count(Fit.JudgedOnCopper) + " of the " +
               Count(Fit.Judged) + " holes that belong on copper lie on the copper";
    case TMisfit::OffCentre:
        return std::string(DrillMismatchFault) + ": " + Lead + Count(Fit.Missed) + " of the " + Count(Fit.OnPadsJudged) +
               " holes on its pads lie off the pads' centres (by more than " + NCDim(PadCentreTolerance) + " mm)";
    case TMisfit::None: break;
    }
    return {};
}

} // namespace

bool TGWizModel::LoadDrillFile(const std::string& FileName) {
    LoadFailure = TLoadFailure::None;
    ErrorText.clear();
    if (!GerberData.ReadDrillFile(FileName))
        return FailLoad(GerberData.ReadFailure == TReadFailure::Unreadable ? TLoadFailure::Unreadable
                                                                           : TLoadFailure::NotUnderstood,
                        GerberData.LastErrorMessage);
    const auto mismatch = [&](const std::string& Why) {
        ClearDrillGroups();
        return FailLoad(TLoadFailure::Mismatch, FileName + ": " + Why);
    };
    if (const std::string why = JudgeDrillFile(); !why.empty())
        return mismatch(why + (CopperIncomplete() ? IncompleteCopperNote : ""));
    ClearDrillGroups();
    for (const auto& pos : GerberData.DrillList) {
        // Far out either way, or not a number at all.
        if (!(std::fabs(pos.XPos) <= MaxDrillCoordinate && std::fabs(pos.YPos) <= MaxDrillCoordinate))
            return mismatch(std::string(DrillMismatchFault) + ": its hole at X" + FloatToText(pos.XPos) + " Y" +
                            FloatToText(pos.YPos) + " mm lies more than " + FloatToText(MaxDrillCoordinate) +
                            " mm from the origin");
    }
    AddDrillsToGroups(GerberData.DrillList);
    return true;
}

std::string TGWizModel::JudgeDrillFile() {
    const TBoardFit board(Circuit, GerberData.FlashedPads, GerberData.UndrawnFlashes);
    const TExtents area = HoleArea();
    // A file that states its digit format, or writes decimal numbers, is read in one way only;
    // any other in each way it may be meant: one read in the wrong digit format puts its holes off
    // the board, every one by the same factor, so the copper tells which reading fits.
    const bool oneWay = GerberData.DrillFormatStated || !GerberData.DrillWholeNumbersSeen();
    std::vector<TDrillFit> fits;
    if (oneWay)
        fits.emplace_back(board, area, TDrillNumbers{}, GerberData.DrillList);
    else
        for (const TDrillNumbers& reading : GerberData.DrillReadings()) {
            if (!GerberData.ParseDrillStrings(GerberData.DrillStrings, &reading)) continue;
            if (std::none_of(fits.begin(), fits.end(), [&](const TDrillFit& f) { return f.SameHoles(GerberData.DrillList); }))
                fits.emplace_back(board, area, reading, GerberData.DrillList);
        }
    if (fits.empty()) return DrillMismatchFault;
    const auto describe = [this](const TDrillFit& Fit) { return GerberData.DescribeDrillReading(Fit.Reading); };
    const std::string unstated = oneWay ? "" : "it does not state its digit format, and ";

    std::vector<const TDrillFit*> fitting;
    const TDrillFit* best = nullptr; // of the others: the one that came furthest, then with most on copper
    TMisfit bestWhy = TMisfit::OffBoard;
    for (const TDrillFit& fit : fits) {
        const TMisfit why = Misfit(fit, board.HasCopper());
        if (why == TMisfit::None) {
            fitting.push_back(&fit);
        } else if (!best || why > bestWhy || (why == bestWhy && fit.Share() > best->Share())) {
            best = &fit;
            bestWhy = why;
        }
    }
    // None fits: why, with the counts of the reading that came closest. The format is not named:
    // no other reading would have fitted.
    if (fitting.empty())
        return MisfitText(*best, bestWhy, area, oneWay ? "" : "it does not state its digit format, and no reading of it fits; at best, ");
    if (fitting.size() > 1) {
        // Every hole marked non-plated, or no copper: the board tells nothing between readings
        // that put the holes on it.
        if (!fitting[0]->AnyPlated)
            return unstated + "all its holes are non-plated, so it cannot be told whether it is meant as " +
                   describe(*fitting[0]) + " or as " + describe(*fitting[1]);
        if (!board.HasCopper())
            return unstated + "the board has no copper, so it cannot be told whether it is meant as " +
                   describe(*fitting[0]) + " or as " + describe(*fitting[1]);
        std::stable_sort(fitting.begin(), fitting.end(), [](const TDrillFit* a, const TDrillFit* b) {
            return std::pair(a->OnPads, a->OnCopper) > std::pair(b->OnPads, b->OnCopper);
        });
        const bool byPads = fitting[0]->OnPads > 0;
        const auto count = [byPads](const TDrillFit* f) { return static_cast<double>(byPads ? f->OnPads : f->OnCopper); };
        if (count(fitting[1]) > ClearLead * count(fitting[0]))
            return unstated + "its holes land on the copper " + (byPads ? "pads " : "") + "read as " +
                   describe(*fitting[0]) + " and as " + describe(*fitting[1]) + " alike: which one it means cannot be told";
    }
    GerberData.DrillList = fitting[0]->Holes;
    return {};
}

double TGWizModel::DrillHolesOnCopper() const {
    const TBoardFit board(Circuit, GerberData.FlashedPads, GerberData.UndrawnFlashes);
    const auto& holes = GerberData.DrillList;
    if (!board.HasCopper() || holes.empty()) return 1;
    const auto on = std::count_if(holes.begin(), holes.end(),
                                  [&](const TDrillPos& hole) { return board.OnCopper(hole.XPos, hole.YPos); });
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

void TGWizModel::AddDrillToGroup(double X, double Y, double Diam, bool DiameterStated) {
    int group = -1;
    for (size_t i = 0; i < DrillGroupList.size(); ++i)
        if (DrillGroupList[i].DrillDiameter == Diam && DrillGroupList[i].DiameterStated == DiameterStated) {
            group = static_cast<int>(i);
            break;
        }
    if (group < 0) group = AddDrillGroup(Diam, DiameterStated);
    DrillGroupList[static_cast<size_t>(group)].Holes.push_back(
        TDrillHole{TAffineVector{static_cast<float>(X), static_cast<float>(Y), 0}, false});
}

void TGWizModel::AddDrillsToGroups(const std::vector<TDrillPos>& Holes) {
    std::map<std::pair<double, bool>, size_t> groups;
    for (size_t i = 0; i < DrillGroupList.size(); ++i)
        groups.emplace(std::pair(DrillGroupList[i].DrillDiameter, DrillGroupList[i].DiameterStated), i);
    for (const TDrillPos& hole : Holes) {
        const auto [at, added] = groups.emplace(std::pair(hole.Diam, hole.DiamStated), DrillGroupList.size());
        if (added) AddDrillGroup(hole.Diam, hole.DiamStated);
        DrillGroupList[at->second].Holes.push_back(
            TDrillHole{TAffineVector{static_cast<float>(hole.XPos), static_cast<float>(hole.YPos), 0}, false});
    }
}

namespace {

// The k-th (from 0) number of the order the groups take their tools in: 2, 3, ..., 16, 1.
int ToolInOrder(int K) { return (K + 1) % MaxToolNumber + 1; }

} // namespace

int TGWizModel::DefaultGroupTool(int GroupNumber) const {
    for (int k = 0, n = 0; k < MaxToolNumber; ++k)
        if (ToolInOrder(k) != Settings.CutterTool && ++n == GroupNumber) return ToolInOrder(k);
    return 0;
}

void TGWizModel::AssignGroupTools() {
    std::array<bool, MaxToolNumber + 1> taken{};
    const auto take = [&taken](int Tool) {
        if (Tool >= 1 && Tool <= MaxToolNumber) taken[static_cast<size_t>(Tool)] = true;
    };
    take(Settings.CutterTool);
    for (const TDrillGroup& group : DrillGroupList)
        if (group.ToolChosen) take(group.DrillToolNo);
    int k = 0;
    for (TDrillGroup& group : DrillGroupList) {
        if (group.ToolChosen) continue;
        while (k < MaxToolNumber && taken[static_cast<size_t>(ToolInOrder(k))]) ++k;
        group.DrillToolNo = k < MaxToolNumber ? ToolInOrder(k++) : 0;
    }
}

int TGWizModel::AddDrillGroup(double Diam, bool DiameterStated) {
    ToolsDirty = true;
    TDrillGroup group;
    group.DrillDiameter = Diam;
    group.DiameterStated = DiameterStated;
    DrillGroupList.push_back(std::move(group));
    // Past the numbers there are, a group has no tool until one is chosen for it.
    if (DrillGroupList.size() <= MaxToolNumber)
        AssignGroupTools();
    else
        DrillGroupList.back().DrillToolNo = 0;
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
    AssignGroupTools();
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
    AssignGroupTools();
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
            Size = Max + BoardMargin;
            Centre = Size / 2;
        } else {
            Size = Max + BoardMargin - Min;
            Centre = Max + BoardMargin - Size / 2;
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

TExtents TGWizModel::DrawnCopperExtents() const {
    // The extents are those of the copper drawn last.
    if (GerberData.ExtentsOK) return GerberData.Extents;
    TGerberReader probe;
    probe.GetExtents(Circuit);
    return probe.Extents;
}

TExtents TGWizModel::HoleArea() const {
    TExtents area = BoardArea();
    const TExtents e = DrawnCopperExtents();
    if (e.XMin <= e.XMax && e.YMin <= e.YMax) {
        area.XMin = std::min(area.XMin, e.XMin - BoardMargin);
        area.YMin = std::min(area.YMin, e.YMin - BoardMargin);
        area.XMax = std::max(area.XMax, e.XMax + BoardMargin);
        area.YMax = std::max(area.YMax, e.YMax + BoardMargin);
    }
    return area;
}

TExtents TGWizModel::BoardArea() const {
    const TExtents e = DrawnCopperExtents();
    TExtents board;
    board.XMin = e.XMin > 0 ? 0 : e.XMin;
    board.YMin = e.YMin > 0 ? 0 : e.YMin;
    board.XMax = board.XMin + Settings.BilletX;
    board.YMax = board.YMin + Settings.BilletY;
    return board;
}

void TGWizModel::MirrorShiftsFor(double& ShiftX, double& ShiftY) const {
    ShiftX = ShiftY = 0;
    if (!SolderSide) return;
    // Maps the board's extent onto itself.
    const TExtents board = BoardArea();
    ShiftX = board.XMin + board.XMax;
    ShiftY = board.YMin + board.YMax;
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
