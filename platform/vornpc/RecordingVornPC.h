#pragma once
// A TVornPC for unit tests: records every call as the request line the TCP client would send, and
// keeps TABLE, VR, axis parameters and inputs in memory. Thread-safe. The PC's heartbeats (writes of
// the heartbeat cell alone, which come from a thread of their own) are kept apart in Beats(),
// unless RecordBeats is set.

#include "platform/vornpc/VornPC.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TRecordingVornPC : public TVornPC {
public:
    // What IsOpen reports after Open (and until Close or SetOpen).
    void SetOpenOnOpen(bool open);
    void SetOpen(bool open);
    // A call whose request line starts with this word returns false (and changes nothing).
    void Refuse(const std::string& word);
    // Takes every call again.
    void RefuseNothing();

    void SetCell(int cell, double value);
    double Cell(int cell) const;
    void SetInput(int input, double value);
    std::vector<std::string> Calls() const;
    void RecordBeats(bool record);
    std::vector<double> Beats() const;
    void ClearCalls();

    std::string HostAddress() const override;
    void SetHostAddress(const std::string& address) override;
    bool Open(int portType, int port) override;
    bool IsOpen(int port) override;
    bool Close() override;
    bool GetTable(int first, int count, std::span<double> values) override;
    bool SetTable(int first, int count, std::span<const double> values) override;
    bool GetVr(int n, double& value) override;
    bool SetVr(int n, double value) override;
    bool Execute(const std::string& command) override;
    bool Run(const std::string& program) override;
    bool Base(int count, std::span<const int> axes) override;
    bool GetVariable(const std::string& name, double& value) override;
    bool SetVariable(const std::string& name, double value) override;
    bool GetAxisVariable(const std::string& name, int axis, double& value) override;
    bool SetAxisVariable(const std::string& name, int axis, double value) override;
    bool MoveAbs(int count, std::span<const double> positions) override;
    bool MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) override;
    bool MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                       double linear) override;
    bool Datum(int sequence, int axis) override;
    bool Cancel(int mode) override;
    bool RapidStop() override;
    bool In(int first, int last, double& value) override;
    bool Op(int output, int state) override;

    double Vr(int n) const;
    double AxisVariable(const std::string& name, int axis) const;
    int Output(int output) const;

private:
    bool Record(const std::string& line);

    mutable std::mutex mutex_;
    std::string host_;
    bool open_ = false;
    bool openOnOpen_ = true;
    std::vector<std::string> refused_;
    std::vector<std::string> calls_;
    bool recordBeats_ = false;
    std::vector<double> beats_;
    std::map<int, double> table_;
    std::map<int, double> inputs_;
    std::vector<int> base_{0};
    std::map<int, double> vr_;
    std::map<std::pair<std::string, int>, double> axisVariables_;
    std::map<int, int> outputs_;
};
