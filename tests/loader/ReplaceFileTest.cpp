// Replacing a file's content (INI and project files) while someone else may write to its folder:
// whatever they plant beside the file while it is being written never receives the content and is
// never renamed over the file.

#include "loader/TextFile.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Holds every openat of one thread until `decide` has seen it: the kernel resolves the path only
// when the call goes on, so `decide` can change what the path names in between, as a rival in the
// folder could at any moment.
class TOpenInterceptor {
public:
    // Installs the filter on the calling thread only; -1 and `why` when it cannot be.
    static int Install(std::string& why) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            why = std::string("no_new_privs: ") + std::strerror(errno);
            return -1;
        }
        const long listener =
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
        if (listener < 0) why = std::string("seccomp listener: ") + std::strerror(errno);
        return static_cast<int>(listener);
    }

    // Answers the held calls until the filtered thread has ended; `decide` gets the path and flags.
    template <class F>
    static void Serve(int listener, F decide) {
        seccomp_notif_sizes sizes{};
        ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
        std::vector<unsigned char> requestBytes(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<unsigned char> responseBytes(
            std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        for (;;) {
            pollfd wait{listener, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0 && errno == EINTR) continue;
            if ((wait.revents & POLLIN) == 0) break; // the thread and its filter are gone
            std::fill(requestBytes.begin(), requestBytes.end(), 0);
            auto* request = reinterpret_cast<seccomp_notif*>(requestBytes.data());
            if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
            // The caller is a thread of this process, held in the call: its arguments are readable.
            decide(reinterpret_cast<const char*>(request->data.args[1]), static_cast<int>(request->data.args[2]));
            std::fill(responseBytes.begin(), responseBytes.end(), 0);
            auto* response = reinterpret_cast<seccomp_notif_resp*>(responseBytes.data());
            response->id = request->id;
            response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
        }
    }
};

TEST(ReplaceFile, ALinkPlantedInPlaceOfTheTemporaryFileGetsNothing) {
    TTestFolder folder;
    TTestFolder elsewhere;
    const std::string target = folder.Write("settings.ini", "[A]\r\nx=1\r\n");
    const std::string victim = elsewhere.Write("victim", "not yours\n");
    ::chmod(victim.c_str(), 0600);

    // The rival turns every file of the folder that is opened again by name, other than the target,
    // into a link to the victim before the open goes on.
    std::atomic<int> listener{-2};
    std::string why;
    std::atomic<bool> replaced{false};
    std::thread writer([&] {
        std::string failure;
        const int fd = TOpenInterceptor::Install(failure);
        if (fd < 0) why = failure;
        listener = fd;
        if (fd < 0) return;
        replaced = ReplaceFileContent(target, "[A]\r\nx=2\r\n");
    });
    while (listener == -2) std::this_thread::yield();
    if (listener < 0) {
        writer.join();
        GTEST_SKIP() << "no way to hold a call here: " << why;
    }
    int planted = 0;
    TOpenInterceptor::Serve(listener, [&](const char* path, int flags) {
        const std::string name = path;
        struct stat info {};
        if ((flags & O_CREAT) == 0 && name.rfind(folder.Folder() + "/", 0) == 0 && name != target &&
            ::lstat(path, &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path) == 0 &&
            ::symlink(victim.c_str(), path) == 0)
            ++planted;
    });
    writer.join();
    ::close(listener);

    EXPECT_EQ(planted, 0) << "a temporary file was opened again by name";
    EXPECT_TRUE(replaced);
    EXPECT_EQ(elsewhere.Read("victim"), "not yours\n");
    struct stat info {};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(folder.Read("settings.ini"), "[A]\r\nx=2\r\n");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"settings.ini"});
}

} // namespace
