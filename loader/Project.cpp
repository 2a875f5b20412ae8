/*
 * Loads programs and whole projects onto a controller over its comms link, then checks that the
 * controller holds exactly the project. LoadProject and LoadProgram ask the controller type and
 * pick one of two roads: a slow road that sends each line as a command, or a fast road that hands
 * the link to a worker object. They share the current project file, the project's program list and
 * the controller's directory list, and most steps clear and refill these two lists. Every failure
 * leaves its cause in CLastError; a load that ends well clears it. The check reads the directory,
 * matches names both ways and then compares CRCs.
 */
#include "loader/Project.h"

#include "loader/CRuntime.h"
#include "loader/CommsDevice.h"
#include "loader/Crc.h"
#include "loader/FastLoadProgram.h"
#include "loader/FastLoadProject.h"
#include "loader/FilePath.h"
#include "loader/GaugeDialog.h"
#include "loader/LastError.h"
#include "loader/ModuleStrings.h"
#include "loader/ProgramTypes.h"
#include "loader/ProjectFolder.h"
#include "loader/QVv3ProjectFile.h"
#include "loader/Utilities.h"
#include "platform/ui/UiService.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {


// Command ids whose availability is asked before the fast project load, the fast program load,
// stream mode 2 and the key line are used.
constexpr int CommandFastProject = 9;
constexpr int CommandFastProgram = 27;
constexpr int CommandStreamMode2 = 38;
constexpr int CommandKeyLine = 41;
// The longest program line the controller takes.
constexpr size_t MaxLineLength = 80;

// Directory entry for the project's data file. The check accepts it on the controller only when a
// data file sits beside the project, and asks for it only when DataFileExpected says the load sent
// it.
const std::string DataItemName = "PROJECT_DATA";

void Trace(const std::string& text)
{
    // Read once, on the first call; setting the variable later in the run has no effect.
    static const bool on = std::getenv("KESTRELWAY_TRACE") != nullptr;
    if (on)
        std::fputs(text.c_str(), stderr);
}

void ShowMessage(const std::string& text)
{
    // Modal box with an Ok button and no title, used where the user must see why a fast load was
    // refused.
    ui::Ui().MessageBox(text, "", ui::TMsgButtons::Ok, ui::TMsgIcon::None);
}

void SetProjectFileMissing()
{
    // The error every step records when no project file has been set.
    CLastError::SetError(ErrInternalPointer, LoadModuleString(IDS_PROJECT_FILE));
}

// A load that succeeded leaves no failure behind, whatever went wrong on its way and was overcome.
bool Succeeded(bool ok)
{
    // On failure the record is left as the failing step wrote it.
    if (ok)
        CLastError::Clear();
    return ok;
}

} // namespace

// Splits at CR LF, LF or a lone CR, and cuts each line at its first NUL. "A\r\nB\rC" gives
// "A","B","C"; "A\n\nB" keeps the empty middle line; a trailing "A\n" gives only "A", and empty
// content gives no lines at all.
std::vector<std::string> SplitProgramLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        size_t next = content.size();
        if (end == std::string::npos)
            end = content.size();
        else
            next = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        std::string line = content.substr(start, end - start);
        const size_t zero = line.find('\0');
        if (zero != std::string::npos)
            line.resize(zero);
        lines.push_back(line);
        start = next;
    }
    return lines;
}

// ---- dispatch scope ----

CProject::TDispatchScope::TDispatchScope(CProject& project) : m_Project(project)
{
    int expected = 0;
    // Only the outermost scope enters: it moves the depth from 0 to 1. A nested scope finds 1,
    // does not enter, and leaves the depth alone when it ends.
    m_bEntered = m_Project.m_nDispatchDepth.compare_exchange_strong(expected, 1);
}

CProject::TDispatchScope::~TDispatchScope()
{
    // Only the scope that entered resets the depth, so a nested scope cannot end the outer one's
    // dispatch.
    if (m_bEntered)
        m_Project.m_nDispatchDepth = 0;
}

// ---- life cycle and settings ----

CProject::CProject() = default;

CProject::~CProject() = default;

void CProject::SetGaugePosition(int x, int y)
{
    m_nGaugeX = x;
    m_nGaugeY = y;
    // Applied both to the fast-load workers and to the gauge of the slow road.
    m_bGaugePositionSet = true;
}

void CProject::ClearGaugePosition()
{
    m_bGaugePositionSet = false;
    m_nGaugeX = 0;
    m_nGaugeY = 0;
}

bool CProject::IsOpen()
{
    return m_Controller.IsOpen();
}

void CProject::SetOpen(bool open)
{
    // Channel mode is left on both paths, and on close before the comms go, so the link never
    // stays in it.
    if (open) {
        m_Controller.Open(this, nullptr);
        m_Controller.ExitChannelMode();
    } else {
        m_Controller.ExitChannelMode();
        m_Controller.CloseComms();
    }
}

std::string CProject::GetProjectFile() const
{
    return m_pProjectFile ? m_pProjectFile->GetPath() : std::string();
}

bool CProject::SetProjectFile(const std::string& path)
{
    // An empty path is an error, not a request to keep the current project.
    if (path.empty()) {
        CLastError::SetError(ErrNoFileSpecified, "");
        return false;
    }
    // The same path, compared without case, keeps the project object already read.
    if (m_pProjectFile && !m_pProjectFile->GetPath().empty() && crt::EqualNoCase(m_pProjectFile->GetPath(), path))
        return true;
    // The old project is dropped before the new one is checked, so a failed call leaves no current
    // project, and later steps fail with the missing-project error.
    m_pProjectFile.reset();
    if (!PathExists(path, PATH_FILE)) {
        CLastError::SetError(ErrFileDoesNotExist, path);
        return false;
    }
    std::unique_ptr<CProjectFile> projectFile = CreateProjectFile(path);
    if (!projectFile) {
        CLastError::SetError(ErrOpeningFile, path);
        return false;
    }
    // A project that was not read whole never becomes the current one: a part of it would be
    // loaded and then pass its own check. A reader that refused the file has said why.
    if (projectFile->GetPath().empty()) {
        // A reader that stored a load error keeps that cause; only a silent refusal gets the
        // general one.
        if (projectFile->GetLoadError() == 0)
            CLastError::SetError(ErrFailedToSetProject, path);
        return false;
    }
    m_pProjectFile = std::move(projectFile);
    return true;
}

bool CProject::ProjectFileMissing()
{
    if (m_pProjectFile)
        return false;
    SetProjectFileMissing();
    return true;
}

std::string CProject::ProgramFilePath(const std::string& name, int programType, bool appendExtension) const
{
    std::string path;
    // Without a project file the program is looked for with an empty directory; the result is
    // whatever path FindProgramFile left, empty if it set none.
    FindProgramFile(m_pProjectFile ? m_pProjectFile->GetDirectory() : std::string(), name, programType,
                    appendExtension, path);
    return path;
}

std::string CProject::DataFilePath() const
{
    std::string path;
    // Empty when there is no project file, so callers' PathExists tests fail.
    if (m_pProjectFile)
        FindProjectDataFile(m_pProjectFile->GetPath(), path);
    return path;
}

// ---- project programs ----

bool CProject::LoadProjectPrograms(const CProjectFile& projectFile)
{
    // Checks each program's name and file, stopping at the first bad one, yet assigns the whole
    // list either way: CheckProject ignores the result and still needs every program of the file.
    if (!projectFile.FileExists()) {
        CLastError::SetError(ErrFileDoesNotExist, projectFile.GetPath());
        return false;
    }
    CTList<CProgramData> copy;
    projectFile.GetPrograms(copy);
    bool result = true;
    for (const CProgramData& program : copy.GetCopies()) {
        // Names go into controller commands and paths: only real program names.
        if (!IsValidProgramName(program.m_strName)) {
            CLastError::SetError(ErrInvalidProgramName, program.m_strName);
            result = false;
            break;
        }
        const std::string file = ProgramFilePath(program.m_strName, program.m_nType, true);
        TFileRefusal why;
        if (!CheckProgramFile(file, why)) {
            CLastError::SetError(why.code, why.detail);
            result = false;
            break;
        }
    }
    m_ProjectPrograms.Assign(copy);
    return result;
}

bool CProject::PrepareProjectPrograms(const std::string& path)
{
    // An empty path keeps the current project file.
    if (!path.empty() && !SetProjectFile(path))
        return false;
    if (ProjectFileMissing())
        return false;
    if (!m_pProjectFile->FileExists()) {
        CLastError::SetError(ErrFileDoesNotExist, path);
        return false;
    }
    // Both lists are emptied before the project is read again, so nothing of an earlier project
    // stays.
    m_Controller.CTList<CProgramData>::DeleteAll();
    m_ProjectPrograms.DeleteAll();
    return LoadProjectPrograms(*m_pProjectFile);
}

bool CProject::CopyAutorunToDirectory()
{
    if (ProjectFileMissing())
        return false;
    // The directory is read anew; autorun values are written to the live entries by name, and
    // programs the project gives no autorun for are left as they are.
    if (!m_Controller.ReadDirectory())
        return false;
    for (const CProgramData& entry : m_Controller.GetCopies()) {
        int autorun = 0;
        if (!m_pProjectFile->GetProgramAutorun(entry.m_strName, autorun))
            continue;
        if (CProgramData* live = m_Controller.FindProgram(entry.m_strName, false))
            live->m_nAutorun = autorun;
    }
    return true;
}

bool CProject::SetRunTypes()
{
    // Sends one RUNTYPE per project program. Autorun 3 gives RUNTYPE "MAIN",1,3; autorun 0 gives
    // RUNTYPE "MAIN",0; a negative value gives RUNTYPE "MAIN",1.
    for (const CProgramData& program : m_ProjectPrograms.GetCopies()) {
        const int v = program.m_nAutorun;
        std::string command;
        if (v > 0)
            command = crt::Format("RUNTYPE \"%s\",%d,%d", program.m_strName.c_str(), 1, v);
        else
            command = crt::Format("RUNTYPE \"%s\",%d", program.m_strName.c_str(), v == 0 ? 0 : 1);
        // The controller answers a run type it took with nothing; any text is its refusal. A program
        // without its run type (MAIN without its autorun) is not the project.
        std::string reply;
        const bool sent = m_Controller.SendCommand(command, &reply, 50);
        if (!sent || !reply.empty()) {
            // A command that reached the controller but got text back is recorded here; a send
            // that failed lets the controller add its own link detail.
            if (sent)
                CLastError::SetError(ErrProjectFailedToLoad, program.m_strName);
            else
                m_Controller.SetCommandError(ErrProjectFailedToLoad, program.m_strName);
            return false;
        }
    }
    return true;
}

// ---- loading a project ----

bool CProject::LoadProject(const std::string& path, bool check)
{
    // Only a controller that names an old type takes the slow road; one that could not say fails.
    int type = -1;
    // Types below 400 take the slow road: 399 goes slow and 400 goes fast.
    if (!m_Controller.QueryControllerType(type))
        return false;
    if (type < 400)
        return SlowLoadProject(path, check);
    return FastLoadProjectChecked(path, check);
}

bool CProject::FastLoadProjectChecked(const std::string& path, bool check)
{
    if (path.empty()) {
        // With no path, the current project is used only when it has a path and its file still
        // exists; otherwise the call fails without writing a new cause.
        if (!m_pProjectFile || m_pProjectFile->GetPath().empty() || !m_pProjectFile->FileExists())
            return false;
    } else if (!SetProjectFile(path)) {
        return false;
    }
    // FastLoadProject returns 2 on success and 0 on any failure.
    if (FastLoadProject() != 2)
        return false;
    return Succeeded(!check || CheckProject(path));
}

bool CProject::AskCommand(int id, bool& available)
{
    // Returns whether the controller could answer at all; available is true only for an answer of
    // Available, so Unknown gives false with available false.
    const TAvailability answer = m_Controller.CommandAvailability(id);
    available = answer == TAvailability::Available;
    return answer != TAvailability::Unknown;
}

std::unique_ptr<CFastLoadWorker> CProject::MakeProjectWorker(int projectFileType)
{
    // The PRJ form is loaded by the first worker without asking the controller anything.
    if (projectFileType == PROJECT_FILE_PRJ)
        return std::make_unique<CFastLoadProject_0>(this, m_pProjectFile.get(), &m_bCancel, m_strDecryptionKey);
    bool fastProgram = false;
    // Only the QVV3PRJ form asks about the fast program command. Any other form leaves fastProgram
    // false and is refused below with its own message.
    if (projectFileType == PROJECT_FILE_QVV3PRJ && !AskCommand(CommandFastProgram, fastProgram))
        return nullptr;
    if (!fastProgram) {
        CLastError::SetError(ErrProjectFailedToLoad, m_pProjectFile->GetPath() + ": no fast load of this project form");
        return nullptr;
    }
    bool streamMode2 = false;
    bool keyLine = false;
    if (!AskCommand(CommandStreamMode2, streamMode2) || !AskCommand(CommandKeyLine, keyLine))
        return nullptr;
    // The second worker takes the encryption type, stream mode 2 or 1, and whether the key line
    // may be used.
    auto worker = std::make_unique<CFastLoadProject_1>(this, m_pProjectFile.get(), &m_bCancel, m_strDecryptionKey);
    worker->SetEncryptionType(m_nEncryptionType);
    worker->SetStreamMode(streamMode2 ? 2 : 1);
    worker->SetKeyLineAvailable(keyLine);
    return worker;
}

bool CProject::RunWorker(CFastLoadWorker& worker)
{
    // Gauge settings must be set before Start, since the worker runs on its own once started.
    worker.SetShowGauge(m_bDisplayGauge);
    if (m_bGaugePositionSet)
        worker.SetGaugePosition(m_nGaugeX, m_nGaugeY);
    // The worker owns the link until it ends: commands are refused meanwhile.
    CController::TBusyScope busy(m_Controller);
    // The worker is waited for even when Start fails, so it never outlives this call and the busy
    // scope.
    if (!worker.Start()) {
        worker.WaitForEnd();
        return false;
    }
    worker.WaitForEnd();
    return !worker.IsFailed();
}

int CProject::FastLoadProject()
{
    // Unknown and NotAvailable both give 0. Only the refusal is shown to the user; an unanswered
    // query already recorded its cause.
    switch (m_Controller.CommandAvailability(CommandFastProject)) {
    case TAvailability::Available: break;
    case TAvailability::Unknown: return 0; // the controller could not be asked; the query says why
    case TAvailability::NotAvailable: ShowMessage(LoadModuleString(IDS_NO_FAST_LOAD_PROJECT)); return 0;
    }
    // Programs are halted before the lists are cleared and the worker replaces them.
    if (!m_Controller.HaltPrograms())
        return 0;
    if (!PrepareProjectPrograms("") || !m_pProjectFile)
        return 0;
    // A worker that cannot be made has stored why.
    std::unique_ptr<CFastLoadWorker> worker =
        MakeProjectWorker(GetProjectFileType(CFilePath(m_pProjectFile->GetPath()).m_strExtension));
    if (!worker)
        return 0;
    // When RunWorker fails but the worker did not mark itself failed, Start was refused and
    // nothing has recorded why, so the cause is written here.
    if (!RunWorker(*worker)) {
        // A worker that ran has stored why it failed.
        if (!worker->IsFailed())
            CLastError::SetError(ErrProjectFailedToLoad, m_pProjectFile->GetPath() + ": the load could not be started");
        return 0;
    }
    if (CComms* comms = m_Controller.GetComms())
        comms->DrainReceive(0);
    m_Controller.AppendCopies(&m_ProjectPrograms);
    // Order matters: autorun values go into the directory first, SetRunTypes sends them, and the
    // check then compares the result with the file.
    if (!CopyAutorunToDirectory() || !SetRunTypes() || !CheckProject(""))
        return 0;
    CLastError::Clear();
    return 2;
}

bool CProject::SlowLoadProject(const std::string& path, bool check)
{
    if (!path.empty() && !SetProjectFile(path))
        return false;
    if (ProjectFileMissing())
        return false;
    if (!m_pProjectFile->FileExists()) {
        CLastError::SetError(ErrFileDoesNotExist, m_pProjectFile->GetPath());
        return false;
    }
    if (!m_Controller.HaltPrograms())
        return false;
    CTList<CProgramData> programs;
    m_pProjectFile->GetPrograms(programs);
    for (const CProgramData& program : programs.GetCopies()) {
        // Every program is tested before anything is cleared or sent, so one program that cannot
        // be sent line by line leaves the controller untouched.
        if (!IsSlowLoadable(&program)) {
            CLastError::SetError(ErrNotCompilable, program.m_strName);
            return false;
        }
    }
    m_Controller.CTList<CProgramData>::DeleteAll();
    m_ProjectPrograms.DeleteAll();
    // A project whose files are not all there is refused before the controller is cleared.
    if (!LoadProjectPrograms(*m_pProjectFile))
        return false;
    {
        // Clearing the controller, every program and the run types: one stream.
        CComms::TStreamScope stream(m_Controller.GetComms());
        // The controller is cleared before any program is sent.
        bool sent = m_Controller.SendCommand("NEW ALL", nullptr, 50);
        if (!sent)
            m_Controller.SetCommandError(ErrCommunications, "NEW ALL");
        // The lists are read again from the project file after the clear, then every program is
        // sent line by line.
        sent = sent && PrepareProjectPrograms("") && SlowLoadProjectPrograms();
        if (sent) {
            if (CComms* comms = m_Controller.GetComms())
                comms->DrainReceive(0);
            sent = CopyAutorunToDirectory() && SetRunTypes();
        }
        // EndOfStream runs even when a step failed, so a broken link's cause overwrites the step's
        // own error.
        if (!EndOfStream(stream) || !sent)
            return false;
    }
    return Succeeded(!check || CheckProject(""));
}

bool CProject::SlowLoadProjectPrograms()
{
    bool result = true;
    for (const CProgramData& program : m_ProjectPrograms.GetCopies()) {
        // Each program is sent in turn and added to the directory list only after its lines went
        // through; the first failure stops the rest.
        if (ProjectFileMissing())
            return false;
        int type = -1;
        // When the project has no type for the name, type stays -1 and LoadProgramLines derives it
        // from the file extension.
        m_pProjectFile->GetProgramType(program.m_strName, type);
        // The same file as the fast road sends and the check reads.
        const std::string file = ProgramFilePath(program.m_strName, type, false);
        if (!PathExists(file, PATH_FILE)) {
            CLastError::SetError(ErrFileDoesNotExist, file);
            return false;
        }
        result = LoadProgramLines(file, program.m_strName, false, false, type);
        if (!result)
            break;
        m_Controller.AddProgram(&program);
    }
    return result;
}

// ---- loading a program ----

bool CProject::LoadProgram(const std::string& file, bool compile, bool noEchoCheck)
{
    int type = -1;
    // The same split by controller type as LoadProject: below 400 is the slow road.
    if (!m_Controller.QueryControllerType(type))
        return false;
    if (type < 400)
        return SlowLoadProgram(file, compile, noEchoCheck);
    return FastLoadProgram(file, compile);
}

std::string CProject::ResolveProgramFile(const std::string& file) const
{
    const CFilePath path(file);
    // A path with neither folder nor title resolves to nothing.
    if (path.m_strFolder.empty() && path.m_strTitle.empty())
        return "";
    std::string extension = path.m_strExtension;
    if (extension.empty()) {
        // The folder's files in name order, so that the choice does not depend on the file system.
        std::vector<std::string> names;
        std::error_code error;
        // A folder that cannot be read leaves names empty through the error code, and the path
        // built below then names a file that is not there.
        for (const auto& entry : std::filesystem::directory_iterator(path.m_strFolder, error)) {
            const std::string name = entry.path().filename().string();
            // Takes names that start with the title, compared with case, followed by a dot and at
            // least one more character.
            if (name.size() > path.m_strTitle.size() + 1 && name.compare(0, path.m_strTitle.size(), path.m_strTitle) == 0 &&
                name[path.m_strTitle.size()] == '.')
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string candidate = name.substr(path.m_strTitle.size() + 1);
            // The first name in sorted order whose remaining text has no further dot and is a
            // known file type wins: "MAIN.a.b" is passed over because "a.b" holds a dot.
            if (candidate.find('.') == std::string::npos && GetFileTypeFromExtension(candidate) >= 0) {
                extension = candidate;
                break;
            }
        }
    }
    const std::string result = path.m_strFolder + kPathSeparator + path.m_strTitle + "." + extension;
    // Empty when the file built from folder, title and extension does not exist.
    return PathExists(result, PATH_FILE) ? result : "";
}

std::unique_ptr<CFastLoadWorker> CProject::MakeProgramWorker(const std::string& file)
{
    return std::make_unique<CFastLoadProgram>(this, file, &m_bCancel, m_strDecryptionKey);
}

bool CProject::FastLoadProgram(const std::string& file, bool compile)
{
    switch (m_Controller.CommandAvailability(CommandFastProgram)) {
    case TAvailability::Available: break;
    // An unanswered query is shown as a failure to read the controller type, and its cause stays
    // in the record.
    case TAvailability::Unknown:
        // Not asked is not refused: the query's own cause stays in the record.
        ShowMessage(LoadModuleString(IDS_ERROR_READING_CONTROLLER_TYPE));
        return false;
    case TAvailability::NotAvailable: ShowMessage(LoadModuleString(IDS_NO_FAST_LOAD_PROJECT)); return false;
    }
    // Programs are halted only when the controller cannot load while they run.
    if (!m_Controller.GetLoadWhileRunning() && !m_Controller.HaltPrograms())
        return false;
    const std::string resolved = ResolveProgramFile(file);
    if (resolved.empty())
        return false;
    const CFilePath path(resolved);
    // The title is the program's name on the controller, in commands as well.
    if (!IsValidProgramName(path.m_strTitle)) {
        CLastError::SetError(ErrInvalidProgramName, path.m_strTitle);
        return false;
    }
    // The program type comes from the file's extension alone.
    const int type = GetProgramTypeFromExtension(path.m_strExtension);
    bool streamMode2 = false;
    if (!AskCommand(CommandStreamMode2, streamMode2))
        return false;
    const std::unique_ptr<CFastLoadWorker> worker = MakeProgramWorker(resolved);
    worker->SetStreamMode(streamMode2 ? 2 : 1);
    if (!RunWorker(*worker)) {
        if (!worker->IsFailed())
            CLastError::SetError(ErrFailedToLoad, path.m_strTitle + ": the load could not be started");
        // The worker's own status text is shown on every failed run.
        ShowMessage(worker->GetStatusText());
        return false;
    }
    CComms* comms = m_Controller.GetComms();
    if (comms != nullptr)
        comms->DrainReceive(0);
    CProgramData program;
    program.m_strName = path.m_strTitle;
    program.m_nType = type;
    // The loaded program is added to the directory list by title and type, without reading the
    // directory again.
    m_Controller.AddProgram(&program);
    const bool result = !compile || CompileLoadedProgram(path.m_strTitle, type);
    // Drained again after the compile, so its replies do not reach the next command.
    if (comms != nullptr)
        comms->DrainReceive(0);
    return Succeeded(result);
}

bool CProject::CompileLoadedProgram(const std::string& name, int type)
{
    // A compile that was asked for is skipped only when the controller said the type has none.
    switch (ProgramTypeCompilability(type, &m_Controller)) {
    // Available compiles the program; NotAvailable means the type has nothing to compile and
    // counts as success; Unknown fails, leaving the query's cause.
    case TAvailability::Available: return m_Controller.CompileProgram(name, true);
    case TAvailability::NotAvailable: return true;
    case TAvailability::Unknown: break;
    }
    return false;
}

bool CProject::SlowLoadProgram(const std::string& file, bool compile, bool noEchoCheck)
{
    const std::string resolved = ResolveProgramFile(file);
    if (resolved.empty()) {
        CLastError::SetError(ErrFileDoesNotExist, file);
        return false;
    }
    const CFilePath path(resolved);
    // The type from the extension must be loadable on this controller; an unanswered query fails
    // without a new error.
    switch (ProgramTypeLoadability(GetProgramTypeFromExtension(path.m_strExtension), &m_Controller)) {
    case TAvailability::Available: break;
    case TAvailability::Unknown: return false;
    case TAvailability::NotAvailable: CLastError::SetError(ErrNotLoadable, resolved); return false;
    }
    if (!PathExists(resolved, PATH_FILE)) {
        CLastError::SetError(ErrFileDoesNotExist, resolved);
        return false;
    }
    // No program type is passed, so LoadProgramLines works the type out itself.
    return LoadProgramLines(resolved, path.m_strTitle, compile, noEchoCheck);
}

bool CProject::ReadProgramFile(const std::string& path, std::string& content, TFileRefusal& why) const
{
    return ReadProgramBytes(path, content, why);
}

bool CProject::LoadProgramLines(const std::string& path, const std::string& name, bool compile, bool noEchoCheck,
                                int programType)
{
    // A negative type means the caller did not know it, and the file type of the extension is
    // mapped to a program type.
    const int type = programType >= 0
                         ? programType
                         : GetProgramTypeOfFileType(GetFileTypeFromExtension(CFilePath(path).m_strExtension));
    if (!IsValidProgramName(name)) {
        CLastError::SetError(ErrInvalidProgramName, name);
        return false;
    }
    // The file is read and checked before anything reaches the controller, so a file that cannot
    // be read or a line the controller would cut leaves the controller's copy as it was.
    std::string content;
    // The reader may replace this default cause with a more exact one.
    TFileRefusal why{ErrOpeningFile, path};
    if (!ReadProgramFile(path, content, why)) {
        CLastError::SetError(why.code, why.detail);
        return false;
    }
    // Split as the fast load sends and the controller stores it: a lone CR inside a line would
    // otherwise end the command there and reach the controller's command line as a line of its own.
    const std::vector<std::string> lines = SplitProgramLines(content);
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].size() > MaxLineLength) {
            CLastError::SetError(ErrFailedToLoad, name + ", line " + std::to_string(n + 1));
            return false;
        }
    }

    // A program replaced under a running program is not loaded: a halt that failed fails the load.
    if (!m_Controller.GetLoadWhileRunning() && !m_Controller.HaltPrograms())
        return false;
    // From the selection to the last line the load is one stream: it ends at the first failed
    // write and never goes on over a new connection, where the lines would run as commands.
    CComms::TStreamScope stream(m_Controller.GetComms());
    const bool result = SendProgramLines(name, type, lines, compile, noEchoCheck);
    return Succeeded(EndOfStream(stream) && result);
}

bool CProject::EndOfStream(const CComms::TStreamScope& stream)
{
    // A stream still whole is success here; the caller combines this with the step results.
    if (!stream.Broken())
        return true;
    CLastError::SetError(ErrCommunications, LinkLostDetail(*m_Controller.GetComms()));
    return false;
}

bool CProject::SendProgramLines(const std::string& name, int type, const std::vector<std::string>& lines, bool compile,
                                bool noEchoCheck)
{
    // Select, clear the program with NEW, select it again with its type, then ask &C for the
    // selected name, so the lines cannot land in another program.
    if (!m_Controller.SelectProgram(name))
        return false;
    if (!m_Controller.SendCommand("NEW \"" + name + "\"", nullptr, 50))
        return false;
    if (!m_Controller.SelectProgramEx(name, type))
        return false;
    std::string selected;
    if (!m_Controller.SendCommand("&C", &selected, 50))
        return false;
    if (!crt::EqualNoCase(selected, name)) {
        CLastError::SetError(ErrFailedToSelect, name);
        return false;
    }
    // Channel mode is entered only after the selection is confirmed and left again before the
    // compile.
    m_Controller.EnterChannelMode();

    std::unique_ptr<CGaugeDialog> gauge;
    // A progress bar set from outside is used as it is; the own gauge is made only when there is
    // none and a gauge is wanted.
    if (m_pProgress == nullptr && m_bDisplayGauge) {
        gauge = std::make_unique<CGaugeDialog>();
        gauge->Create(nullptr);
        if (m_bGaugePositionSet)
            gauge->MoveTo(m_nGaugeX, m_nGaugeY);
        gauge->SetText(FormatWithName(LoadModuleString(IDS_LOADING), name));
        m_pProgress = &gauge->m_Progress;
    }
    const int count = static_cast<int>(lines.size());
    if (m_pProgress != nullptr) {
        m_pProgress->SetRange(0, count);
        m_nProgressRange = count;
    }
    bool ok = true;
    for (int n = 0; n < count && ok && !m_bCancel.load(); ++n) {
        // The first line goes as "&0R,text" and each later one as "&nI,text": the third line is
        // sent as "&2I,text".
        const std::string command = crt::Format(n == 0 ? "&%dR,%s" : "&%dI,%s", n, lines[static_cast<size_t>(n)].c_str());
        std::string reply;
        if (!m_Controller.SendCommand(command, &reply, 50)) {
            m_Controller.SetCommandError(ErrCommunications, command);
            ok = false;
        } else if (!noEchoCheck && !crt::EqualNoCase(reply, lines[static_cast<size_t>(n)])) {
            CLastError::SetError(ErrEcho, command);
            ok = false;
        }
        // The position is held within the range set above.
        if (m_pProgress != nullptr)
            m_pProgress->SetPos(std::min(n + 1, m_nProgressRange));
        // Keeps the user interface answering, and lets a cancel request be seen before the next
        // line.
        PumpMessages();
    }
    Trace(crt::Format("EndQVE: OK=%d, Compile=%d\n", ok ? 1 : 0, compile ? 1 : 0));
    m_Controller.ExitChannelMode();
    const bool result = ok && (!compile || CompileLoadedProgram(name, type));
    if (m_pProgress != nullptr)
        m_pProgress->SetPos(0);
    // Only a gauge made here is destroyed, and only then is m_pProgress cleared, so a progress bar
    // set from outside stays.
    if (gauge) {
        gauge->DestroyWindow();
        m_pProgress = nullptr;
    }
    return result;
}

// ---- checking a project ----

bool CProject::DataFileExpected(bool& expected)
{
    // Returns false only when the controller could not answer; with no project, no data file or a
    // non-QVV3PRJ form the data item is not expected.
    expected = false;
    if (!m_pProjectFile || !PathExists(DataFilePath(), PATH_FILE))
        return true;
    // Only the XML fast load sends the data file, and only in stream mode 2.
    if (GetProjectFileType(CFilePath(m_pProjectFile->GetPath()).m_strExtension) != PROJECT_FILE_QVV3PRJ)
        return true;
    return AskCommand(CommandStreamMode2, expected);
}

bool CProject::CheckProject(const std::string& path)
{
    // The answer is not used here.
    m_Controller.GetPowerUp();
    if (!path.empty() && !SetProjectFile(path))
        return false;
    if (ProjectFileMissing())
        return false;
    if (!m_pProjectFile->FileExists())
        return false;
    // Both lists are rebuilt: the directory from the controller, the program list from the project
    // file.
    m_Controller.CTList<CProgramData>::DeleteAll();
    m_ProjectPrograms.DeleteAll();
    if (!m_Controller.ReadDirectory())
        return false;
    if (!m_pProjectFile->FileExists())
        return false;
    // The result is ignored: the list is filled even when a program file is missing, and the
    // checks that follow report the absence on their own.
    LoadProjectPrograms(*m_pProjectFile);
    if (!CheckControllerProgramsInProject())
        return false;
    if (!CheckProjectProgramsOnController())
        return false;

    // The directory is walked on a copy; what a nested call might do to the live list cannot
    // pull an entry away under the walk. Results go back by name. A read that fails has emptied
    // the list, and a walk over nothing would pass the check without comparing a single CRC.
    if (!m_Controller.ReadDirectory())
        return false;
    for (const CProgramData& entry : m_Controller.GetCopies()) {
        std::uint32_t crc = 0;
        // One unreadable CRC fails the whole check.
        if (!GetControllerProgramCRC(entry.m_strName, crc))
            return false;
        if (CProgramData* live = m_Controller.FindProgram(entry.m_strName, false))
            live->m_dwCRC = crc;
    }
    for (const CProgramData& program : m_ProjectPrograms.GetCopies()) {
        int type = -1;
        m_pProjectFile->GetProgramType(program.m_strName, type);
        std::uint32_t crc = 0;
        // Type 1 programs take the CRC stored in the project file; all others compute it from the
        // program file.
        if (type == 1) {
            if (!m_pProjectFile->GetProgramCRC(program.m_strName, crc))
                return false;
        } else {
            if (!PathExists(ProgramFilePath(program.m_strName, type, false), PATH_FILE))
                return false;
            if (!ComputeProgramFileCRC(program.m_strName, crc, type))
                return false;
        }
        CProgramData* live = nullptr;
        // The CRC goes onto the live list item found by name without case, since the loop walks
        // copies.
        for (CProgramData* item = m_ProjectPrograms.GetFirst(); item != nullptr; item = m_ProjectPrograms.GetNextItem(item))
            if (crt::EqualNoCase(item->m_strName, program.m_strName)) {
                live = item;
                break;
            }
        if (live != nullptr)
            live->m_dwCRC = crc;
    }
    return CompareCRCs();
}

bool CProject::CheckControllerProgramsInProject()
{
    if (!m_Controller.ReadDirectory())
        return false;
    const std::vector<CProgramData> project = m_ProjectPrograms.GetCopies();
    for (const CProgramData& entry : m_Controller.GetCopies()) {
        bool passes = false;
        if (crt::EqualNoCase(entry.m_strName, DataItemName)) {
            passes = PathExists(DataFilePath(), PATH_FILE);
        } else {
            passes = std::any_of(project.begin(), project.end(), [&](const CProgramData& program) {
                return crt::EqualNoCase(program.m_strName, entry.m_strName);
            });
        }
        if (!passes) {
            CLastError::SetError(ErrNotInProject, entry.m_strName);
            return false;
        }
    }
    return true;
}

bool CProject::CheckProjectProgramsOnController()
{
    // Each look reads the directory anew; a read that fails ends the check with its own error.
    auto onController = [this](const std::string& name) {
        if (!m_Controller.ReadDirectory())
            return false;
        if (m_Controller.FindProgram(name, false) != nullptr)
            return true;
        CLastError::SetError(ErrNotOnController, name);
        return false;
    };
    for (const CProgramData& program : m_ProjectPrograms.GetCopies())
        if (!onController(program.m_strName))
            return false;
    bool dataExpected = false;
    // The data item is required on the controller only when DataFileExpected says the load sent
    // it.
    return DataFileExpected(dataExpected) && (!dataExpected || onController(DataItemName));
}

bool CProject::GetControllerProgramCRC(const std::string& name, std::uint32_t& crc)
{
    crc = 0;
    if (name.empty()) {
        CLastError::SetError(ErrInvalidName, "");
        return false;
    }
    std::string reply;
    // The controller answers "&Z,name" with the CRC as a decimal number.
    if (!m_Controller.SendCommand("&Z," + name, &reply, 50)) {
        m_Controller.SetCommandError(ErrReadingCrc, name);
        return false;
    }
    crc = crt::Strtoul(reply, nullptr, 10);
    return true;
}

bool CProject::ComputeProgramFileCRC(const std::string& name, std::uint32_t& crc, int programType)
{
    if (ProjectFileMissing())
        return false;
    crc = 0;
    if (name.empty()) {
        CLastError::SetError(ErrInvalidProgramName, name);
        return false;
    }
    // The file that the project loads send, ".hmi"/".cam" names included.
    const std::string file = ProgramFilePath(name, programType, false);
    if (!PathExists(file, PATH_FILE)) {
        CLastError::SetError(ErrFileNotInProject, file);
        return false;
    }
    std::string content;
    TFileRefusal why{ErrOpeningFile, file};
    if (!ReadProgramFile(file, content, why)) {
        CLastError::SetError(why.code, why.detail);
        return false;
    }
    // Lines end at CR LF, LF or a lone CR, as the controller splits the program it stores.
    std::vector<std::string> lines = SplitProgramLines(content);
    // An empty file counts as one empty line, so the CRC is still taken over a line and matches
    // the controller's value for an empty program.
    if (lines.empty())
        lines.emplace_back();
    CCrc engine;
    // CRC-16 over each line fed one at a time, with no line ends; the result is widened into the
    // 32-bit field.
    engine.SelectModel("CRC-16");
    engine.Reset();
    for (const std::string& line : lines)
        engine.UpdateLine(line.c_str());
    crc = engine.Finish();
    return true;
}

bool CProject::CompareCRCs()
{
    const std::vector<CProgramData> project = m_ProjectPrograms.GetCopies();
    // Each controller entry is compared with the first project program of the same name. Entries
    // with no project counterpart, such as the data item, are not compared.
    for (const CProgramData& entry : m_Controller.GetCopies()) {
        for (const CProgramData& program : project) {
            if (!crt::EqualNoCase(program.m_strName, entry.m_strName))
                continue;
            if (program.m_dwCRC != entry.m_dwCRC) {
                CLastError::SetError(ErrCrcMismatch, crt::Format("%s, proj=%lu, ctrl=%lu", entry.m_strName.c_str(),
                                                                 static_cast<unsigned long>(program.m_dwCRC),
                                                                 static_cast<unsigned long>(entry.m_dwCRC)));
                return false;
            }
            break;
        }
    }
    return true;
}

// ---- for the workers ----

CComms* CProject::SuspendReceive()
{
    // Returns the comms object so a worker can read the link itself; it is null when there is
    // none, and then nothing is suspended.
    CComms* comms = m_Controller.GetComms();
    if (comms != nullptr)
        comms->SuspendReceive();
    return comms;
}

void CProject::ResumeReceive()
{
    if (CComms* comms = m_Controller.GetComms())
        comms->ResumeReceive();
}

bool CProject::IsCommandAvailable(int id)
{
    // Passes the worker's query straight to the controller.
    return m_Controller.IsCommandAvailable(id);
}
