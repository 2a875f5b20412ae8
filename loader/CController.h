#pragma once
// The connected controller as the loader sees it: it owns the link, keeps what the link receives
// and talks the controller's line protocol (a command line out; echo, answer and the ">>" prompt
// back). The list it is built on holds the controller's program directory.

#include "loader/CComms.h"
#include "loader/CCyclicCharBuffer.h"
#include "loader/ProgramData.h"
#include "loader/ProgramTypes.h"
#include "loader/TList.h"

#include <atomic>
#include <memory>
#include <string>

class CProject;
class CProgressCtrl;

class CController : public CTList<CProgramData>, public CCommsReceiver, public ICommandAvailability {
public:
    static constexpr int ChannelCount = 10;
    static constexpr int DefaultReplyWaitMs = 20000;
    // The receive buffer starts at 1024 characters and grows rather than lose a long reply.
    static constexpr int ReceiveBufferSize = 1024;
    static constexpr int ReceiveBufferLimit = 16 * 1024 * 1024;

    // Capability row of a controller type.
    struct TCapability {
        int Type;
        int Family;
        int FastProject;
        int Command21;
        int Command32;
    };

    // While a command waits for its reply the thread's messages are pumped, so a call of the
    // control can arrive inside the wait. The control refuses such calls: IsBusy() is true while
    // a command or a mode switch is under way, and a command started meanwhile fails at once.
    class TBusyScope {
    public:
        explicit TBusyScope(CController& controller) : m_Controller(controller) { ++m_Controller.m_nBusy; }
        ~TBusyScope() { --m_Controller.m_nBusy; }
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

    private:
        CController& m_Controller;
    };

    CController();
    ~CController() override;

    // Command layer.
    CComms* CreateComms(ELinkType type);
    bool Open(CProject* owner, const CCommLink* link);
    bool SetCommLink(const CCommLink* link, bool unused = false);
    bool GetCommLink(CCommLink* link, bool* flowControl);
    void CloseComms();
    bool IsOpen();
    void Receive(int length, const char* data) override;
    bool SendString(const std::string& text);
    bool SendCommand(const std::string& command, std::string* reply, int minimumWaitMs = 50);
    bool ReadResponse(int minimumWaitMs);
    std::string GetReplyText() const;
    void EnterChannelMode();
    void ExitChannelMode();
    void SetTimeout(int seconds);
    int GetTimeoutMs() const { return m_nReplyWaitMs; }
    bool GetLoadWhileRunning() const { return m_bLoadWhileRunning; }
    void SetLoadWhileRunning(bool on) { m_bLoadWhileRunning = on; }
    CComms* GetComms() const { return m_pComms.get(); }
    // Puts a transport of the caller's making in place of the current one (another transport kind
    // or a test's stand-in).
    void AttachComms(std::unique_ptr<CComms> comms) { m_pComms = std::move(comms); }
    CProject* GetOwner() const { return m_pOwner; }
    bool IsChannelMode() const { return m_nChannelMode != 0; }
    bool IsBusy() const { return m_nBusy > 0; }
    // The last command failed because the link was lost (or its write failed): the record then
    // holds code 8 with the link, and that cause stands over any code of the operation's own.
    bool CommandLostLink() const { return m_bCommandLostLink; }
    // Stores an operation's own code for a failed command, unless the command lost the link.
    void SetCommandError(int code, const std::string& detail);
    const std::string& GetChannelText(int channel) const { return m_strChannel[channel]; }

    // Queries. Only an answer that is a controller type (a positive decimal number) or a version (a
    // decimal number) counts: no answer, a lost link or any other text fails the query with its
    // cause in the last-error record (the type query clears the record first).
    bool QueryControllerType(int& type);
    bool QuerySystemVersion(double& version);
    // -1 when the query failed.
    int GetControllerType();
    bool IsLocked();
    // 0.0 when the query failed.
    double GetSystemVersion();
    bool GetPowerUp();
    std::string GetSelectedProgram();
    TAvailability CommandAvailability(int id) override;
    static const TCapability* FindCapability(int type);
    // The lowest system version of a command for a version family (1 to 4); "never" is 999999.
    static double CommandMinimumVersion(int id, int family);

    // Directory.
    bool ReadDirectory();
    // The program list from the text of a "DIR" reply: heading up to the dashed line, then one
    // program a line; tables are left out. False when a listed name is not a valid program name.
    bool ReadDirectoryListing(const std::string& reply);
    static bool ParseDirectoryLine(const std::string& line, CProgramData* record);
    bool IsProgramOnController(const std::string& name, bool refresh);
    // IsProgramOnController, and error 21 with the name when the directory was read and does not
    // hold the program.
    bool RequireProgramOnController(const std::string& name, bool refresh);
    CProgramData* FindProgram(const std::string& name, bool refresh);
    CProgramData* GetFirstProgram(bool refresh);
    CProgramData* GetNextProgram(const CProgramData* program);
    CProgramData* AddProgram(const CProgramData* program);

    // Commands.
    bool SelectProgram(const std::string& name);
    bool SelectProgramEx(const std::string& name, int programType);
    bool CompileProgram(const std::string& name, bool refresh);
    bool CompileAll(CProgressCtrl* progress);
    bool DeleteProgram(const std::string& name, bool refresh);
    // Clears the controller's programs (not the directory list: that is CTList::DeleteAll).
    bool DeleteAll();
    bool DeleteTable();
    bool HaltPrograms();
    bool Lock(unsigned long code);
    bool Unlock(unsigned long code);

private:
    void ClearChannels();
    void Demultiplex(const std::string& text);
    // A program name goes into a command line only when it is a real program name.
    static bool CheckProgramName(const std::string& name);

    CProject* m_pOwner = nullptr;
    std::unique_ptr<CComms> m_pComms;
    bool m_bEscapePending = false;
    int m_nChannelMode = 0;
    int m_nCurrentChannel = 0;
    int m_nReplyWaitMs = DefaultReplyWaitMs;
    std::string m_strChannel[ChannelCount];
    bool m_bLoadWhileRunning = false;
    CCyclicCharBuffer m_ReceiveBuffer{ReceiveBufferSize, ReceiveBufferLimit};
    // The command whose reply is being read; its echo is where the reply starts.
    std::string m_strEcho;
    std::atomic<int> m_nBusy{0};
    bool m_bCommandLostLink = false;
};

// Whether a program can go over the command line (the slow load): BASIC, G-code, text and
// MC_CONFIG programs kept in internal storage.
bool IsSlowLoadable(const CProgramData* program);
