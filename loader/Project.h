#pragma once
// The loader engine that the control forwards to: the connected controller, the current project
// file and the settings of the control (progress window, key). It loads whole projects (fast
// through a worker, or line by line), single programs and table files, checks a project against
// the controller by program lists and CRCs, and runs the controller's storage and run control.

#include "loader/CComms.h"
#include "loader/CController.h"
#include "loader/ProgramData.h"
#include "loader/ProjectFile.h"
#include "loader/TList.h"
#include "loader/TextFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CComms;
class CFastLoadWorker;
class CGaugeDialog;
class CProgressCtrl;
class CCommLink;

class CProject {
public:
    // Every call of the control runs inside one scope. A call that arrives while another is
    // under way (the waits pump messages, so one can) is refused: it would otherwise change the
    // project file or the directory under the running call, or write to a link that a fast-load
    // worker owns. The control rejects such a call with a failure of the call itself and leaves
    // the last-error record to the running call.
    class TDispatchScope {
    public:
        explicit TDispatchScope(CProject& project);
        ~TDispatchScope();
        TDispatchScope(const TDispatchScope&) = delete;
        TDispatchScope& operator=(const TDispatchScope&) = delete;
        explicit operator bool() const { return m_bEntered; }

    private:
        CProject& m_Project;
        bool m_bEntered;
    };

    CProject();
    virtual ~CProject();
    CProject(const CProject&) = delete;
    CProject& operator=(const CProject&) = delete;

    // Settings.
    bool GetDisplayGauge() const { return m_bDisplayGauge; }
    void SetDisplayGauge(bool on) { m_bDisplayGauge = on; }
    void SetGaugePosition(int x, int y);
    void ClearGaugePosition();
    std::string GetDecryptionKey() const { return m_strDecryptionKey; }
    void SetDecryptionKey(const std::string& key) { m_strDecryptionKey = key; }
    unsigned long GetEncryptionType() const { return m_nEncryptionType; }
    void SetEncryptionType(unsigned long type) { m_nEncryptionType = type; }
    bool GetLoadWhileRunning() const { return m_Controller.GetLoadWhileRunning(); }
    void SetLoadWhileRunning(bool on) { m_Controller.SetLoadWhileRunning(on); }
    bool IsOpen();
    void SetOpen(bool open);
    std::string GetProjectFile() const;
    bool SetProjectFile(const std::string& path);
    CController& GetController() { return m_Controller; }
    const CProjectFile* GetProjectFileObject() const { return m_pProjectFile.get(); }

    // Loading and checking.
    bool LoadProject(const std::string& path, bool check);
    bool FastLoadProjectChecked(const std::string& path, bool check);
    // 2 on success, 0 on failure.
    int FastLoadProject();
    bool SlowLoadProject(const std::string& path, bool check);
    bool LoadProgram(const std::string& file, bool compile, bool noEchoCheck);
    bool FastLoadProgram(const std::string& file, bool compile);
    bool SlowLoadProgram(const std::string& file, bool compile, bool noEchoCheck);
    // The slow line protocol. programType -1 takes the type of the file's extension.
    bool LoadProgramLines(const std::string& path, const std::string& name, bool compile, bool noEchoCheck,
                          int programType = -1);
    bool CheckProject(const std::string& path);
    std::string ResolveProgramFile(const std::string& file) const;
    bool GetControllerProgramCRC(const std::string& name, std::uint32_t& crc);
    bool ComputeProgramFileCRC(const std::string& name, std::uint32_t& crc, int programType);

    // Storage and run control.
    bool GetRunFromEPROM();
    bool SetRunFromEPROM(bool on);
    bool StoreInEPROM();
    bool AutoRun();
    bool HaltPrograms();
    bool DeleteAll();
    bool DeleteTable();
    bool DeleteProgram(const std::string& name);
    bool CompileProgram(const std::string& name);
    bool CompileAll();
    int GetControllerType();
    double GetControllerSystemVersion();
    bool GetCommLink(CCommLink& link);
    bool SetCommLink(const CCommLink& link);
    bool LoadTable(const std::string& path);

    // For the fast-load workers, on their own threads.
    CComms* SuspendReceive();
    void ResumeReceive();
    bool IsCommandAvailable(int id);

protected:
    // Reads a whole program file; the one way of the slow load and the project check to it. On
    // failure `why` says why (left as the caller set it when there is nothing more to say).
    virtual bool ReadProgramFile(const std::string& path, std::string& content, TFileRefusal& why) const;
    // The worker of a project fast load for the project file's type; null, with the cause stored,
    // when there is none or the controller could not be asked what it offers.
    virtual std::unique_ptr<CFastLoadWorker> MakeProjectWorker(int projectFileType);
    // The worker of a program fast load of that file.
    virtual std::unique_ptr<CFastLoadWorker> MakeProgramWorker(const std::string& file);
    // Starts a worker and waits for it, pumping messages; false when it failed or never started.
    bool RunWorker(CFastLoadWorker& worker);

    // The selection, the lines and the compile of a slow load, inside its stream.
    bool SendProgramLines(const std::string& name, int type, const std::vector<std::string>& lines, bool compile,
                          bool noEchoCheck);
    // False, with the link error, when the stream broke (the link was lost inside it).
    bool EndOfStream(const CComms::TStreamScope& stream);
    // The compile after a program load: true without one when the controller says the type has
    // none; false when the controller could not be asked.
    bool CompileLoadedProgram(const std::string& name, int type);
    bool LoadProjectPrograms(const CProjectFile& projectFile);
    bool PrepareProjectPrograms(const std::string& path);
    bool SlowLoadProjectPrograms();
    bool CopyAutorunToDirectory();
    // False, with error 44 and the program's name (or the lost link), at the first run type that
    // the controller refused or did not answer.
    bool SetRunTypes();
    // Whether the controller offers a command; false when it could not be asked (the cause is
    // stored).
    bool AskCommand(int id, bool& available);
    bool CheckControllerProgramsInProject();
    bool CheckProjectProgramsOnController();
    bool CompareCRCs();
    bool ProjectFileMissing();
    // The file of a project program in the project's folder, by the ".hmi"/".cam" rule.
    std::string ProgramFilePath(const std::string& name, int programType, bool appendExtension) const;
    std::string DataFilePath() const;
    // The controller holds the data file only after an XML fast load in stream mode 2. False when
    // the controller could not be asked for the stream mode.
    bool DataFileExpected(bool& expected);

    CController m_Controller;
    CTList<CProgramData> m_ProjectPrograms;
    std::unique_ptr<CProjectFile> m_pProjectFile;
    std::atomic<bool> m_bCancel{false};
    CProgressCtrl* m_pProgress = nullptr;
    int m_nProgressRange = 0;
    bool m_bDisplayGauge = false;
    std::string m_strDecryptionKey;
    unsigned long m_nEncryptionType = 0;
    bool m_bGaugePositionSet = false;
    int m_nGaugeX = 0;
    int m_nGaugeY = 0;

private:
    std::atomic<int> m_nDispatchDepth{0};
};

// A program file's lines as the controller keeps them: split at CR LF, LF or a lone CR, a last line
// without a line end counts, a zero byte ends what its line holds.
std::vector<std::string> SplitProgramLines(const std::string& content);
