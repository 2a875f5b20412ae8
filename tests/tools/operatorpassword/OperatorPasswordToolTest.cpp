#include "core/OperatorPassword.h"
#include "tools/operatorpassword/OperatorPasswordTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct TRun {
    int code;
    std::string out, err;
};

TRun RunTool(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunOperatorPasswordTool(args, in, out, err);
    return {code, out.str(), err.str()};
}

TEST(OperatorPasswordTool, WritesTheSettingLine) {
    const TRun run = RunTool({"--iterations", "1000"}, "Mill 42\r\nignored\n");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(run.out.rfind("OperatorPassword=PBKDF2-SHA256$1000$", 0), 0u);
    ASSERT_EQ(run.out.back(), '\n');
    const std::string digest = run.out.substr(std::string("OperatorPassword=").size());
    EXPECT_EQ(run.out.find("Mill"), std::string::npos);
    EXPECT_TRUE(OperatorPasswordMatches("MILL 42", digest));
    EXPECT_FALSE(OperatorPasswordMatches("ignored", digest));
}

TEST(OperatorPasswordTool, RefusesWhatTheDialogCannotTakeAndWrongUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* input;
        int code;
    };
    const Case cases[] = {
        {{}, "", 1},
        {{}, "\n", 1},
        {{}, "pass-word\n", 1}, // "-" arrives in the dialog as its key's code, not as "-"
        {{}, "pässword\n", 1},
        {{"--iterations"}, "abc\n", 2},
        {{"--iterations", "10"}, "abc\n", 2},
        {{"--iterations", "5000x"}, "abc\n", 2},
        {{"--rounds", "5000"}, "abc\n", 2},
    };
    for (const Case& c : cases) {
        const TRun run = RunTool(c.args, c.input);
        EXPECT_EQ(run.code, c.code) << c.input;
        EXPECT_TRUE(run.out.empty()) << c.input;
        EXPECT_FALSE(run.err.empty()) << c.input;
    }
}

} // namespace
