// gerber2nc on the wizard's fixture board, and its refusals of bad command lines and files.

#include "tools/gerber2nc/Gerber2nc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Fixture(const std::string& name) {
    return (std::filesystem::path(PCBWIZARD_FIXTURES) / name).string();
}

struct TRun {
    int code = -1;
    std::string out, err;
};

TRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    TRun run;
    run.code = RunGerber2nc(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class Gerber2nc : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("gerber2nc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
};

} // namespace

TEST_F(Gerber2nc, WritesTheProgramOfTheFixtureBoard) {
    const std::string out = Path("board.fnc");
    const TRun run = RunTool({Fixture("board.gbr"), Fixture("board.drl"), "--drill", "--passes", "2", "-o", out});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string text = Read(out);
    EXPECT_EQ(text.rfind("(Quendal Gerber to NC Wizard \r\n", 0), 0u);
    EXPECT_NE(text.find("(Filename: board.gbr\r\n"), std::string::npos);
    EXPECT_NE(text.find("(Drill T2 Diameter: 0.801mm\r\n"), std::string::npos);
    EXPECT_NE(text.find("G90 M6 T2\r\n"), std::string::npos);
    EXPECT_NE(text.find("G1Z-2.000\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "M30\r\n");

    // Without -o the program lands beside the Gerber file, numbered on when one exists.
    std::filesystem::copy_file(Fixture("board.gbr"), Path("copy.gbr"));
    ASSERT_EQ(RunTool({Path("copy.gbr")}).code, 0);
    ASSERT_EQ(RunTool({Path("copy.gbr")}).code, 0);
    EXPECT_TRUE(std::filesystem::exists(Path("copy.fnc")));
    EXPECT_TRUE(std::filesystem::exists(Path("copy1.fnc")));
}

TEST_F(Gerber2nc, RefusesBadInput) {
    std::ofstream(Path("bad.gbr")) << "not a gerber file\n";
    std::ofstream(Path("bad.drl")) << "nothing\n";
    struct TCase {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "give a Gerber file"},
        {{"--frobnicate", Fixture("board.gbr")}, 2, "unknown option"},
        {{Fixture("board.gbr"), "--diameter"}, 2, "needs a value"},
        {{Fixture("board.gbr"), "--diameter", "0,25x"}, 2, "bad value"},
        {{Fixture("board.gbr"), "--solder-side", "z"}, 2, "bad value"},
        {{Path("bad.gbr")}, 1, "Open failed - Either not an RS-274X Gerber file\nor aperture data table is missing"},
        {{Fixture("board.gbr"), Path("bad.drl")}, 1, "Open failed - Not a valid drill file"},
        {{Fixture("board.gbr"), "--depth", "-0.3", "-o", Path("x.fnc")}, 1, "Cutting Depth"},
        {{Fixture("board.gbr"), "--diameter", "0", "-o", Path("x.fnc")}, 1, "Cutter Diameter"},
        {{Fixture("board.gbr"), "-o", Path("missing/x.fnc")}, 1, "Save failed"},
    };
    for (const auto& c : cases) {
        const TRun run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("x.fnc")));
    EXPECT_EQ(RunTool({"--help"}).code, 0);
}

// Copper that is not drawn stops gerber2nc: a message, status 1 and no file. Other warnings are
// printed and the program is written.
TEST_F(Gerber2nc, RefusesBoardsWithUndrawnCopper) {
    const std::string header = "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,1.0*%\nD10*\nX100000Y100000D03*\n";
    std::ofstream(Path("cut.gbr")) << header;
    std::ofstream(Path("macro.gbr")) << "%FSLAX34Y34*%\n%MOMM*%\n%AMBOX*21,1,1,1,0,0,0*%\n%ADD10C,1.0*%\n"
                                        "%ADD11BOX*%\nD10*\nX100000Y100000D03*\nD11*\nX200000Y100000D03*\nM02*\n";
    std::ofstream(Path("close.gbr")) << header << "X111000Y100000D03*\nM02*\n";
    struct TCase {
        const char* file;
        int code;
        const char* message;
    } cases[] = {
        {"cut.gbr", 1, "may be incomplete"},
        {"macro.gbr", 1, "aperture macros"},
        {"close.gbr", 0, "cutter too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = Path(std::string(c.file) + ".fnc");
        const TRun run = RunTool({Path(c.file), "-o", out});
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0);
    }
}
