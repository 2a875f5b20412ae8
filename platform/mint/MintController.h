#pragma once
// The Mint control of the NextMove controller: its link (the controller's USB node, reached on the
// simulated controller's PC-control service), program download and run, COMMS registers,
// contouring set-up, vector and circle moves, homing, stop, drive enable, move-buffer and input
// state, and the controller's event reports. Indexed properties of the control are getter/setter
// pairs (`Feedrate(axis)` / `SetFeedrate(axis, value)`).
//
// Failures are results: an operation that fails returns false (or 0), and the failure is kept as
// the control's error until ClearError, so a caller can run a sequence and test once, as it would
// catch the control's exception. Every request and its answer are made under one lock.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

class QObject;
class TControllerLink;

class TMintController {
public:
    TMintController();
    ~TMintController();
    TMintController(const TMintController&) = delete;
    TMintController& operator=(const TMintController&) = delete;

    // The request time-out (ms): "ICMTimeoutBBP2" under the local machine's
    // "\Software\Baldor\MILServer\" key, read when the link is made; 15000 without it.
    static int ReadTimeoutSetting();

    bool SetUSBControllerLink(int node);
    bool SetNullLink();
    bool Linked() const;

    // The control's own build number.
    int AAABuild() const;
    void SetAAABuild(int build);

    bool DoMintFileDownload(const std::string& fileName);
    bool DoMintRun();

    // Event reports: OnDPREvent(code) is called on the thread that created the control (through
    // the Qt event loop when there is one; else by DeliverEvents).
    bool InstallDPREventHandler(bool install);
    std::function<void(int code)> OnDPREvent;
    // Fetches the pending reports and delivers them now.
    void DeliverEvents();

    double Comms(int index);
    bool SetComms(int index, double value);

    bool DoCancel(int axis);
    bool DoStop(int axis);
    bool DriveEnable(int axis);
    bool SetDriveEnable(int axis, bool enable);
    bool SetContourParameter(int axis, int parameter, double value);
    double ContourAngle(int axis);
    bool SetContourAngle(int axis, double angle);
    double ContourMode(int axis);
    bool SetContourMode(int axis, double mode);
    double Feedrate(int axis);
    bool SetFeedrate(int axis, double stepsPerSecond);

    bool VectorA(int count, std::span<const int> axes, std::span<const double> positions);
    bool VectorR(int count, std::span<const int> axes, std::span<const double> distances);
    // Arc from the end of the buffered moves about an absolute centre; positive angle (degrees)
    // counter-clockwise.
    bool CircleA(int axis1, int axis2, double centre1, double centre2, double angle);
    bool SetMoveA(int axis, double position);
    // 0 searches in the negative direction, 2 in the positive.
    bool SetHome(int axis, double value);
    double Home(int axis);

    bool Idle(int axis);
    int MoveBufferFree(int axis);
    int MoveBufferStatus(int axis);
    double PosDemand(int axis);
    int InState(int bank);
    int Out(int bank);
    bool SetOut(int bank, int value);

    bool ErrorRaised() const;
    std::string LastError() const;
    void ClearError();

private:
    bool Call(const std::string& line, std::vector<double>& values, std::string_view payload = {});
    bool Send(const std::string& line);
    double Fetch(const std::string& line);
    bool Fail(const std::string& error);
    bool Vector(const char* word, int count, std::span<const int> axes, std::span<const double> values);
    void PollLoop();
    void StopPolling();

    mutable std::mutex mutex_;
    std::unique_ptr<TControllerLink> link_;
    int timeoutMs_ = 15000;
    int build_ = 5500;
    std::string lastError_;
    bool errorRaised_ = false;

    std::mutex eventMutex_;
    std::vector<int> pendingEvents_;
    std::unique_ptr<QObject> context_;
    std::thread poller_;
    bool polling_ = false;
};
