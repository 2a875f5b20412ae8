// The operator program takes no arguments but --help: it answers that with its usage, and anything
// else with one line naming the argument, without starting (so without needing a display).
#include "tests/app_main/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct TArgumentCase {
    std::vector<std::string> arguments;
    int status;
    std::string named; // the argument the error line names; empty: the usage is answered
};

TEST(ProgramArguments, HelpIsAnsweredAndABadArgumentIsNamed) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quendal-arguments-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Without a display the application cannot start: a program that started anyway ends at once.
    const auto environment = proctest::Environment({{"QT_QPA_PLATFORM", "xcb"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    const std::vector<TArgumentCase> cases = {
        {{"--help"}, 0, ""},
        {{"-h"}, 0, ""},
        {{"--bogus"}, 2, "--bogus"},
        {{"board.fnc"}, 2, "board.fnc"},
        {{"-platform", "offscreen"}, 2, "-platform"},
        {{"--bogus", "--help"}, 2, "--bogus"},
    };
    for (const std::string name : {"Vantorelle6", "Vantorelle6-nextmove"}) {
        const std::string program = (std::filesystem::path(VANTORELLE6_PATH).parent_path() / name).string();
        for (const auto& c : cases) {
            SCOPED_TRACE(name + " " + ::testing::PrintToString(c.arguments));
            std::vector<std::string> command{program};
            command.insert(command.end(), c.arguments.begin(), c.arguments.end());
            const auto started = proctest::Start(command, environment, folder, true);
            ASSERT_EQ(started.error, "");
            const auto status = proctest::WaitForExit(started.pid, 60);
            if (!status) {
                ::kill(-started.pid, SIGKILL);
                ::waitpid(started.pid, nullptr, 0);
                FAIL() << "the program started";
            }
            const std::string out = proctest::ReadFile(started.out), err = proctest::ReadFile(started.err);
            ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << ": " << err;
            EXPECT_EQ(WEXITSTATUS(*status), c.status) << err;
            if (c.named.empty()) {
                EXPECT_EQ(out.rfind("Usage: " + name + " [--help]\n", 0), 0u) << out;
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(out, "");
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                EXPECT_EQ(err.rfind(name + ": ", 0), 0u) << err;
                EXPECT_NE(err.find("\"" + c.named + "\""), std::string::npos) << err;
            }
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
