/*
 * Holds the state every controller driver shares and checks moves before a driver gets them. Feeds
 * are clamped, a machine-stop cell read by the driver is latched and counted once, and read step
 * positions are turned into millimetres. A tool change asks the operator through a prompt. Every
 * guarded move goes the same way: add the work offset for program co-ordinates, check the working
 * area, then hand the point to the virtual buffered operation. The motion operations are empty
 * here, so a driver supplies them.
 */
#include "core/ControllerBasic.h"

#include "core/MachineUnits.h"
#include "platform/wire/NumText.h"
#include "core/Utilities.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <numbers>

// A null owner drops the request without posting anything; the queued event belongs to Qt's event
// queue from here on.
void PostNextBlock(QObject* owner, std::intptr_t wParam, std::intptr_t lParam) {
    if (owner)
        QCoreApplication::postEvent(owner, new TNextBlockEvent(wParam, lParam));
}

TControllerBasic::TControllerBasic() {
    Connected = false;
    IsEstopped = false;
    fFeed = 100;
    CurrentTool = -1;
    // A driver's own Initialise cannot run from here; the drivers keep the inherited body.
    TControllerBasic::Initialise();
}

TControllerBasic::~TControllerBasic() = default;

void TControllerBasic::UpdateStatusString() { StatusString.clear(); }
void TControllerBasic::DoLinearBuffered(double, double, double) {}
void TControllerBasic::DoRapidBuffered(double, double, double) {}

// The ceiling is applied before the floor, so the floor wins when they conflict. For example, 30
// becomes 50, 5000 under a ceiling of 3000 becomes 3000, and any value under a ceiling of 40
// becomes 50. With the default infinite ceiling, only the floor applies.
void TControllerBasic::ApplyFeed(double Value) {
    fFeed = Value;
    if (fFeed > frame_.FeedCeiling)
        fFeed = frame_.FeedCeiling;
    // Written so that NaN fails the test and becomes the floor too.
    if (!(fFeed >= 50))
        fFeed = 50;
}

void TControllerBasic::ApplyFeedOverride(double) {}

void TControllerBasic::Initialise() {
    StatusString.clear();
    Homed = false;
}

// Connect returns whatever Connected the driver left it as. The stop latch and shutdown flag are
// cleared either way, but LinkLoss resets only on success.
bool TControllerBasic::Connect() {
    ShuttingDown = false;
    MachineStop = TMachineStop::None;
    if (Connected) LinkLoss = TLinkLoss::None;
    return Connected;
}

void TControllerBasic::Disconnect() { Homed = false; }
// A cell of 1 is the emergency stop and any other non-zero value is another stop. Only the first
// report while nothing is latched is counted. Later reads of the same latch return true without
// counting again. Inside the driver's own stop the latch is still counted, but Stopped and the
// stop count are left alone.
bool TControllerBasic::TakeMachineStopCell(double cell) {
    if (cell == 0) return false;
    if (MachineStop == TMachineStop::None) {
        MachineStop = cell == 1 ? TMachineStop::EmergencyStop : TMachineStop::Other;
        ++machineStops_;
        if (!InOwnStop) {
            Stopped = true;
            CountStop();
        }
    }
    return true;
}

void TControllerBasic::ReleaseMachineStop(const std::function<void()>& clear) {
    // Only a latch that was reported: one set since the last read is found by the next one.
    if (MachineStop == TMachineStop::None) return;
    clear();
    MachineStop = TMachineStop::None;
}

void TControllerBasic::DoLinearRelative(double, double, double) {}

// Marks the read as fresh so that the next ReadStatus applies the motor directions exactly once.
void TControllerBasic::TakeReadSteps(const TIVector& steps) {
    CurrentPosInSteps = steps;
    freshSteps_ = true;
}

void TControllerBasic::ReadStatus() {
    // The directions apply once, to a fresh read: once the link has gone, every poll would flip
    // the stored position again, and a datum taken then would land on the mirror image.
    if (freshSteps_) {
        CurrentPosInSteps.x *= Params->MotorDirectionX;
        CurrentPosInSteps.y *= Params->MotorDirectionY;
        CurrentPosInSteps.z *= Params->MotorDirectionZ;
        freshSteps_ = false;
    }
    // Runs on every call, fresh read or not, so CurrentPos always follows the stored steps.
    StepsToMM(CurrentPosInSteps, CurrentPos);
}

void TControllerBasic::StartBufferedMoves() {}
void TControllerBasic::DoMCodeBuffered(int, double) {}
void TControllerBasic::LinearJog(int, int) {}
void TControllerBasic::LinearJogStop() {}
void TControllerBasic::FinishMoves() {}
void TControllerBasic::HomeAll() {}
void TControllerBasic::Stop() {}
void TControllerBasic::Test() {}
void TControllerBasic::StopReset() {}
void TControllerBasic::Update() {}
void TControllerBasic::RunStart() {}
void TControllerBasic::RunStop() {}
void TControllerBasic::ClearRequestFlag() {}
void TControllerBasic::DripFeedFlush() {}
void TControllerBasic::setOutput(unsigned, bool) {}
void TControllerBasic::WaitForMotionStarted() {}
void TControllerBasic::WaitForMotionComplete() {}
void TControllerBasic::GetNextBlock() {}

void TControllerBasic::DoDebugMessage(const std::string& text) {
    if (fOnDebugMessage)
        fOnDebugMessage(this, text);
}

void TControllerBasic::DoErrorMessage(const std::string& text) {
    if (fOnErrorMessage)
        fOnErrorMessage(this, text);
}

// The tool number is the M-code less 600, so M603 asks for tool 3. An already fitted tool
// short-circuits before waitUntilSafe is called. CurrentTool changes before the prompt, and
// AskingForTool is true only while the prompt is shown.
void TControllerBasic::AskForToolChange(int aMcode, double Diameter, const std::function<bool()>& waitUntilSafe) {
    const int tool = aMcode - 600;
    if (tool == CurrentTool || !waitUntilSafe())
        return;
    CurrentTool = tool;
    askingForTool_ = true;
    ShowToolPrompt("Please change to tool number " + IntToText(tool) + " now" + "\r" + "Tool Diameter: " +
                   DimToText(Diameter) + "mm");
    askingForTool_ = false;
}

void TControllerBasic::ShowToolPrompt(const std::string& text) {
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

// WithinWorkingArea gets copies; whatever it leaves in them is what the report shows.
bool TControllerBasic::CheckWorkingArea(double x, double y, double z, const char* what) {
    double ex = x, ey = y, ez = z;
    if (WithinWorkingArea(ex, ey, ez))
        return true;
    return ReportOutside(ex, ey, ez, what);
}

bool TControllerBasic::CheckArcWorkingArea(const TRVector& start, const TRVector& centre, int axis1, int axis2,
                                           double ccwSweep) {
    // The radius and start angle are measured from the centre in the plane, with axis1 as the
    // angle's zero direction.
    const double d1 = start[axis1] - centre[axis1], d2 = start[axis2] - centre[axis2];
    const double radius = std::hypot(d1, d2);
    const double from = std::atan2(d2, d1);
    const auto at = [&](double angle) {
        TRVector p = start;
        p[axis1] = centre[axis1] + radius * std::cos(angle);
        p[axis2] = centre[axis2] + radius * std::sin(angle);
        return p;
    };
    // The end point is always checked.
    TRVectorList points{at(from + ccwSweep)};
    // The quarter points strictly inside the sweep; a sweep of a whole turn or more passes all four.
    const double quarter = std::numbers::pi / 2;
    const double low = std::min(from, from + ccwSweep), high = std::max(from, from + ccwSweep);
    if (std::isfinite(low) && std::isfinite(high)) {
        // The first quarter multiple above the low angle. For example, from 0.3 with a sweep of
        // 3.0, the high angle is 3.3, first is 1, and the points at 1.571 and 3.142 are added. The
        // cap of four stops a sweep of many turns from looping on.
        const double first = std::floor(low / quarter) + 1;
        for (double k = first; k * quarter < high && k < first + 4; ++k)
            points.push_back(at(k * quarter));
    }
    // The amount of the point furthest out, on each of the plane's axes (the third does not move).
    double worst[3] = {0, 0, 0};
    bool outside = false;
    // Only points outside the area contribute. For each plane axis, the value of greatest
    // magnitude is kept. A point counts as outside only when a plane co-ordinate of it is
    // non-zero.
    for (TRVector p : points) {
        if (WithinWorkingArea(p.x, p.y, p.z))
            continue;
        for (int axis : {axis1, axis2}) {
            outside |= p[axis] != 0;
            if (std::fabs(p[axis]) > std::fabs(worst[axis]))
                worst[axis] = p[axis];
        }
    }
    // The off-plane entry of worst stays zero in the report.
    return !outside || ReportOutside(worst[0], worst[1], worst[2], "Arc move");
}

// Always returns false, so callers can return its result directly.
bool TControllerBasic::ReportOutside(double ex, double ey, double ez, const char* what) {
    const char sep = FormatSettings().DecimalSeparator;
    ui::Ui().MessageBox(std::string(what) + " is out of the machines working area by: X:" + FloatToFixed(ex, 3, sep) +
                            " Y:" + FloatToFixed(ey, 3, sep) + " Z:" + FloatToFixed(ez, 3, sep),
                        "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
    return false;
}

// Program co-ordinates get the work offset before the check, so the check and the queued move both
// use machine co-ordinates. Machine moves pass through unchanged. A rejected point queues nothing.
bool TControllerBasic::GuardedMove(double x, double y, double z, bool program, TMoveKind kind, const char* what) {
    if (program) {
        x += frame_.WorkOffset.x;
        y += frame_.WorkOffset.y;
        z += frame_.WorkOffset.z;
    }
    if (!CheckWorkingArea(x, y, z, what))
        return false;
    if (kind == TMoveKind::Linear)
        DoLinearBuffered(x, y, z);
    else
        DoRapidBuffered(x, y, z);
    return true;
}

bool TControllerBasic::DoLinearBufferedProgram(double x, double y, double z) {
    return GuardedMove(x, y, z, true, TMoveKind::Linear, "Linear move");
}

bool TControllerBasic::DoRapidBufferedProgram(double x, double y, double z) {
    return GuardedMove(x, y, z, true, TMoveKind::Rapid, "Rapid move");
}

bool TControllerBasic::DoRapidBufferedMachine(double x, double y, double z) {
    return GuardedMove(x, y, z, false, TMoveKind::Rapid, "Machine (G28) move");
}

bool TControllerBasic::DoLinearBufferedMachine(double x, double y, double z) {
    return GuardedMove(x, y, z, false, TMoveKind::Linear, "Machine move");
}
