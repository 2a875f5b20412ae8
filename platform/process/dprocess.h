#pragma once
// Child processes with their standard handles on pipes, and the run-and-capture routine that the
// console programs of the operator program go through. A child is started with fork and exec on an
// argument vector: no shell ever sees an argument, so none can change what runs. Every descriptor
// this code opens is close-on-exec, so a second child never holds the first child's pipe ends
// (which would keep its end of file from arriving). Windows-only settings (console windows, show
// states, debug flags, error mode) are accepted and have no effect here.
//
// A child started with poNewProcessGroup runs under a keeper: a small process forked from this
// one that starts the child and is the "child subreaper" of everything below it, so a process the
// child starts stays below the keeper even when it leaves the group, starts its own session or
// loses its parent. The keeper reports the child's end, then ends every process still below it;
// Terminate has it end them all at once. A keeper killed outright (SIGKILL) takes the child with it
// (the system ends a child whose keeper is gone), and the caller, seeing the keeper end without a
// report, ends the child's group; only a process that has left that group (for a session of its
// own) may then outlive it. No cgroup and no privilege is needed.

#include "platform/process/dpipes.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace process {

enum TProcessOption {
    poRunSuspended,
    poWaitOnExit,
    poUsePipes,
    poStderrToOutPut,
    poNoConsole,
    poNewConsole,
    poDefaultErrorMode,
    poNewProcessGroup,
    poDebugProcess,
    poDebugOnlyThisProcess,
};

// A set of TProcessOption.
class TProcessOptions {
public:
    constexpr TProcessOptions() = default;
    constexpr TProcessOptions(std::initializer_list<TProcessOption> options) {
        for (TProcessOption o : options)
            Include(o);
    }
    constexpr bool Contains(TProcessOption o) const { return (bits_ & Bit(o)) != 0; }
    constexpr TProcessOptions& Include(TProcessOption o) {
        bits_ |= Bit(o);
        return *this;
    }
    constexpr TProcessOptions& Exclude(TProcessOption o) {
        bits_ &= ~Bit(o);
        return *this;
    }
    constexpr bool operator==(const TProcessOptions&) const = default;

private:
    static constexpr unsigned Bit(TProcessOption o) { return 1u << static_cast<unsigned>(o); }
    unsigned bits_ = 0;
};

enum TProcessPriority { ppHigh, ppIdle, ppNormal, ppRealTime };

enum TShowWindowOptions {
    swoNone,
    swoHIDE,
    swoMaximize,
    swoMinimize,
    swoRestore,
    swoShow,
    swoShowDefault,
    swoShowMaximized,
    swoShowMinimized,
    swoshowMinNOActive,
    swoShowNA,
    swoShowNoActivate,
    swoShowNormal,
};
// The Windows show code of a show state; kept as data, nothing here shows windows.
int ShowWindowCode(TShowWindowOptions option);

class EProcess : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program and its arguments as one command line: a part holding a blank and no double quote
// is put between double quotes, every other part stays as it is.
std::string JoinCommandLine(const std::string& executable, const std::vector<std::string>& parameters);
// Words cut at blanks, tabs, CR and LF, except inside a part opened by a double or single quote
// and closed by the same character; a word that starts and ends with the same quote loses both.
std::vector<std::string> SplitCommandLine(const std::string& text);

class TProcess {
public:
    TProcess();
    // Closes the pipes; a child still running is not ended (it is reaped later).
    ~TProcess();
    TProcess(const TProcess&) = delete;
    TProcess& operator=(const TProcess&) = delete;

    std::string Executable;
    std::vector<std::string> Parameters;
    // With ApplicationName set, it is the program and CommandLine its whole command line.
    std::string ApplicationName;
    std::string CurrentDirectory;         // empty: the caller's
    std::vector<std::string> Environment; // "name=value" lines; empty: the caller's environment
    TProcessPriority Priority = ppNormal;
    TShowWindowOptions ShowWindow = swoNone;
    // False: the child gets no descriptor beyond its standard handles.
    bool InheritHandles = true;
    // With poUsePipes: the child reads /dev/null (end of file at once) instead of an input pipe,
    // and Input() stays empty.
    bool EmptyInput = false;
    unsigned PipeBufferSize = 1024; // asked of each pipe; the system's minimum is one page

    const std::string& CommandLine() const { return commandLine_; }
    // Also cuts the text into Executable and Parameters.
    void SetCommandLine(const std::string& text);
    TProcessOptions Options() const { return options_; }
    // poNewConsole drops poNoConsole; poRunSuspended drops poWaitOnExit.
    void SetOptions(TProcessOptions options);

    // With poUsePipes, after Execute: the child's standard input, output and error (no Stderr
    // with poStderrToOutPut).
    TOutputPipeStream* Input() const { return input_.get(); }
    TInputPipeStream* Output() const { return output_.get(); }
    TInputPipeStream* Stderr() const { return stderr_.get(); }
    // Closes the parent's end of the child's standard input: the child reads end of file.
    void CloseInput() { input_.reset(); }

    // Starts the child; raises EProcess "Cannot execute empty command-line" or "Failed to execute
    // <command line> : <system error code>" (2 for a program that does not exist).
    void Execute();
    // Waits for the child to end and takes its exit status; false only when the wait failed.
    bool WaitOnExit();
    // Kills a running child, with every process it started when it was started with
    // poNewProcessGroup (returning once they have all ended); ExitStatus becomes the given code.
    // False when none was running.
    bool Terminate(int exitCode);
    bool Suspend();
    bool Resume();

    // Whether the child still runs; takes its exit status when it has ended. Under a keeper, a child
    // that has ended counts as running until every process it left behind has been ended too.
    bool Running();
    bool Active() { return Running(); }
    // True starts the child, false ends it with code 0.
    void SetActive(bool active);
    // The exit code; 128 + the signal's number for a child ended by a signal.
    int ExitStatus() const { return exitStatus_; }
    pid_t ProcessID() const { return pid_; }
    // A descriptor that becomes readable when the child ends; -1 when the system has none.
    int ProcessHandle() const { return processHandle_; }
    pid_t ThreadHandle() const { return pid_; }

private:
    void TakeStatus(int waitStatus);
    void CloseProcessHandles();
    bool CheckStartAfterResume();
    bool TakeKeeperReport(bool wait);
    void ReapKeeper(int* waitStatus = nullptr);

    std::string commandLine_;
    TProcessOptions options_;
    std::unique_ptr<TOutputPipeStream> input_;
    std::unique_ptr<TInputPipeStream> output_;
    std::unique_ptr<TInputPipeStream> stderr_;
    pid_t pid_ = -1;
    pid_t keeper_ = -1;          // the keeper of a child started with poNewProcessGroup, until reaped
    int processHandle_ = -1;     // a pidfd of the child, or the keeper's report pipe
    int startStatusHandle_ = -1; // of a suspended child, until its exec is known
    bool running_ = false;
    int exitStatus_ = 0;
};

// How long RunAndCapture lets a program run before it kills it.
inline constexpr int CaptureTimeoutMs = 30000;
// Console tools answer in a few kilobytes; a child that writes more than this is stopped.
inline constexpr std::size_t CaptureOutputLimit = std::size_t{16} << 20;

struct TCaptureResult {
    bool Started = false;  // the program was started
    bool TimedOut = false; // it ran past the time-out and was killed
    int ExitStatus = -1;   // once it has ended
    std::string Error;     // why it did not start or was stopped; empty when it ran to its end
};

// Runs the program with the arguments (options without poRunSuspended and poWaitOnExit, plus
// poUsePipes and poNewProcessGroup), collects its standard output and drains its standard error.
// The program reads /dev/null and gets no descriptor of the caller beyond its standard handles.
// True when it started and ended with status 0; after a failure `output` keeps what was read. A
// program that runs longer than the time-out, or while `cancel` is set, is killed, and the call
// fails with the reason in `result.Error`. Whichever way it ends, every process it started is
// ended too, in its group or not.
bool RunAndCapture(const std::string& program, const std::vector<std::string>& arguments,
                   TProcessOptions options, std::string& output);
bool RunAndCapture(const std::string& program, const std::vector<std::string>& arguments,
                   TProcessOptions options, std::string& output, TCaptureResult& result,
                   int timeoutMs = CaptureTimeoutMs, const std::atomic<bool>* cancel = nullptr);

} // namespace process
