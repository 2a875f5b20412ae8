#pragma once
// Starting the built programs and run.sh from a test, and looking at processes and sockets through
// /proc: what a person sees with ps and ss.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace proctest {

// The environment of this process with `set` (NAME -> value) put in and `unset` taken out.
inline std::vector<std::string> Environment(const std::map<std::string, std::string>& set,
                                            const std::set<std::string>& unset = {}) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!set.count(name) && !unset.count(name)) result.push_back(text);
    }
    for (const auto& [name, value] : set) result.push_back(name + "=" + value);
    return result;
}

// A started program: its standard output and error go to files in `folder`.
struct TStarted {
    pid_t pid = -1;
    std::string error; // why it did not start
    std::filesystem::path out, err;
};

// Starts `arguments` (the first is the program) with stdin from /dev/null; with `ownGroup` in a
// process group of its own, as a shell starts a job (its signals then reach only that group).
inline TStarted Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      const std::filesystem::path& folder, bool ownGroup) {
    TStarted started;
    started.out = folder / "stdout.txt";
    started.err = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals at their defaults in the child, whatever this test process does with them.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int failed = posix_spawn(&started.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    if (failed) {
        started.pid = -1;
        started.error = arguments[0] + ": " + std::strerror(failed);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return started;
}

// Waits for `condition` for at most `seconds` of real time; false when it never held.
template <typename TCondition>
bool WaitFor(TCondition condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The wait status of the child once it has ended; none when it still runs after `seconds`.
inline std::optional<int> WaitForExit(pid_t pid, int seconds) {
    int status = 0;
    std::optional<int> result;
    WaitFor(
        [&] {
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) result = status;
            return ended != 0;
        },
        seconds);
    return result;
}

// The whole file; what could be read of it when it goes away meanwhile (a /proc file of a process
// that ended).
inline std::string ReadFile(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// A process as /proc shows it; the start time tells it from a later one with the same number.
struct TProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string name;                 // the program's file name
    unsigned long long startTime = 0; // clock ticks after boot
    bool operator<(const TProcess& other) const { return pid < other.pid; }
};

inline std::optional<TProcess> ReadProcess(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    TProcess process;
    process.pid = pid;
    fields >> state >> process.parent;
    std::string skip;
    for (int field = 5; field < 22; ++field) fields >> skip; // up to the start time, field 22
    fields >> process.startTime;
    if (!fields || state == "Z") return std::nullopt; // gone, or ended and waiting to be reaped
    std::error_code error;
    process.name = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
    return process;
}

inline std::vector<TProcess> AllProcesses() {
    std::vector<TProcess> all;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto process = ReadProcess(std::stoi(name))) all.push_back(*process);
    }
    return all;
}

// Every process descended from `root` (not `root` itself).
inline std::vector<TProcess> Descendants(pid_t root) {
    const auto all = AllProcesses();
    std::vector<TProcess> found;
    std::set<pid_t> parents{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : all)
            if (parents.count(p.parent) && !parents.count(p.pid)) {
                parents.insert(p.pid);
                found.push_back(p);
                grew = true;
            }
    }
    return found;
}

inline bool StillRuns(const TProcess& process) {
    const auto now = ReadProcess(process.pid);
    return now && now->startTime == process.startTime;
}

// Whether the process has a handler of its own for the signal (SigCgt of /proc/PID/status).
inline bool Catches(pid_t pid, int signal) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1;
        }
    return false;
}

// The TCP sockets of this machine's network: local and remote "address:port" in /proc's hex form
// turned to text, and the state (01 established, 0A listening).
struct TSocket {
    std::string local, remote;
    int state = 0;
};

inline std::string Ipv4Text(const std::string& hex) {
    const unsigned long value = std::stoul(hex.substr(0, 8), nullptr, 16); // in host (little-endian) order
    const unsigned long port = std::stoul(hex.substr(9), nullptr, 16);
    return std::to_string(value & 0xff) + "." + std::to_string((value >> 8) & 0xff) + "." +
           std::to_string((value >> 16) & 0xff) + "." + std::to_string(value >> 24) + ":" + std::to_string(port);
}

// IPv4 sockets with addresses as text; IPv6 ones with only ":port" (enough to see a port served).
inline std::vector<TSocket> TcpSockets(bool ipv6) {
    std::istringstream table(ReadFile(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp"));
    std::vector<TSocket> sockets;
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (!fields) continue;
        TSocket socket;
        if (ipv6) {
            socket.local = ":" + std::to_string(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
            socket.remote = ":" + std::to_string(std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16));
        } else {
            socket.local = Ipv4Text(local);
            socket.remote = Ipv4Text(remote);
        }
        socket.state = std::stoi(state, nullptr, 16);
        sockets.push_back(socket);
    }
    return sockets;
}

constexpr int TcpEstablished = 0x01;
constexpr int TcpListening = 0x0A;

} // namespace proctest
