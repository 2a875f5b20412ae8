/*
 * A project and controller that record each forwarded call as a string in one shared log vector
 * and answer from public fields, so a test can set answers and read back the calls. FakeControl
 * puts the dispatch table built over such a project behind IDispatch, counts its references, and
 * counts every modified notice the table raises. TDispatchScope lets only one call at a time hold
 * the project's busy flag.
 */
#pragma once
// A stand-in for the control's project: it logs every forwarded call with its arguments and
// answers from settable values, so the dispatch table can be checked without a controller.

#include "loader/CommLink.h"

#include <string>
#include <vector>

// log points at the owning FakeProject's log, so the controller must not outlive that project.
struct FakeController {
    std::vector<std::string>* log;
    // 20000 ms reads back as 20 s through the Timeout property.
    int timeoutMs = 20000;
    // The comma expression logs first and then returns true, whatever the project's answer field
    // holds.
    bool IsLocked() { return log->push_back("IsLocked"), true; }
    bool Lock(unsigned long code) { return log->push_back("Lock " + std::to_string(code)), true; }
    bool Unlock(unsigned long code) { return log->push_back("Unlock " + std::to_string(code)), true; }
    // Bounded to 5..120 s, as the controller keeps it.
    void SetTimeout(int seconds) { timeoutMs = (seconds < 5 ? 5 : seconds > 120 ? 120 : seconds) * 1000; }
    int GetTimeoutMs() const { return timeoutMs; }
};

struct FakeProject {
    class TDispatchScope {
    public:
        // entered_ records whether the project was free on entry. busy is set either way, which is
        // harmless because it was already true.
        explicit TDispatchScope(FakeProject& project) : project_(project), entered_(!project.busy) {
            project_.busy = true;
        }
        ~TDispatchScope() {
            // Only the scope that actually took the project frees it, so a refused nested scope
            // leaves the outer call still busy.
            if (entered_) project_.busy = false;
        }
        explicit operator bool() const { return entered_; }

    private:
        FakeProject& project_;
        bool entered_;
    };

    // Declared before controller so that, in member order, log already exists when controller
    // takes its address.
    std::vector<std::string> log;
    FakeController controller{&log};
    bool busy = false;
    bool answer = true; // what every BOOL operation answers
    // Returned by GetControllerType; set it to -1 to check how a negative type is converted.
    int controllerType = 464;
    CCommLink link;
    // Stays false until the first SetCommLink, so GetCommLink reports no link on a fresh project.
    bool hasLink = false;
    std::string projectFile, key;
    bool gauge = false, open = false, loadWhileRunning = false;
    unsigned long encryptionType = 0;

    // Returns answer, so every bool operation built on Log succeeds or fails together.
    bool Log(const std::string& call) { return log.push_back(call), answer; }

    int GetControllerType() { return Log("GetControllerType"), controllerType; }
    double GetControllerSystemVersion() { return Log("GetControllerSystemVersion"), 2.03; }
    FakeController& GetController() { return controller; }
    // With no link, out is left untouched and false is returned.
    bool GetCommLink(CCommLink& out) {
        Log("GetCommLink");
        if (hasLink) out = link;
        return hasLink;
    }
    bool SetCommLink(const CCommLink& in) {
        link = in;
        hasLink = true;
        return Log("SetCommLink " + in.Format());
    }
    std::string GetProjectFile() { return Log("GetProjectFile"), projectFile; }
    // The comma operator stores the path first, then returns Log's answer.
    bool SetProjectFile(const std::string& path) { return projectFile = path, Log("SetProjectFile " + path); }
    // Answers 2 or 0 rather than a bool.
    int FastLoadProject() { return Log("FastLoadProject") ? 2 : 0; }
    bool LoadProject(const std::string& path, bool check) {
        return Log("LoadProject '" + path + "' " + std::to_string(check));
    }
    bool CheckProject(const std::string& path) { return Log("CheckProject '" + path + "'"); }
    bool LoadProgram(const std::string& file, bool compile, bool noEcho) {
        return Log("LoadProgram " + file + " " + std::to_string(compile) + " " + std::to_string(noEcho));
    }
    bool FastLoadProgram(const std::string& file, bool compile) {
        return Log("FastLoadProgram " + file + " " + std::to_string(compile));
    }
    bool GetRunFromEPROM() { return Log("GetRunFromEPROM"); }
    bool SetRunFromEPROM(bool on) { return Log("SetRunFromEPROM " + std::to_string(on)); }
    bool HaltPrograms() { return Log("HaltPrograms"); }
    bool DeleteTable() { return Log("DeleteTable"); }
    bool DeleteAll() { return Log("DeleteAll"); }
    bool LoadTable(const std::string& file) { return Log("LoadTable " + file); }
    bool AutoRun() { return Log("AutoRun"); }
    bool CompileProgram(const std::string& name) { return Log("CompileProgram " + name); }
    bool CompileAll() { return Log("CompileAll"); }
    bool StoreInEPROM() { return Log("StoreInEPROM"); }
    bool DeleteProgram(const std::string& name) { return Log("DeleteProgram " + name); }
    // The gauge, key, load-while-running and encryption accessors never call Log, which is why
    // their cases expect an empty log line.
    bool GetDisplayGauge() const { return gauge; }
    void SetDisplayGauge(bool on) { gauge = on; }
    std::string GetDecryptionKey() const { return key; }
    void SetDecryptionKey(const std::string& text) { key = text; }
    // Returns the open field, not answer.
    bool IsOpen() { return Log("IsOpen"), open; }
    void SetOpen(bool on) { open = on, Log("SetOpen " + std::to_string(on)); }
    void SetGaugePosition(int x, int y) { Log("SetGaugePosition " + std::to_string(x) + " " + std::to_string(y)); }
    void ClearGaugePosition() { Log("ClearGaugePosition"); }
    bool GetLoadWhileRunning() const { return loadWhileRunning; }
    void SetLoadWhileRunning(bool on) { loadWhileRunning = on; }
    unsigned long GetEncryptionType() const { return encryptionType; }
    void SetEncryptionType(unsigned long type) { encryptionType = type; }
};

#include "loader/dll/KestrelwayDispatch.h"

#include <atomic>

// The control's dispatch table over a fake project, as an object a host can hold and call.
class FakeControl final : public com::IDispatch {
public:
    // The lambda is the table's modified callback; each call adds one to modified.
    FakeControl() { table = kestrelway::MakeKestrelwayDispatch(project, [this] { ++modified; }); }
    com::HRESULT QueryInterface(const com::IID& iid, void** object) override {
        // Only IUnknown and IDispatch are served; any other iid nulls *object and returns
        // E_NOINTERFACE.
        if (!(iid == com::IID_IUnknown || iid == com::IID_IDispatch)) return *object = nullptr, com::E_NOINTERFACE;
        *object = static_cast<com::IDispatch*>(this);
        AddRef();
        return com::S_OK;
    }
    com::ULONG AddRef() override { return ++refs; }
    // Never deletes, so a count reaching zero has no effect.
    com::ULONG Release() override { return --refs; } // lives on the test's stack
    com::HRESULT GetTypeInfoCount(unsigned* count) override { return *count = 1, com::S_OK; }
    // The iid and locale are ignored; the table alone resolves names.
    com::HRESULT GetIDsOfNames(const com::IID&, const com::OLECHAR* const* names, unsigned count, com::LCID,
                               com::DISPID* ids) override {
        return table.GetIDsOfNames(names, count, ids);
    }
    // The iid and locale are ignored; id, flags and arguments go to the table unchanged.
    com::HRESULT Invoke(com::DISPID id, const com::IID&, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                        com::VARIANT* result, com::EXCEPINFO* info, unsigned* argErr) override {
        return table.Invoke(id, flags, params, result, info, argErr);
    }
    // A reference for a driver; the control outlives it.
    com::ComPtr<com::IDispatch> Ref() {
        // The extra reference is handed to Attach, so the returned pointer's eventual Release
        // balances it.
        AddRef();
        return com::ComPtr<com::IDispatch>::Attach(this);
    }

    FakeProject project;
    com::TDispatchTable table;
    int modified = 0;
    std::atomic<com::ULONG> refs{0};
};
