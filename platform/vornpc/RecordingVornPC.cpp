#include "platform/vornpc/RecordingVornPC.h"

#include "core/ControllerWire.h"

namespace {

template <typename T>
wire::TLineWriter& AddAll(wire::TLineWriter& line, std::span<const T> values, int count) {
    for (int i = 0; i < count && static_cast<size_t>(i) < values.size(); ++i) line.Add(values[static_cast<size_t>(i)]);
    return line;
}

} // namespace

void TRecordingVornPC::SetOpenOnOpen(bool open) {
    std::lock_guard lock(mutex_);
    openOnOpen_ = open;
}
void TRecordingVornPC::SetOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
}
void TRecordingVornPC::Refuse(const std::string& word) {
    std::lock_guard lock(mutex_);
    refused_.push_back(word);
}
void TRecordingVornPC::SetCell(int cell, double value) {
    std::lock_guard lock(mutex_);
    table_[cell] = value;
}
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
void TRecordingVornPC::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Called with the lock held.
bool TRecordingVornPC::Record(const std::string& line) {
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
    open_ = openOnOpen_;
    return true;
}
bool TRecordingVornPC::IsOpen(int) {
    std::lock_guard lock(mutex_);
    return open_;
}
bool TRecordingVornPC::Close() {
    std::lock_guard lock(mutex_);
    Record("CLOSE");
    open_ = false;
    return true;
}
bool TRecordingVornPC::GetTable(int first, int count, std::span<double> values) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("GETTABLE").Add(first).Add(count).Text())) return false;
    if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
    for (int i = 0; i < count; ++i) {
        auto it = table_.find(first + i);
        values[static_cast<size_t>(i)] = it == table_.end() ? 0.0 : it->second;
    }
    return true;
}
bool TRecordingVornPC::SetTable(int first, int count, std::span<const double> values) {
    std::lock_guard lock(mutex_);
    wire::TLineWriter line("SETTABLE");
    line.Add(first).Add(count);
    if (!Record(AddAll(line, values, count).Text())) return false;
    if (count < 0 || static_cast<size_t>(count) > values.size()) return false;
    for (int i = 0; i < count; ++i) table_[first + i] = values[static_cast<size_t>(i)];
    return true;
}
bool TRecordingVornPC::GetVr(int n, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("GETVR").Add(n).Text())) return false;
    value = vr_.count(n) ? vr_[n] : 0.0;
    return true;
}
bool TRecordingVornPC::SetVr(int n, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("SETVR").Add(n).Add(value).Text())) return false;
    vr_[n] = value;
    return true;
}
bool TRecordingVornPC::Execute(const std::string& command) {
    std::lock_guard lock(mutex_);
    return Record(wire::TLineWriter("EXECUTE").Tail(command).Text());
}
bool TRecordingVornPC::Run(const std::string& program) {
    std::lock_guard lock(mutex_);
    return Record(wire::TLineWriter("RUN").Tail(program).Text());
}
bool TRecordingVornPC::Base(int count, std::span<const int> axes) {
    std::lock_guard lock(mutex_);
    wire::TLineWriter line("BASE");
    line.Add(count);
    if (!Record(AddAll(line, axes, count).Text())) return false;
    if (count < 1 || static_cast<size_t>(count) > axes.size()) return false;
    base_.assign(axes.begin(), axes.begin() + count);
    return true;
}
bool TRecordingVornPC::GetVariable(const std::string& name, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("GETVAR").Add(std::string_view(name)).Text())) return false;
    value = axisVariables_[{name, base_.front()}];
    return true;
}
bool TRecordingVornPC::SetVariable(const std::string& name, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("SETVAR").Add(std::string_view(name)).Add(value).Text())) return false;
    axisVariables_[{name, base_.front()}] = value;
    return true;
}
bool TRecordingVornPC::GetAxisVariable(const std::string& name, int axis, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("GETAXISVAR").Add(std::string_view(name)).Add(axis).Text())) return false;
    value = axisVariables_[{name, axis}];
    return true;
}
bool TRecordingVornPC::SetAxisVariable(const std::string& name, int axis, double value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("SETAXISVAR").Add(std::string_view(name)).Add(axis).Add(value).Text()))
        return false;
    axisVariables_[{name, axis}] = value;
    return true;
}
bool TRecordingVornPC::MoveAbs(int count, std::span<const double> positions) {
    std::lock_guard lock(mutex_);
    wire::TLineWriter line("MOVEABS");
    line.Add(count);
    return Record(AddAll(line, positions, count).Text());
}
bool TRecordingVornPC::MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) {
    std::lock_guard lock(mutex_);
    wire::TLineWriter line("MOVEABSSP");
    line.Add(count);
    AddAll(line, positions, count);
    return Record(AddAll(line, axes, count).Text());
}
bool TRecordingVornPC::MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                                     double linear) {
    std::lock_guard lock(mutex_);
    return Record(wire::TLineWriter("MOVEHELICALSP")
                      .Add(finish1)
                      .Add(finish2)
                      .Add(centre1)
                      .Add(centre2)
                      .Add(direction)
                      .Add(linear)
                      .Text());
}
bool TRecordingVornPC::Datum(int sequence, int axis) {
    std::lock_guard lock(mutex_);
    wire::TLineWriter line("DATUM");
    line.Add(sequence);
    if (axis >= 0) line.Add(axis);
    return Record(line.Text());
}
bool TRecordingVornPC::Cancel(int mode) {
    std::lock_guard lock(mutex_);
    return Record(wire::TLineWriter("CANCEL").Add(mode).Text());
}
bool TRecordingVornPC::RapidStop() {
    std::lock_guard lock(mutex_);
    return Record("RAPIDSTOP");
}
bool TRecordingVornPC::In(int first, int last, double& value) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("IN").Add(first).Add(last).Text())) return false;
    value = inputs_.count(first) ? inputs_[first] : 0.0;
    return true;
}
bool TRecordingVornPC::Op(int output, int state) {
    std::lock_guard lock(mutex_);
    if (!Record(wire::TLineWriter("OP").Add(output).Add(state).Text())) return false;
    outputs_[output] = state;
    return true;
}
