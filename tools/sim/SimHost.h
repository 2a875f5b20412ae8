#pragma once
// What the simulator's services reach of the shared controller state: the program store, the
// run state of the programs, VR and TABLE, and the request log. Every call is locked by the
// controller; a service holds no lock of its own across calls.

#include <string>
#include <vector>

struct TSimProgram {
    std::string name;
    std::string text;            // lines separated by CR
    std::string type = "BASIC";  // as the directory lists it: "BASIC", "Text", ...
    std::string runType = "NONE"; // "NONE", "MANUAL" or "AUTO"
    int priority = 0;            // process of an AUTO program
    bool compiled = false;
    bool running = false;
};

// What the command port says of itself: its type, firmware version and power-up mode.
struct TSimCommandIdentity {
    std::string controlType = "464";
    std::string version = "2.0300";
    int powerUp = 0;
};

class ISimHost {
public:
    virtual ~ISimHost() = default;

    virtual std::vector<TSimProgram> Programs() const = 0;
    virtual bool FindProgram(const std::string& name, TSimProgram& program) const = 0;
    // Adds or replaces a program of that name (names compare without case).
    virtual void StoreProgram(const TSimProgram& program) = 0;
    virtual bool DeleteProgram(const std::string& name) = 0;
    virtual void DeleteAllPrograms() = 0;
    virtual bool SetRunType(const std::string& name, const std::string& runType, int priority) = 0;
    // Starts a program; "MAIN" gets its stream behaviour. False when there is no such program.
    virtual bool RunProgram(const std::string& name) = 0;
    virtual void HaltPrograms() = 0;
    // Starts every program whose run type is AUTO.
    virtual void AutoRun() = 0;

    virtual bool GetVrValue(int n, double& value) const = 0;
    virtual bool SetVrValue(int n, double value) = 0;
    virtual bool GetTableValue(int cell, double& value) const = 0;
    virtual bool SetTableValue(int cell, double value) = 0;

    virtual TSimCommandIdentity CommandIdentity() const = 0;
    virtual void SetCommandIdentity(const TSimCommandIdentity& identity) = 0;
    // Appends to the request log under the service's name ("PC", "NM", "CMD").
    virtual void LogRequest(const std::string& service, int connection, const std::string& line) = 0;
};
