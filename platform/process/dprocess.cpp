#include "platform/process/dprocess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

const char* const EmptyCommandLine = "Cannot execute empty command-line";

// Children whose TProcess went while they ran; reaped without waiting whenever a process is
// created or started, so none stays a zombie.
std::mutex orphanMutex;
std::vector<pid_t> orphans;

void AddOrphan(pid_t pid) {
    std::lock_guard lock(orphanMutex);
    orphans.push_back(pid);
}

void ReapOrphans() {
    std::lock_guard lock(orphanMutex);
    std::erase_if(orphans, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

std::string FailedToExecute(const std::string& commandLine, int code) {
    return "Failed to execute " + commandLine + " : " + std::to_string(code);
}

void CloseHandle(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct TPipe {
    int read = -1;
    int write = -1;
    ~TPipe() {
        CloseHandle(read);
        CloseHandle(write);
    }
};

bool OpenPipe(TPipe& pipe, unsigned bufferSize) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    if (bufferSize > 0) ::fcntl(pipe.write, F_SETPIPE_SZ, static_cast<int>(bufferSize)); // best effort
    return true;
}

// 0 for a file that may be run, else the error that exec would give.
int Executable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (S_ISDIR(info.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

// The program file to run: a name with a '/' as it is, else the first executable file of that
// name in the folders of PATH. 0, or the error of the last candidate.
int ResolveProgram(const std::string& program, std::string& path) {
    if (program.find('/') != std::string::npos) {
        path = program;
        return Executable(path);
    }
    const char* pathVariable = std::getenv("PATH");
    std::string folders = pathVariable ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', start);
        std::string folder =
            folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        const int result = Executable(candidate);
        if (result == 0) {
            path = candidate;
            return 0;
        }
        if (result != ENOENT && result != ENOTDIR) error = result;
        if (colon == std::string::npos) return error;
        start = colon + 1;
    }
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls may
// run in the child of a threaded program.
struct TChildPlan {
    std::string path;
    std::vector<std::string> argvText;
    std::vector<char*> argv;
    std::vector<std::string> envText;
    std::vector<char*> envp;
    const char* directory = nullptr;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1; // -1: inherit the caller's
    int statusFd = -1;
    int reportFd = -1; // the keeper's report pipe (poNewProcessGroup)
    bool closeOthers = false;
    bool newGroup = false;
    bool suspended = false;
    TProcessPriority priority = ppNormal;
    int maxFd = 1024;
};

[[noreturn]] void ReportAndExit(int statusFd) {
    const int code = errno;
    ssize_t ignored = ::write(statusFd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

void CloseFrom(int first, int last, int maxFd) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= std::min(last, maxFd); ++fd)
        ::close(fd);
}

[[noreturn]] void RunChild(const TChildPlan& plan) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);

    // Moved above 2 first, so that dup2 onto 0..2 cannot overwrite another of them.
    int source[3] = {plan.stdinFd, plan.stdoutFd, plan.stderrFd};
    for (int& fd : source)
        if (fd >= 0 && (fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) ReportAndExit(plan.statusFd);
    for (int target = 0; target < 3; ++target)
        if (source[target] >= 0 && ::dup2(source[target], target) < 0) ReportAndExit(plan.statusFd);

    if (plan.directory && ::chdir(plan.directory) != 0) ReportAndExit(plan.statusFd);
    if (plan.newGroup) ::setpgid(0, 0);
    switch (plan.priority) {
    case ppIdle:
        ::setpriority(PRIO_PROCESS, 0, 19);
        break;
    case ppHigh:
        ::setpriority(PRIO_PROCESS, 0, -5);
        break;
    case ppRealTime: {
        sched_param param{};
        param.sched_priority = 1;
        ::sched_setscheduler(0, SCHED_FIFO, &param); // needs privileges; without them it stays normal
        break;
    }
    case ppNormal:
        break;
    }
    if (plan.closeOthers) {
        CloseFrom(3, plan.statusFd - 1, plan.maxFd);
        CloseFrom(plan.statusFd + 1, ~0U >> 1, plan.maxFd);
    }
    if (plan.suspended) ::raise(SIGSTOP);
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    ReportAndExit(plan.statusFd);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The keeper runs in a fork of a program that may have threads, without exec: from here on only
// system calls, no allocation.

// Appends the decimal digits of `value` at `at`; returns the end.
char* AppendNumber(char* at, long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

char* Append(char* at, const char* text) {
    while (*text)
        *at++ = *text++;
    return at;
}

// Calls `each` with every number in the file (blanks between them); false when it cannot be read.
template <typename F> bool ForEachNumberIn(const char* path, F each) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    long value = -1;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                value = (value < 0 ? 0 : value * 10) + (buffer[i] - '0');
            } else if (value >= 0) {
                each(value);
                value = -1;
            }
        }
    }
    if (value >= 0) each(value);
    ::close(fd);
    return true;
}

// The parent of process `pid` as its stat line tells (after the last ')': state, then parent).
long ParentOf(long pid) {
    char path[48];
    *Append(AppendNumber(Append(path, "/proc/"), pid), "/stat") = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return -1;
    const char* close = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (text[i] == ')') close = text + i;
    if (!close || close + 4 >= text + n) return -1;
    long parent = 0;
    for (const char* c = close + 4; c < text + n && *c >= '0' && *c <= '9'; ++c)
        parent = parent * 10 + (*c - '0');
    return parent;
}

// An entry as getdents64 returns it.
struct TDirectoryEntry {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Sends SIGKILL to every child of this process; -1 when they cannot be listed.
int KillChildren() {
    const long self = ::getpid();
    int count = 0;
    const auto kill = [&](long pid) {
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++count;
    };
    char path[64];
    *Append(AppendNumber(Append(AppendNumber(Append(path, "/proc/"), self), "/task/"), self), "/children") = '\0';
    if (ForEachNumberIn(path, kill)) return count;
    // Without the kernel's list of children: every process's parent, from its stat line.
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    alignas(8) char entries[4096];
    long n;
    while ((n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0) {
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const TDirectoryEntry*>(entries + at);
            long pid = 0;
            const char* c = entry->name;
            for (; *c >= '0' && *c <= '9'; ++c)
                pid = pid * 10 + (*c - '0');
            if (*c == '\0' && c != entry->name && ParentOf(pid) == self) kill(pid);
            at += entry->reclen;
        }
    }
    ::close(dir);
    return count;
}

// Ends every process below the keeper, the child too when it still runs, and reports the child's
// end when that was not reported yet. Returns when none is left.
void EndEverythingBelow(pid_t child, bool& childEnded, int reportFd) {
    // While the child is not reaped its group cannot be another's: end the group at once.
    if (!childEnded) ::kill(-child, SIGKILL);
    for (;;) {
        if (KillChildren() < 0) {
            // Nothing to list them by: the child and its group are all that can be found. A child
            // already reaped is not signalled: its pid may be another process's by now.
            if (!childEnded) ::kill(child, SIGKILL);
            int status = 0;
            if (!childEnded && ::waitpid(child, &status, 0) == child) WriteAll(reportFd, &status, sizeof status);
            childEnded = true;
            return;
        }
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) return; // none left
        if (ended == child && !childEnded) {
            childEnded = true;
            WriteAll(reportFd, &status, sizeof status);
        }
    }
}

// The keeper: starts the child and stays the subreaper of everything below it. Reports to the
// parent first {child's pid, 1 when it stopped for a suspended start}, then the child's wait status
// when it ends; SIGTERM ends the child at once. Either way every process below is ended before the
// keeper exits. All signals come blocked from the parent.
[[noreturn]] void RunKeeper(const TChildPlan& plan) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // Blocked, waited for: neither may be ignored (an ignored SIGCHLD would reap the child unseen).
    ::sigaction(SIGCHLD, &standard, nullptr);
    ::sigaction(SIGTERM, &standard, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const pid_t keeper = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) ReportAndExit(plan.statusFd);
    if (child == 0) {
        // A keeper that is killed outright (SIGKILL) cannot end the child: the system does. The
        // caller then ends the rest of the child's group.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::getppid() != keeper) ::_exit(127); // the keeper went before the line above
        RunChild(plan);
    }
    ::setpgid(child, child); // as the child does: the group exists before anyone signals it

    int started[2] = {child, 0};
    int status = 0;
    bool childEnded = false;
    if (plan.suspended) {
        pid_t r;
        while ((r = ::waitpid(child, &status, WUNTRACED)) < 0 && errno == EINTR) {
        }
        if (r == child && WIFSTOPPED(status)) started[1] = 1;
        else childEnded = true;
    }
    // Nothing of the parent's stays open here but the report pipe: its end of file comes from the
    // child's exec alone, and no pipe of another child is held.
    CloseFrom(3, plan.reportFd - 1, plan.maxFd);
    CloseFrom(plan.reportFd + 1, ~0U >> 1, plan.maxFd);
    WriteAll(plan.reportFd, started, sizeof started);
    if (childEnded) WriteAll(plan.reportFd, &status, sizeof status);

    sigset_t awaited;
    sigemptyset(&awaited);
    sigaddset(&awaited, SIGCHLD);
    sigaddset(&awaited, SIGTERM);
    while (!childEnded) {
        pid_t ended;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended == child) {
                childEnded = true;
                WriteAll(plan.reportFd, &status, sizeof status);
            }
        }
        if (childEnded || ended < 0) break;
        if (::sigwaitinfo(&awaited, nullptr) == SIGTERM) break;
    }
    EndEverythingBelow(child, childEnded, plan.reportFd);
    ::_exit(0);
}

// Reads exactly `size` bytes; false at an end of file or error before that.
bool ReadFull(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the child's start report: 0 when it reached exec, else its error code.
int ReadStartStatus(int fd) {
    int code = 0;
    return ReadFull(fd, &code, sizeof code) ? code : 0;
}

int OpenProcessHandle(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd >= 0 ? static_cast<int>(fd) : -1;
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

int ShowWindowCode(TShowWindowOptions option) {
    static constexpr int codes[] = {0, 0, 3, 6, 9, 5, 10, 3, 2, 7, 8, 4, 1};
    const auto index = static_cast<std::size_t>(option);
    return index < std::size(codes) ? codes[index] : 0;
}

std::string JoinCommandLine(const std::string& executable, const std::vector<std::string>& parameters) {
    auto part = [](const std::string& text) {
        if (text.find(' ') != std::string::npos && text.find('"') == std::string::npos)
            return '"' + text + '"';
        return text;
    };
    std::string line = part(executable);
    for (const std::string& p : parameters)
        line += ' ' + part(p);
    return line;
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && blank(text[i]))
            ++i;
        if (i >= text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && !blank(text[i])) {
            const char c = text[i++];
            if (c == '"' || c == '\'') {
                const std::size_t close = text.find(c, i);
                i = close == std::string::npos ? text.size() : close + 1;
            }
        }
        std::string word = text.substr(start, i - start);
        if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front())
            word = word.substr(1, word.size() - 2);
        words.push_back(std::move(word));
    }
    return words;
}

TProcess::TProcess() {
    ReapOrphans();
}

TProcess::~TProcess() {
    input_.reset();
    output_.reset();
    stderr_.reset();
    // The keeper goes on looking after a child that still runs; whichever of them is ours is reaped
    // later.
    if (running_ && Running()) AddOrphan(keeper_ > 0 ? keeper_ : pid_);
    CloseProcessHandles();
}

void TProcess::SetCommandLine(const std::string& text) {
    commandLine_ = text;
    std::vector<std::string> words = SplitCommandLine(text);
    Executable = words.empty() ? std::string() : words.front();
    Parameters.assign(words.empty() ? words.end() : words.begin() + 1, words.end());
}

void TProcess::SetOptions(TProcessOptions options) {
    if (options.Contains(poNewConsole)) options.Exclude(poNoConsole);
    if (options.Contains(poRunSuspended)) options.Exclude(poWaitOnExit);
    options_ = options;
}

void TProcess::CloseProcessHandles() {
    CloseHandle(processHandle_);
    CloseHandle(startStatusHandle_);
}

void TProcess::TakeStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        exitStatus_ = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        exitStatus_ = 128 + WTERMSIG(waitStatus);
    running_ = false;
    CloseProcessHandles();
}

void TProcess::Execute() {
    ReapOrphans();
    // A second start leaves the first child to the reaper.
    if (running_ && Running()) AddOrphan(keeper_ > 0 ? keeper_ : pid_);
    keeper_ = -1;
    running_ = false;
    CloseProcessHandles();
    input_.reset();
    output_.reset();
    stderr_.reset();

    if (ApplicationName.empty() && commandLine_.empty() && Executable.empty())
        throw EProcess(EmptyCommandLine);

    TChildPlan plan;
    std::string program, shown;
    if (!ApplicationName.empty()) {
        program = ApplicationName;
        plan.argvText =
            commandLine_.empty() ? std::vector<std::string>{ApplicationName} : SplitCommandLine(commandLine_);
        shown = commandLine_.empty() ? ApplicationName : commandLine_;
    } else if (!commandLine_.empty()) {
        plan.argvText = SplitCommandLine(commandLine_);
        if (plan.argvText.empty()) throw EProcess(EmptyCommandLine);
        program = plan.argvText.front();
        shown = commandLine_;
    } else {
        program = Executable;
        plan.argvText.push_back(Executable);
        plan.argvText.insert(plan.argvText.end(), Parameters.begin(), Parameters.end());
        shown = JoinCommandLine(Executable, Parameters);
    }
    if (const int error = ResolveProgram(program, plan.path)) throw EProcess(FailedToExecute(shown, error));
    for (std::string& a : plan.argvText)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    if (Environment.empty()) {
        for (char** e = environ; e && *e; ++e)
            plan.envp.push_back(*e);
    } else {
        plan.envText = Environment;
        for (std::string& e : plan.envText)
            plan.envp.push_back(e.data());
    }
    plan.envp.push_back(nullptr);
    plan.directory = CurrentDirectory.empty() ? nullptr : CurrentDirectory.c_str();
    plan.closeOthers = !InheritHandles;
    plan.newGroup = options_.Contains(poNewProcessGroup);
    plan.suspended = options_.Contains(poRunSuspended);
    plan.priority = Priority;
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    plan.maxFd = openMax > 0 ? static_cast<int>(std::min<long>(openMax, 65536)) : 1024;

    const bool usePipes = options_.Contains(poUsePipes);
    const bool stderrToOutput = options_.Contains(poStderrToOutPut);
    const bool emptyInput = usePipes && EmptyInput;
    TPipe in, out, err, status, report;
    bool opened = OpenPipe(status, 0) && (!plan.newGroup || OpenPipe(report, 0));
    if (opened && usePipes) {
        if (emptyInput) opened = (in.read = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;
        else opened = OpenPipe(in, PipeBufferSize);
        opened = opened && OpenPipe(out, PipeBufferSize) && (stderrToOutput || OpenPipe(err, PipeBufferSize));
    }
    if (!opened) throw EProcess(FailedToExecute(shown, errno));
    if (usePipes) {
        plan.stdinFd = in.read;
        plan.stdoutFd = out.write;
        plan.stderrFd = stderrToOutput ? out.write : err.write;
    }
    plan.statusFd = status.write;
    plan.reportFd = report.write;

    pid_t pid = -1, keeper = -1;
    if (plan.newGroup) {
        // The keeper starts with every signal blocked, so that none ends it before it has set itself
        // up (a Terminate right after Execute included); it waits for the ones it acts on.
        sigset_t all, old;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &old);
        keeper = ::fork();
        if (keeper == 0) RunKeeper(plan);
        const int forkError = errno;
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (keeper < 0) throw EProcess(FailedToExecute(shown, forkError));
    } else {
        pid = ::fork();
        if (pid < 0) throw EProcess(FailedToExecute(shown, errno));
        if (pid == 0) RunChild(plan);
    }

    CloseHandle(status.write);
    CloseHandle(report.write);
    CloseHandle(in.read);
    CloseHandle(out.write);
    CloseHandle(err.write);

    int startError = 0;
    bool stopped = false;
    if (keeper > 0) {
        int started[2] = {-1, 0};
        if (ReadFull(report.read, started, sizeof started)) {
            pid = started[0];
            stopped = started[1] != 0;
        }
    } else if (plan.suspended) {
        int waitStatus = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &waitStatus, WUNTRACED)) < 0 && errno == EINTR) {
        }
        stopped = r == pid && WIFSTOPPED(waitStatus);
    }
    if (pid < 0) {
        startError = ReadStartStatus(status.read); // the keeper could not start the child
        if (!startError) startError = ECHILD;
    } else if (plan.suspended) {
        if (stopped) {
            startStatusHandle_ = status.read; // read at Resume, once the child has reached exec
            status.read = -1;
        } else {
            startError = ReadStartStatus(status.read);
            if (!startError) startError = ECHILD;
        }
    } else {
        startError = ReadStartStatus(status.read);
    }
    if (startError) {
        CloseHandle(startStatusHandle_);
        const pid_t waited = keeper > 0 ? keeper : pid;
        while (::waitpid(waited, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw EProcess(FailedToExecute(shown, startError));
    }

    pid_ = pid;
    keeper_ = keeper;
    processHandle_ = keeper > 0 ? std::exchange(report.read, -1) : OpenProcessHandle(pid);
    running_ = true;
    exitStatus_ = 0;
    if (usePipes) {
        if (!emptyInput) input_ = std::make_unique<TOutputPipeStream>(std::exchange(in.write, -1));
        output_ = std::make_unique<TInputPipeStream>(std::exchange(out.read, -1));
        if (!stderrToOutput) stderr_ = std::make_unique<TInputPipeStream>(std::exchange(err.read, -1));
    }
    if (options_.Contains(poWaitOnExit) && !plan.suspended) WaitOnExit();
}

// Reaps the keeper, which exits once nothing is left below it; its own wait status when asked.
void TProcess::ReapKeeper(int* waitStatus) {
    if (keeper_ <= 0) return;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(keeper_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waitStatus && r == keeper_) *waitStatus = status;
    keeper_ = -1;
}

// Takes the keeper's report of the child's end, waiting for it when asked; false while the child
// runs. A keeper that went without a report (killed outright) leaves its own end as the child's;
// the child itself has been ended by the system then (it dies with its keeper), and what it
// started in its group is ended here.
bool TProcess::TakeKeeperReport(bool wait) {
    pollfd fd{processHandle_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&fd, 1, wait ? -1 : 0)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return false;
    int status = 0;
    const bool reported = ReadFull(processHandle_, &status, sizeof status);
    // A group's number is not given out again while a process of the group lives: this reaches the
    // child's group or, once that is empty, most likely nothing.
    if (!reported && pid_ > 0) ::kill(-pid_, SIGKILL);
    ReapKeeper(reported ? nullptr : &status);
    TakeStatus(status);
    return true;
}

bool TProcess::Running() {
    if (!running_) return false;
    if (keeper_ > 0) return !TakeKeeperReport(false);
    int waitStatus = 0;
    const pid_t r = ::waitpid(pid_, &waitStatus, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) {
        TakeStatus(waitStatus);
    } else if (errno != EINTR) {
        running_ = false; // reaped elsewhere: its status is lost
        CloseProcessHandles();
    }
    return running_;
}

bool TProcess::WaitOnExit() {
    if (!running_) return pid_ > 0;
    if (keeper_ > 0) return TakeKeeperReport(true);
    int waitStatus = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &waitStatus, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return false;
    TakeStatus(waitStatus);
    return true;
}

bool TProcess::Terminate(int exitCode) {
    if (!Running()) return false;
    if (keeper_ > 0) {
        // The keeper ends the child and everything below it, then exits.
        if (::kill(keeper_, SIGTERM) != 0) return false;
        TakeKeeperReport(true);
        exitStatus_ = exitCode;
        return true;
    }
    if (::kill(pid_, SIGKILL) != 0) return false;
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    running_ = false;
    CloseProcessHandles();
    exitStatus_ = exitCode;
    return true;
}

bool TProcess::Suspend() {
    return Running() && ::kill(pid_, SIGSTOP) == 0;
}

bool TProcess::Resume() {
    if (!Running() || ::kill(pid_, SIGCONT) != 0) return false;
    return CheckStartAfterResume();
}

// A child started suspended reports whether its exec worked only once it runs on.
bool TProcess::CheckStartAfterResume() {
    if (startStatusHandle_ < 0) return true;
    const int error = ReadStartStatus(startStatusHandle_);
    CloseHandle(startStatusHandle_);
    if (!error) return true;
    WaitOnExit();
    return false;
}

void TProcess::SetActive(bool active) {
    if (active)
        Execute();
    else
        Terminate(0);
}

namespace {

// Takes everything waiting in the pipe; false when nothing was waiting.
bool ReadAvailable(TInputPipeStream* pipe, std::string& text) {
    if (!pipe) return false;
    const std::size_t available = pipe->NumBytesAvailable();
    if (available == 0) return false;
    const std::size_t used = text.size();
    if (used + available > text.capacity()) text.reserve(used + std::max<std::size_t>(available, 64 * 1024));
    text.resize(used + available);
    text.resize(used + pipe->Read(text.data() + used, available));
    return true;
}

// Waits until a pipe has bytes or the child has ended, at most `ms`. A pipe whose writer has gone
// is left out from then on, or it would wake every wait at once.
void WaitForActivity(TProcess& process, bool& outputOpen, bool& errorOpen, int ms) {
    pollfd fds[3];
    int count = 0, outputAt = -1, errorAt = -1;
    if (outputOpen && process.Output()) {
        outputAt = count;
        fds[count++] = {process.Output()->Handle(), POLLIN, 0};
    }
    if (errorOpen && process.Stderr()) {
        errorAt = count;
        fds[count++] = {process.Stderr()->Handle(), POLLIN, 0};
    }
    if (process.ProcessHandle() >= 0) fds[count++] = {process.ProcessHandle(), POLLIN, 0};
    if (count == 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return;
    }
    if (::poll(fds, static_cast<nfds_t>(count), ms) <= 0) return;
    auto hungUp = [&](int at) {
        return at >= 0 && (fds[at].revents & (POLLHUP | POLLERR)) && !(fds[at].revents & POLLIN);
    };
    if (hungUp(outputAt)) outputOpen = false;
    if (hungUp(errorAt)) errorOpen = false;
    // A pipe that reports both data and a hang-up is read first; a later wait sees the bare hang-up.
}

std::string DurationText(int ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

bool RunAndCapture(const std::string& program, const std::vector<std::string>& arguments,
                   TProcessOptions options, std::string& output) {
    TCaptureResult result;
    return RunAndCapture(program, arguments, options, output, result);
}

bool RunAndCapture(const std::string& program, const std::vector<std::string>& arguments,
                   TProcessOptions options, std::string& output, TCaptureResult& result, int timeoutMs,
                   const std::atomic<bool>* cancel) {
    using Clock = std::chrono::steady_clock;
    // Exit status given to a child killed at the time-out, as a shell reports SIGKILL.
    constexpr int KilledStatus = 128 + SIGKILL;
    constexpr int PollMs = 100;

    output.clear();
    result = TCaptureResult{};
    TProcess process;
    // Its own group under a keeper, so that a stop ends what the program started too; and only its
    // standard handles, so that it holds no pipe, socket or file of the caller open.
    process.SetOptions(
        options.Exclude(poRunSuspended).Exclude(poWaitOnExit).Include(poUsePipes).Include(poNewProcessGroup));
    process.InheritHandles = false;
    // A program that reads its input ends its read at once instead of waiting out the time-out.
    process.EmptyInput = true;
    process.Executable = program;
    process.Parameters = arguments;
    std::string errorText; // read only so that the child never blocks on a full pipe
    try {
        process.Execute();
        result.Started = true;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        bool outputOpen = true, errorOpen = true;
        const auto stop = [&](std::string why) {
            process.Terminate(KilledStatus);
            result.ExitStatus = KilledStatus;
            result.Error = program + why;
            return false;
        };
        // The deadline is checked on every pass, so a child that never stops writing is stopped too.
        while (process.Running()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                result.TimedOut = true;
                return stop(" did not end within " + DurationText(timeoutMs) + " and was stopped.");
            }
            if (cancel && cancel->load()) return stop(" was stopped.");
            if (ReadAvailable(process.Output(), output)) {
                if (output.size() > CaptureOutputLimit)
                    return stop(" wrote more than " + std::to_string(CaptureOutputLimit >> 20) +
                                " MiB and was stopped.");
                continue;
            }
            if (ReadAvailable(process.Stderr(), errorText)) {
                errorText.clear();
                continue;
            }
            WaitForActivity(process, outputOpen, errorOpen,
                            static_cast<int>(std::min<long long>(left, PollMs)));
        }
        while (ReadAvailable(process.Output(), output) && output.size() <= CaptureOutputLimit) {
        }
        while (ReadAvailable(process.Stderr(), errorText))
            errorText.clear();
    } catch (const EProcess& e) {
        result.Error = e.what();
        return false;
    }
    result.ExitStatus = process.ExitStatus();
    return result.ExitStatus == 0;
}

} // namespace process
