// The command-line tools as a user starts them: "--help" prints the usage and ends with status 0;
// a bad argument gets one line on standard error naming it, and status 2.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that each tool inherits this process's environment, including the
// variable that NetTools sets.
extern char** environ;

namespace {

struct TRun {
    int status = -1; // the exit status; -1 when the program did not end by itself
    std::string out, err;
};

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CommandLine : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so concurrent test processes and
    // separate tests never share out and err files.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quendal-commandline-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    // Runs the program with an empty input; its output goes to files in the test's folder.
    TRun Run(const std::string& program, const std::vector<std::string>& args) {
        // Output goes to files rather than pipes, so a tool that writes a lot cannot block on a
        // full pipe while nothing reads it.
        const std::string out = (folder_ / "out").string(), err = (folder_ / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is /dev/null, so a tool that reads input sees end of file at once instead
        // of waiting.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        TRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        // Only a tool that took a bad argument and went on to serve would run this long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        // Polls every 10 ms without blocking, so the deadline can be checked between polls.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << program << " did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After the SIGKILL the child did not exit normally, so status stays -1 and the case's
        // status check fails as well.
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        run.out = FileText(out);
        run.err = FileText(err);
        return run;
    }

    struct TCase {
        std::vector<std::string> args;
        int status;
        std::string expected; // 0: how the usage starts; 2: what the one line names
    };
    // For an expected status of 0, standard output must begin with the expected text and standard
    // error must stay empty. Otherwise output must be empty and error must be one line that starts
    // with the tool name and a colon and contains the expected text.
    void Check(const std::string& program, const std::string& tool, const std::vector<TCase>& cases) {
        for (const TCase& c : cases) {
            std::string what = tool;
            for (const std::string& arg : c.args) what += " '" + arg + "'";
            const TRun run = Run(program, c.args);
            EXPECT_EQ(run.status, c.status) << what << "\nout: " << run.out << "\nerr: " << run.err;
            if (c.status == 0) {
                EXPECT_EQ(run.out.rfind(c.expected, 0), 0u) << what << ": " << run.out;
                EXPECT_EQ(run.err, "") << what;
                continue;
            }
            EXPECT_EQ(run.out, "") << what;
            EXPECT_EQ(run.err.rfind(tool + ": ", 0), 0u) << what << ": " << run.err;
            EXPECT_NE(run.err.find(c.expected), std::string::npos) << what << ": " << run.err;
            // Without this, an empty error would pass the next check: find returns npos, and
            // size() - 1 wraps around to that same value.
            ASSERT_FALSE(run.err.empty()) << what;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what << ": not one line: " << run.err;
        }
    }

    std::filesystem::path folder_;
};

TEST_F(CommandLine, ControllerSim) {
    // Each malformed value is named in quotes in the error line; an option with its value missing
    // is named by the option itself.
    Check(CONTROLLER_SIM_PATH, "controller-sim",
          {{{"--help"}, 0, "Usage: controller-sim"},
           {{"--time-scale", "0"}, 2, "\"0\""},
           {{"--time-scale", "-2.5"}, 2, "\"-2.5\""},
           {{"--time-scale", "nan"}, 2, "\"nan\""},
           {{"--time-scale", "fast"}, 2, "\"fast\""},
           {{"--time-scale"}, 2, "--time-scale"},
           {{"--version", "inf"}, 2, "\"inf\""},
           {{"--mcode-dwell", "1e999"}, 2, "\"1e999\""},
           {{"--pc-watch", "0"}, 2, "\"0\""},
           {{"--motion-log"}, 2, "--motion-log"},
           {{"--main-running", "--bogus"}, 2, "--bogus"},
           {{"extra"}, 2, "extra"}});
}

TEST_F(CommandLine, OperatorPassword) {
    // Both --help and -h print the usage; --rounds is refused by its own name, while bad
    // --iterations values are quoted.
    Check(OPERATORPASSWORD_PATH, "operatorpassword",
          {{{"--help"}, 0, "usage: operatorpassword"},
           {{"-h"}, 0, "usage: operatorpassword"},
           {{"--rounds", "5000"}, 2, "--rounds"},
           {{"--iterations", "10"}, 2, "\"10\""},
           {{"--iterations", "5000x"}, 2, "\"5000x\""},
           {{"--iterations"}, 2, "--iterations"}});
}

TEST_F(CommandLine, Regsvr) {
    // Nothing here may load a library: each refusal comes before one is named or opened.
    Check(REGSVR_PATH, "regsvr",
          {{{"--help"}, 0, "usage: regsvr"},
           {{"-x"}, 2, "-x"},
           {{"--unregister", "lib.so"}, 2, "--unregister"},
           {{"-s", "one.so", "two.so"}, 2, "two.so"},
           {{"-u"}, 2, "no library"},
           {{""}, 2, "empty"}});
}

TEST_F(CommandLine, NetTools) {
    // Points the tools' state file into the test's folder, so the checks at the end look at a path
    // that only this test uses.
    const std::string state = (folder_ / "state.ini").string();
    ::setenv("QUENDAL_NETTOOLS_STATE", state.c_str(), 1);
    const std::string dir = NETTOOLS_DIR;
    // nettools takes the tool name as its first argument and fails asking for one when none is
    // given; the ipconfig and ping usages use CRLF line ends, and the expected prefixes match them
    // byte for byte.
    Check(dir + "/nettools", "nettools",
          {{{"--help"}, 0, "usage: nettools"},
           {{"ipconfig", "--help"}, 0, "USAGE:\r\n    ipconfig [/all]\r\n"},
           {{"bogus", "/all"}, 2, "\"bogus\""},
           {{}, 2, "name a tool"}});
    // Each role as the operator program starts it: the usage, and the state untouched.
    Check(dir + "/ipconfig", "ipconfig", {{{"/?"}, 0, "USAGE:\r\n    ipconfig [/all]\r\n"}});
    Check(dir + "/ping", "ping", {{{"--help"}, 0, "Usage: ping [-n count] [-w timeout] target_name\r\n"}});
    Check(dir + "/netsh", "netsh", {{{"--help"}, 0, "Usage: netsh interface ip set address"}});
    // Printing the usage must create neither the state file nor its log.
    EXPECT_FALSE(std::filesystem::exists(state));
    EXPECT_FALSE(std::filesystem::exists(state + ".log"));
    ::unsetenv("QUENDAL_NETTOOLS_STATE");
}

} // namespace
