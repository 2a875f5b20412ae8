#pragma once
// The Vorn PC control: the link to the Vorn controller's PC-control service. Positions and
// distances are motor steps, speeds steps per second. Every operation returns a success flag.
// One object is shared by the streaming thread and the driver: each request and its answer are
// made under one lock, so calls from two threads never interleave.

#include <functional>
#include <memory>
#include <span>
#include <string>

class TVornPC {
public:
    virtual ~TVornPC() = default;

    // The controller's address, used by the next Open.
    virtual std::string HostAddress() const = 0;
    virtual void SetHostAddress(const std::string& address) = 0;

    // Starts opening the link (port type 2, port 3240); IsOpen turns true once the controller has
    // answered. Ports pass through the endpoint setting (platform/wire/ControllerAddress.h).
    virtual bool Open(int portType, int port) = 0;
    virtual bool IsOpen(int port) = 0;
    virtual bool Close() = 0;

    virtual bool GetTable(int first, int count, std::span<double> values) = 0;
    virtual bool SetTable(int first, int count, std::span<const double> values) = 0;
    virtual bool GetVr(int n, double& value) = 0;
    virtual bool SetVr(int n, double value) = 0;

    virtual bool Execute(const std::string& command) = 0;
    // A program name, or "RAPIDSTOP(2)".
    virtual bool Run(const std::string& program) = 0;

    virtual bool Base(int count, std::span<const int> axes) = 0;
    // An axis parameter of the first base axis.
    virtual bool GetVariable(const std::string& name, double& value) = 0;
    virtual bool SetVariable(const std::string& name, double value) = 0;
    virtual bool GetAxisVariable(const std::string& name, int axis, double& value) = 0;
    virtual bool SetAxisVariable(const std::string& name, int axis, double value) = 0;

    virtual bool MoveAbs(int count, std::span<const double> positions) = 0;
    virtual bool MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes) = 0;
    // Finish and centre relative to the start of the move; direction 1 clockwise, 0 counter-clockwise.
    virtual bool MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                               double linear) = 0;
    // Sequence 3 homes in the positive direction, 4 in the negative; axis -1 means the first base axis.
    virtual bool Datum(int sequence, int axis = -1) = 0;
    virtual bool Cancel(int mode) = 0;
    virtual bool RapidStop() = 0;

    virtual bool In(int first, int last, double& value) = 0;
    virtual bool Op(int output, int state) = 0;
};

// The request line of each operation, shared by the TCP client and the recording fake, so what a
// test records is exactly what goes on the wire. A count beyond its values takes only what is there.
namespace vornrequest {
std::string GetTable(int first, int count);
std::string SetTable(int first, int count, std::span<const double> values);
std::string GetVr(int n);
std::string SetVr(int n, double value);
std::string Execute(const std::string& command);
std::string Run(const std::string& program);
std::string Base(int count, std::span<const int> axes);
std::string GetVariable(const std::string& name);
std::string SetVariable(const std::string& name, double value);
std::string GetAxisVariable(const std::string& name, int axis);
std::string SetAxisVariable(const std::string& name, int axis, double value);
std::string MoveAbs(int count, std::span<const double> positions);
std::string MoveAbsSP(int count, std::span<const double> positions, std::span<const int> axes);
std::string MoveHelicalSP(double finish1, double finish2, double centre1, double centre2, int direction,
                          double linear);
std::string Datum(int sequence, int axis);
std::string Cancel(int mode);
std::string RapidStop();
std::string In(int first, int last);
std::string Op(int output, int state);
} // namespace vornrequest

// A new control: the TCP client, unless a test has installed a factory of its own.
std::unique_ptr<TVornPC> CreateVornPC();
// Installs a factory (empty restores the TCP client).
void SetVornPCFactory(std::function<std::unique_ptr<TVornPC>()> factory);
std::unique_ptr<TVornPC> CreateTcpVornPC();
