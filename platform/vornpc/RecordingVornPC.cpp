/*
 * Plays the controller for tests. Each TVornPC call is turned into the same request line the TCP
 * client sends, appended to a call list and checked against refused prefixes. Only an accepted
 * call is then applied to in-memory maps for table cells, VR values, axis variables, inputs and
 * outputs. One mutex guards all of it, and the private Record expects that lock to be held
 * already. Single-cell writes to the heartbeat cell go to a separate beat list unless RecordBeats
 * is set.
 */
#include "platform/vornpc/RecordingVornPC.h"

#include "platform/wire/ControllerWire.h"

void TRecordingVornPC::SetOpenOnOpen(bool open) {
    std::lock_guard lock(mutex_);
    openOnOpen_ = open;
}
void TRecordingVornPC::SetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
}
void TRecordingVornPC::RefuseNothing() {
    std::lock_guard lock(mutex_);
    refused_.clear();
}
// Matching is by prefix of the whole line, so Refuse("SET") refuses SETTABLE, SETVR, SETVAR and
// SETAXISVAR alike.
void TRecordingVornPC::Refuse(const std::string& word) {
    std::lock_guard lock(mutex_);
    refused_.push_back(word);
}
void TRecordingVornPC::SetCell(int cell, double value) {
    std::lock_guard lock(mutex_);
    table_[cell] = value;
}
// Cells never written read as 0.0, and the lookup inserts nothing.
double TRecordingVornPC::Cell(int cell) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(cell);
    return it == table_.end() ? 0.0 : it->second;
}
void TRecordingVornPC::SetInput(int input, double value) {
    std::lock_guard lock(mutex_);
    inputs_[input] = value;
}
double TRecordingVornPC::Vr(int n) const {
    std::lock_guard lock(mutex_);
    auto it = vr_.find(n);
    return it == vr_.end() ? 0.0 : it->second;
}
double TRecordingVornPC::AxisVariable(const std::string& name, int axis) const {
    std::lock_guard lock(mutex_);
    auto it = axisVariables_.find({name, axis});
    return it == axisVariables_.end() ? 0.0 : it->second;
}
int TRecordingVornPC::Output(int output) const {
    std::lock_guard lock(mutex_);
    auto it = outputs_.find(output);
    return it == outputs_.end() ? 0 : it->second;
}
std::vector<std::string> TRecordingVornPC::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}
void TRecordingVornPC::RecordBeats(bool record) {
    std::lock_guard lock(mutex_);
    recordBeats_ = record;
}
std::vector<double> TRecordingVornPC::Beats() const {
    std::lock_guard lock(mutex_);
    return beats_;
}
void TRecordingVornPC::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Called with the lock held.
bool TRecordingVornPC::Record(const std::string& line) {
    // The line is appended before the refusal check, so Calls() lists refused attempts too.
    calls_.push_back(line);
    for (const auto& word : refused_)
        if (line.compare(0, word.size(), word) == 0) return false;
    return true;
}

std::string TRecordingVornPC::HostAddress() const {
    std::lock_guard lock(mutex_);
    return host_;
}
void TRecordingVornPC::SetHostAddress(const std::string& address) {
    std::lock_guard lock(mutex_);
    host_ = address;
}
bool TRecordingVornPC::Open(int portType, int port) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("OPEN").Add(portType).Add(port).Text())) return false;
    // A refused Open leaves open_ as it was; an accepted one takes the value set by SetOpenOnOpen.
    open_ = openOnOpen_;
    return true;
}
bool TRecordingVornPC::IsOpen(int) {
    std::lock_guard lock(mutex_);
    return open_;
}
bool TRecordingVornPC::Close() {
    std::lock_guard lock(mutex_);
    // The refusal result is ignored here, so Close always reports true and always marks the link
    // closed.
    Record("CLOSE");
    open_ = false;
    return true;
}
bool TRecordingVornPC::GetTable(int first, int count, std::span<double> values) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::GetTable(first, count))) return false;
    // The request is recorded before count is checked, so a bad count shows up in Calls() yet
    // fails with values untouched. With only cell 5 set to 1.5, GetTable(5, 2, v) fills v with 1.5
    // and 0.0.
    if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
    for (int i = 0; i < count; ++i) {
        auto it = table_.find(first + i);
        values[static_cast<size_t>(i)] = it == table_.end() ? 0.0 : it->second;
    }
    return true;
}
bool TRecordingVornPC::SetTable(int first, int count, std::span<const double> values) {
    std::lock_guard lock(mutex_);
    // The heartbeat cell of the controller program (platform/wire knows no table layout).
    constexpr int heartbeatCell = 120;
    // A heartbeat write skips Record, so it neither appears in Calls() nor can be refused, but it
    // still updates the cell so Cell sees the latest beat.
    if (first == heartbeatCell && count == 1 && !values.empty() && !recordBeats_) {
        beats_.push_back(values[0]);
        table_[first] = values[0];
        return true;
    }
    if (!Record(vornrequest::SetTable(first, count, values))) return false;
    if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
    for (int i = 0; i < count; ++i) table_[first + i] = values[static_cast<size_t>(i)];
    return true;
}
bool TRecordingVornPC::GetVr(int n, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::GetVr(n))) return false;
    // count is checked first, so reading a missing VR answers 0.0 without inserting an entry.
    value = vr_.count(n) ? vr_[n] : 0.0;
    return true;
}
bool TRecordingVornPC::SetVr(int n, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::SetVr(n, value))) return false;
    vr_[n] = value;
    return true;
}
bool TRecordingVornPC::Execute(const std::string& command) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::Execute(command));
}
bool TRecordingVornPC::Run(const std::string& program) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::Run(program));
}
bool TRecordingVornPC::Base(int count, std::span<const int> axes) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::Base(count, axes))) return false;
    // A count below 1 is rejected and base_ keeps its value, so base_ never becomes empty and
    // front() in the variable calls always has an axis, 0 until a Base is accepted.
    if (count < 1 || static_cast<size_t>(count) > axes.size()) return false;
    base_.assign(axes.begin(), axes.begin() + count);
    return true;
}
bool TRecordingVornPC::GetVariable(const std::string& name, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::GetVariable(name))) return false;
    // Stored under the first axis of the last accepted Base: after Base(2, {3, 1}),
    // SetVariable("SPEED", 10) makes AxisVariable("SPEED", 3) return 10. An unknown key reads as
    // 0.0 and is inserted by operator[].
    value = axisVariables_[{name, base_.front()}];
    return true;
}
bool TRecordingVornPC::SetVariable(const std::string& name, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::SetVariable(name, value))) return false;
    axisVariables_[{name, base_.front()}] = value;
    return true;
}
bool TRecordingVornPC::GetAxisVariable(const std::string& name, int axis, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::GetAxisVariable(name, axis))) return false;
    value = axisVariables_[{name, axis}];
    return true;
}
bool TRecordingVornPC::SetAxisVariable(const std::string& name, int axis, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::SetAxisVariable(name, axis, value))) return false;
    axisVariables_[{name, axis}] = value;
    return true;
}
bool TRecordingVornPC::MoveAbs(int count, std::span<const double> positions) {
    std::lock_guard lock(mutex_);
    // Moves, datum, cancel and rapid stop are only recorded; no position state is kept.
    return Record(vornrequest::MoveAbs(count, positions));
}
bool TRecordingVornPC::MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::MoveAbsSP(count, positions, axes));
}
bool TRecordingVornPC::MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                                     double linear) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::MoveHelicalSP(finish1, finish2, centre1, centre2, direction, linear));
}
bool TRecordingVornPC::Datum(int sequence, int axis) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::Datum(sequence, axis));
}
bool TRecordingVornPC::Cancel(int mode) {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::Cancel(mode));
}
bool TRecordingVornPC::RapidStop() {
    std::lock_guard lock(mutex_);
    return Record(vornrequest::RapidStop());
}
bool TRecordingVornPC::In(int first, int last, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::In(first, last))) return false;
    // Only the first input of the range is answered; last appears only in the request line.
    value = inputs_.count(first) ? inputs_[first] : 0.0;
    return true;
}
bool TRecordingVornPC::Op(int output, int state) {
    std::lock_guard lock(mutex_);
    if (!Record(vornrequest::Op(output, state))) return false;
    outputs_[output] = state;
    return true;
}
