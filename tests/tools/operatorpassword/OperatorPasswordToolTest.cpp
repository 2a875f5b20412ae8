/*
 * Tests the command-line tool that reads a password from the first line of its input and writes a
 * settings line holding a PBKDF2-SHA256 digest of it. RunTool drives the tool through string
 * streams and returns its exit code, standard output and error text. The tests check the line's
 * form and its digest, refusals with code 1 for bad input and 2 for bad arguments, and that an
 * endless input is refused after a bounded read.
 */
#include "core/OperatorPassword.h"
#include "tools/operatorpassword/OperatorPasswordTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct TRun {
    int code;
    std::string out, err;
};

// Each call gets fresh streams, so the runs share no state.
TRun RunTool(const std::vector<std::string>& args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int code = RunOperatorPasswordTool(args, in, out, err);
    return {code, out.str(), err.str()};
}

TEST(OperatorPasswordTool, WritesTheSettingLine) {
    const TRun run = RunTool({"--iterations", "1000"}, "Mill 42\r\nignored\n");
    ASSERT_EQ(run.code, 0) << run.err;
    // rfind with position 0 is a prefix test: the line must begin with the key, the scheme and the
    // iteration count.
    ASSERT_EQ(run.out.rfind("OperatorPassword=PBKDF2-SHA256$1000$", 0), 0u);
    ASSERT_EQ(run.out.back(), '\n');
    // The digest keeps the trailing newline, since substr runs to the end.
    const std::string digest = run.out.substr(std::string("OperatorPassword=").size());
    EXPECT_EQ(run.out.find("Mill"), std::string::npos);
    // Only the first line counts, and "\r\n" ends it; the digest must accept "MILL 42" and not the
    // second line.
    EXPECT_TRUE(OperatorPasswordMatches("MILL 42", digest));
    EXPECT_FALSE(OperatorPasswordMatches("ignored", digest));
}

TEST(OperatorPasswordTool, RefusesWhatTheDialogCannotTakeAndWrongUsage) {
    struct Case {
        std::vector<std::string> args;
        const char* input;
        int code;
    };
    // Code 1 is refused input: empty, blank, or holding characters the dialog cannot type. Code 2
    // is wrong usage: a missing count, a count of 10 where 1000 is accepted, trailing letters, or
    // an unknown option.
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

// Input without end (such as /dev/zero) gives one line's worth of reading and a message that says
// so; a line of the longest length still counts.
class TEndlessZeros : public std::streambuf {
public:
    std::size_t served = 0;

protected:
    int_type underflow() override {
        // Ends somewhere, so that a reader without a bound fails instead of hanging the test.
        if (served >= (std::size_t{1} << 20)) return traits_type::eof();
        served += sizeof block_;
        setg(block_, block_, block_ + sizeof block_);
        return traits_type::to_int_type(block_[0]);
    }

private:
    char block_[64] = {};
};

TEST(OperatorPasswordTool, InputLongerThanAPasswordIsRefusedUnread) {
    TEndlessZeros zeros;
    std::istream endless(&zeros);
    std::ostringstream out, err;
    EXPECT_EQ(RunOperatorPasswordTool({"--iterations", "1000"}, endless, out, err), 1);
    EXPECT_EQ(err.str(), "operatorpassword: the first line of the input is longer than 256 characters, too long "
                         "for a password\n");
    EXPECT_TRUE(out.str().empty());
    // 1024 bytes is 16 refills of 64, far less than the 1 MiB ceiling.
    EXPECT_LE(zeros.served, 1024u);

    const std::string longest(256, 'a');
    for (const std::string& input : {longest + "\n", longest + "\r\nrest", longest}) {
        const TRun run = RunTool({"--iterations", "1000"}, input);
        EXPECT_EQ(run.code, 0) << run.err;
        // "OperatorPassword=" is 17 characters, so a length of size minus 18 also drops the
        // trailing newline, even for input that had none.
        EXPECT_TRUE(OperatorPasswordMatches(longest, run.out.substr(run.out.find('=') + 1, run.out.size() - 18)));
    }
    // 257 characters, one past the longest accepted.
    const TRun tooLong = RunTool({"--iterations", "1000"}, longest + "a\n");
    EXPECT_EQ(tooLong.code, 1);
    EXPECT_NE(tooLong.err.find("longer than 256 characters"), std::string::npos) << tooLong.err;
}

} // namespace
