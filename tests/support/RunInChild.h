#pragma once
// Runs part of a test in a child process, for what must not touch the test process: a mount
// namespace of its own (a read-only bind mount of a test folder, a tiny file system to fill), or
// root made to obey file rights. CI runs as root, so rights alone cannot make a file unreadable or
// a folder unwritable there; these can, and the mounts vanish with the child.
//
//   const TChildRun run = RunInChild([] { return OwnMountNamespace(); },
//                                    [&] { ... return failed ? "what failed" : ""; });
//   if (!run.possible) GTEST_SKIP() << run.why;
//   EXPECT_EQ(run.failure, "");
//
// The body runs alone in the child (no other thread), reports through its result text and must not
// use the test framework's assertions, which would only be seen by the child.

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testchild {

struct TChildRun {
    bool possible = true; // false: the set-up cannot be made here (why says what failed)
    std::string why;
    std::string failure;  // what the body found wrong; empty when every check passed
};

// Set-up steps for the child; each returns "" or why it failed.

// A mount namespace of the child's own, with nothing it mounts propagated back.
inline std::string OwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return {};
}

// The folder mounted over itself read-only (after OwnMountNamespace).
inline std::string BindReadOnly(const std::string& folder) {
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return "read-only bind mount of " + folder + ": " + std::strerror(errno);
    return {};
}

// A tmpfs of `bytes` over the folder (after OwnMountNamespace).
inline std::string MountTinyFileSystem(const std::string& folder, std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return "tmpfs on " + folder + ": " + std::strerror(errno);
    return {};
}

// `path`, a file such as /etc/group, shows `content` instead (after OwnMountNamespace); the
// stand-in is written to `standIn` first.
inline std::string BindFileOver(const std::string& path, const std::string& content, const std::string& standIn) {
    const int fd = ::open(standIn.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return standIn + ": " + std::strerror(errno);
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written) return standIn + ": cannot be written";
    if (::mount(standIn.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind mount over " + path + ": " + std::strerror(errno);
    return {};
}

// A password and a group database of the test's own (after OwnMountNamespace), in the files the
// name services read; fails when they do not see it (the group `probe` must be in `group`).
inline std::string UseNameDatabases(const std::string& scratch, const std::string& passwd, const std::string& group,
                                    gid_t probe) {
    std::string error = BindFileOver("/etc/passwd", passwd, scratch + "/passwd");
    if (error.empty()) error = BindFileOver("/etc/group", group, scratch + "/group");
    if (error.empty() && !::getgrgid(probe)) error = "the name services do not read /etc/group";
    return error;
}

// Root then obeys file rights as any user does (a process without the rights is unchanged).
inline std::string ObeyFileRights() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return std::string("capget: ") + std::strerror(errno);
    const unsigned rights = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~rights;
    data[0].permitted &= ~rights;
    if (::syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
    return {};
}

// Fills the file system that holds `folder` with a file there, to the last byte but `left`
// (whole pages), so that a later write first succeeds in part and then fails.
inline std::string FillFileSystem(const std::string& folder, std::size_t left = 0) {
    const std::string path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "filler: " + std::string(std::strerror(errno));
    const std::string block(4096, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) continue;
        const int error = n < 0 ? errno : 0;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        const bool freed = left == 0 || (size > static_cast<off_t>(left) && ::ftruncate(fd, size - static_cast<off_t>(left)) == 0);
        ::close(fd);
        if (error != ENOSPC) return "filler: " + std::string(std::strerror(error));
        return freed ? std::string() : "filler: cannot leave " + std::to_string(left) + " bytes";
    }
}

// Runs setup and, when it succeeds, body in a child process; see the top of the file.
inline TChildRun RunInChild(const std::function<std::string()>& setup, const std::function<std::string()>& body) {
    int fds[2];
    TChildRun run;
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.failure = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        run.failure = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string text = setup();
        const int code = !text.empty() ? 2 : (text = body()).empty() ? 0 : 1;
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) {
        run.failure = "the child ended by signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } else if (WEXITSTATUS(status) == 2) {
        run.possible = false;
        run.why = text;
    } else if (WEXITSTATUS(status) != 0) {
        run.failure = text.empty() ? "the child failed" : text;
    }
    return run;
}

} // namespace testchild
