// A child for the process tests. Modes (CODE, where given, is the exit status; default 0):
//   out N [CODE]   N pattern bytes to standard output
//   err N [CODE]   N pattern bytes to standard error
//   both N [CODE]  N pattern bytes to each, in alternating pieces
//   exit CODE [T]  T to standard output, then exit with CODE
//   echo VAR ...   each argument as "[text]" on its own line, then "cwd=<folder>", "VAR=<value>"
//   env            every environment line
//   fds            the numbers of its open descriptors above 2, one a line
//   hold N         N pattern bytes to standard output, then wait until killed
//   cat            standard input to standard output until end of file
//   sleep MS       sleep, then exit 0
//   spawn          starts a process of its own that waits until killed, prints its process id
//                  and then waits until killed itself
//   session        the same, but the process it starts leaves for a session of its own
//   daemon WHAT    starts a process in a session of its own whose parent then exits (it is
//                  orphaned), prints its process id; then waits until killed (WHAT "hold") or
//                  exits 0 (WHAT "exit")
//   stdin          prints what its standard input is (the target of /proc/self/fd/0) and the
//                  number of bytes it reads there until end of file
// The pattern byte at offset i is (i * 7 + i / 251) modulo 256.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

unsigned char PatternByte(std::size_t i) {
    return static_cast<unsigned char>(i * 7 + i / 251);
}

bool WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

void WritePattern(int fd, std::size_t from, std::size_t count) {
    std::string piece(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        piece[i] = static_cast<char>(PatternByte(from + i));
    WriteAll(fd, piece.data(), piece.size());
}

std::size_t Count(const char* text) {
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    const std::size_t n = argc > 2 ? Count(argv[2]) : 0;
    const int code = argc > 3 ? std::atoi(argv[3]) : 0;
    if (mode == "out" || mode == "err") {
        WritePattern(mode == "out" ? 1 : 2, 0, n);
        return code;
    }
    if (mode == "both") {
        constexpr std::size_t piece = 3000;
        for (std::size_t at = 0; at < n; at += piece) {
            WritePattern(1, at, std::min(piece, n - at));
            WritePattern(2, at, std::min(piece, n - at));
        }
        return code;
    }
    if (mode == "exit") {
        if (argc > 3) WriteAll(1, argv[3], std::strlen(argv[3]));
        return std::atoi(argv[2]);
    }
    if (mode == "echo") {
        for (int i = 3; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        char folder[4096];
        std::printf("cwd=%s\n", ::getcwd(folder, sizeof folder) ? folder : "?");
        const char* value = argc > 2 ? std::getenv(argv[2]) : nullptr;
        std::printf("%s=%s\n", argc > 2 ? argv[2] : "", value ? value : "(unset)");
        return 0;
    }
    if (mode == "env") {
        for (char** e = environ; *e; ++e)
            std::printf("%s\n", *e);
        return 0;
    }
    if (mode == "fds") {
        DIR* dir = ::opendir("/proc/self/fd");
        if (!dir) return 101;
        const int own = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own) std::printf("%d\n", fd);
        }
        ::closedir(dir);
        return 0;
    }
    if (mode == "hold") {
        WritePattern(1, 0, n);
        for (;;)
            ::pause();
    }
    if (mode == "flood") { // writes to stdout (n == 1) or stderr (n == 2) until killed
        const std::string block(4096, 'x');
        for (;;)
            WriteAll(n == 2 ? 2 : 1, block.data(), block.size());
    }
    if (mode == "cat") {
        char buffer[4096];
        ssize_t r;
        while ((r = ::read(0, buffer, sizeof buffer)) > 0)
            WriteAll(1, buffer, static_cast<std::size_t>(r));
        return 0;
    }
    if (mode == "spawn" || mode == "session") {
        int started[2];
        if (::pipe(started) != 0) return 102;
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            if (mode == "session") ::setsid();
            ::close(started[0]);
            ::close(started[1]); // it has left the group when its parent hears of it
            for (;;)
                ::pause();
        }
        ::close(started[1]);
        char ignored;
        while (::read(started[0], &ignored, 1) > 0) {
        }
        std::printf("%d\n", static_cast<int>(grandchild));
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    if (mode == "daemon") {
        const pid_t middle = ::fork();
        if (middle == 0) {
            ::setsid();
            const pid_t daemon = ::fork();
            if (daemon == 0)
                for (;;)
                    ::pause();
            std::printf("%d\n", static_cast<int>(daemon));
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(middle, &status, 0); // the daemon is an orphan from here on
        if (argc > 2 && std::strcmp(argv[2], "exit") == 0) return 0;
        for (;;)
            ::pause();
    }
    if (mode == "stdin") {
        char target[4096] = {};
        const ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
        std::size_t count = 0;
        char buffer[4096];
        ssize_t r;
        while ((r = ::read(0, buffer, sizeof buffer)) > 0)
            count += static_cast<std::size_t>(r);
        std::printf("%s\n%zu\n", length > 0 ? target : "?", count);
        return 0;
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(n));
        return 0;
    }
    return 100;
}
