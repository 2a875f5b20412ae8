// gerber2nc on the wizard's fixture board, and its refusals of bad command lines and files.

#include "tools/gerber2nc/Gerber2nc.h"

#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Fixture(const std::string& name) {
    return (std::filesystem::path(PCBWIZARD_FIXTURES) / name).string();
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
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
    EXPECT_NE(text.find("(Drill T2 Diameter: 0.800mm\r\n"), std::string::npos);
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

// Every refusal says which file it is about and why, on one line; nothing is written.
TEST_F(Gerber2nc, RefusesBadInputNamingTheFileAndTheCause) {
    std::ofstream(Path("bad.gbr")) << "not a gerber file\n";
    std::ofstream(Path("bad.drl")) << "nothing\n";
    std::ofstream(Path("format.gbr")) << "%FS*%\n%ADD10C,1*%\n";
    std::ofstream(Path("other.drl")) << "M48\nMETRIC,TZ,000.000\nT1C0.8\n%\nT1\n"
                                        "X70000Y70000\nX71000Y70000\nX72000Y70000\nX73000Y70000\nX74000Y70000\nX75000Y70000\nM30\n";
    std::filesystem::create_directory(Path("folder.gbr"));
    const std::string board = Fixture("board.gbr");
    struct TCase {
        std::vector<std::string> args;
        int code;
        std::string message; // the whole error output
    } cases[] = {
        {{}, 2, "gerber2nc: give a Gerber file and optionally its drill file (--help)\n"},
        {{"--frobnicate", board}, 2, "gerber2nc: unknown option --frobnicate\n"},
        {{board, "--diameter"}, 2, "gerber2nc: --diameter needs a value\n"},
        {{board, "--diameter", "0,25x"}, 2, "gerber2nc: bad value for --diameter: 0,25x\n"},
        {{board, "--solder-side", "z"}, 2, "gerber2nc: bad value for --solder-side: z\n"},
        {{board, "--billet", "0x80x1.6"}, 2, "gerber2nc: bad value for --billet: 0x80x1.6\n"},
        {{board, "--billet", "100x-80x1.6"}, 2, "gerber2nc: bad value for --billet: 100x-80x1.6\n"},
        {{board, "--billet", "100x80x0"}, 2, "gerber2nc: bad value for --billet: 100x80x0\n"},
        {{board, Path("bad.drl"), Path("third")},
         2,
         "gerber2nc: unexpected argument " + Path("third") + ": give a Gerber file and optionally its drill file (--help)\n"},
        {{Path("nosuch.gbr")}, 1, "gerber2nc: " + Path("nosuch.gbr") + ": No such file or directory\n"},
        {{Path("folder.gbr")}, 1, "gerber2nc: " + Path("folder.gbr") + ": not a regular file\n"},
        {{Path("bad.gbr")},
         1,
         "gerber2nc: " + Path("bad.gbr") +
             ": not an RS-274X Gerber file or aperture data table is missing\n"},
        {{Path("format.gbr")}, 1, "gerber2nc: " + Path("format.gbr") + ": Invalid format string: %FS*%\n"},
        {{board, Path("bad.drl")},
         1,
         "gerber2nc: " + Path("bad.drl") + ": not a valid drill file: it holds no hole positions\n"},
        {{board, Path("nosuch.drl")},
         1,
         "gerber2nc: " + Path("nosuch.drl") + ": No such file or directory\n"},
        // The board's own copper layer picked as its drill file.
        {{board, board, "-o", Path("x.fnc")},
         1,
         "gerber2nc: " + board + ": not a drill file: line 1 is a Gerber statement: " + FirstLine(board) + "\n"},
        // Another board's drill file, its digit format stated: its holes lie off this board.
        {{board, Path("other.drl"), "-o", Path("x.fnc")},
         1,
         "gerber2nc: " + Path("other.drl") +
             ": the drill file does not fit the board: 6 of its 6 holes lie off the board (X 0.000 to 60.000 mm, "
             "Y 0.000 to 30.000 mm), the first at X70.000 Y70.000 mm\n"},
        {{board, "--depth", "-0.3", "-o", Path("x.fnc")},
         1,
         "gerber2nc: " + board + ": no program written: Cutting Depth must be above 0\n"},
        {{board, "--diameter", "0", "-o", Path("x.fnc")},
         1,
         "gerber2nc: " + board + ": no program written: Cutter Diameter must be above 0\n"},
        {{board, "-o", Path("missing/x.fnc")},
         1,
         "gerber2nc: Save failed - " + Path("missing/x.fnc") + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        const TRun run = RunTool(c.args);
        EXPECT_EQ(run.code, c.code) << c.message;
        // The fixture board's isolation warning may come first.
        const size_t warning = run.err.find("cutter too big");
        const std::string err =
            warning == std::string::npos ? run.err : run.err.substr(run.err.find('\n', warning) + 1);
        EXPECT_EQ(err, c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(Path("x.fnc")));
    EXPECT_FALSE(std::filesystem::exists(Path("nosuch.fnc")));
    const TRun help = RunTool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, Gerber2ncUsage());
    EXPECT_EQ(help.err, "");
}

// The program is never written over a file it is made from, however the output names it: the
// command line is refused (status 2) naming it, and the file stays as it was.
TEST_F(Gerber2nc, RefusesAnOutputThatIsAnInput) {
    std::filesystem::copy_file(Fixture("board.gbr"), Path("board.gbr"));
    std::filesystem::copy_file(Fixture("board.drl"), Path("board.drl"));
    std::filesystem::create_hard_link(Path("board.gbr"), Path("hard.fnc"));
    std::filesystem::create_symlink(Path("board.drl"), Path("soft.fnc"));
    const std::string gerber = Path("board.gbr"), drill = Path("board.drl");
    const std::string gerberText = Read(gerber), drillText = Read(drill);
    struct TCase {
        std::string output;
        std::string message;
    } cases[] = {
        {gerber, "that is the Gerber file " + gerber},
        {dir_.string() + "/./board.gbr", "that is the Gerber file " + gerber},
        {Path("hard.fnc"), "that is the Gerber file " + gerber},
        {drill, "that is the drill file " + drill},
        {Path("soft.fnc"), "that is the drill file " + drill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const TRun run = RunTool({gerber, drill, "--drill", "-o", c.output});
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "gerber2nc: -o " + c.output + ": " + c.message + ", which the program would replace\n");
        EXPECT_EQ(Read(gerber), gerberText);
        EXPECT_EQ(Read(drill), drillText);
    }
    EXPECT_EQ(RunTool({gerber, drill, "-o", Path("board.fnc")}).code, 0) << "another name is written";
}

namespace {
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
bool EndsWithM30(const std::string& program) { return EndsWith(program, "M30\r\n"); }
} // namespace

// Only a regular file is replaced. A named pipe and the system's link to an open pipe (what
// /dev/stdout is under `| less`) are written through and stay what they are, the summary then
// going to standard error, off the program's way; a link stays a link and its file is written.
TEST_F(Gerber2nc, WritesThroughAPipeAndKeepsALink) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // A reader, and a writer of the test's own so that the reader sees the end only once the test
    // lets go (also when the tool never opens the pipe).
    const int fifoReader = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoReader, 0);
    const int fifoWriter = ::open(Path("fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fifoWriter, 0);
    ASSERT_EQ(::fcntl(fifoReader, F_SETFL, 0), 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    struct TCase {
        std::string output;
        int reader, writer;
        bool fifo; // a named pipe afterwards
    } cases[] = {
        {Path("fifo"), fifoReader, fifoWriter, true},
        {"/proc/self/fd/" + std::to_string(pipe[1]), pipe[0], pipe[1], false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        std::string received;
        std::thread drain([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(c.reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        });
        const TRun run = RunTool({Fixture("board.gbr"), "-o", c.output});
        ::close(c.writer);
        drain.join();
        ::close(c.reader);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(received.rfind("(Quendal Gerber to NC Wizard \r\n", 0), 0u);
        EXPECT_TRUE(EndsWithM30(received)) << received.size() << " bytes received";
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.output + ": "), std::string::npos) << run.err;
        EXPECT_EQ(std::filesystem::is_fifo(Path("fifo")), true);
    }

    std::filesystem::create_directory(Path("programs"));
    std::filesystem::create_symlink("programs/board.fnc", Path("link.fnc"));
    const TRun run = RunTool({Fixture("board.gbr"), "-o", Path("link.fnc")});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.fnc")));
    EXPECT_TRUE(EndsWithM30(Read(Path("programs/board.fnc"))));
    EXPECT_EQ(run.out.rfind(Path("link.fnc") + ": ", 0), 0u) << run.out;
}

// A full disk: a tiny file system, filled up, in a child of its own; the message says so.
TEST_F(Gerber2nc, DiskFullIsReportedWithTheFileAndNoFileIsLeft) {
    const std::string disk = Path("disk");
    std::filesystem::create_directory(disk);
    const std::string out = disk + "/board.fnc";
    const auto child = testchild::RunInChild(
        [&] {
            std::string error = testchild::OwnMountNamespace();
            if (error.empty()) error = testchild::MountTinyFileSystem(disk, 64 * 1024);
            if (error.empty()) error = testchild::FillFileSystem(disk);
            return error;
        },
        [&]() -> std::string {
            const TRun run = RunTool({Fixture("board.gbr"), "-o", out});
            if (run.code != 1) return "status " + std::to_string(run.code);
            if (run.err.find("gerber2nc: Save failed - " + out + ": No space left on device\n") == std::string::npos)
                return "message: " + run.err;
            if (std::filesystem::exists(out)) return "the program is left";
            for (const auto& entry : std::filesystem::directory_iterator(disk))
                if (entry.path().filename() != "filler") return "left behind: " + entry.path().string();
            return {};
        });
    if (!child.possible) GTEST_SKIP() << child.why;
    EXPECT_EQ(child.failure, "");
}

// Copper that is not drawn, or would be drawn in the wrong place, stops gerber2nc: one message
// naming the file and the cause, status 1 and no file. The forms of the moving statements that
// change nothing, and macros defined but never used, are accepted; the isolation warning is
// printed and the program written.
TEST_F(Gerber2nc, RefusesBoardsWithUndrawnOrMisplacedCopper) {
    const std::string header = "%FSLAX34Y34*%\n%MOMM*%\n";
    const std::string pad = "%ADD10C,1.0*%\nD10*\nX100000Y100000D03*\n";
    const std::string macro = "%AMBOX*21,1,1,1,0,0,0*%\n%ADD11BOX*%\n";
    const std::string refused = ": No program is made for this board: ";
    const std::string moving = refused + "statements that move or repeat copper are not supported: ";
    struct TCase {
        const char* file;
        std::string text;
        int code;
        std::string message; // the end of the error output
    } cases[] = {
        {"cut.gbr", header + pad, 1,
         refused + "the Gerber file does not end with M02: it may be incomplete\n"},
        {"macro.gbr", header + macro + pad + "D11*\nX200000Y100000D03*\nM02*\n", 1,
         refused + "aperture macros are not supported: the pads of D11 are not drawn (export the copper layer with "
                   "aperture macros turned off, so that its pads are written as plain apertures or regions)\n"},
        {"unused_macro.gbr", header + macro + pad + "M02*\n", 0, ""},
        {"repeat.gbr", header + "%SRX3Y2I5.0J5.0*%\n" + pad + "%SR*%\nM02*\n", 1,
         moving + "step and repeat (%SRX3Y2I5.0J5.0*%)\n"},
        {"rotate.gbr", header + "%LR30*%\n" + pad + "M02*\n", 1, moving + "load rotation (%LR30*%)\n"},
        {"offset.gbr", header + "%OFA5B0*%\n" + pad + "M02*\n", 1, moving + "image offset (%OFA5B0*%)\n"},
        {"scale.gbr", header + "%SFA2B2*%\n" + pad + "M02*\n", 1, moving + "scale factor (%SFA2B2*%)\n"},
        {"mirror.gbr", header + "%MIA1B0*%\n" + pad + "M02*\n", 1, moving + "mirror image (%MIA1B0*%)\n"},
        {"negative.gbr", header + "%IPNEG*%\n" + pad + "M02*\n", 1, moving + "negative image (%IPNEG*%)\n"},
        {"swapped.gbr", header + "%ASAYBX*%\n" + pad + "M02*\n", 1, moving + "axis swap (%ASAYBX*%)\n"},
        {"justify.gbr", header + "%IJA1B1*%\n" + pad + "M02*\n", 1, moving + "image justify (%IJA1B1*%)\n"},
        {"knockout.gbr", header + "%KOCX0Y0I1J1*%\n" + pad + "M02*\n", 1,
         moving + "knockout (%KOCX0Y0I1J1*%)\n"},
        {"incremental.gbr", header + "G91*\n" + pad + "M02*\n", 1, moving + "incremental coordinates (G91*)\n"},
        {"undefined.gbr", header + pad + "D11*\nX200000Y100000D03*\nM02*\n", 1,
         refused + "apertures are not defined: the pads and lines of D11 are not drawn\n"},
        {"identity.gbr",
         header + "%SRX1Y1I0J0*%\n%OFA0B0*%\n%SFA1B1*%\n%MIA0B0*%\n%IPPOS*%\n%ASAXBY*%\n%IOA0B0*%\n"
                  "%TF.FileFunction,Copper,L1,Top*%\nG90*\n" + pad +
             "%SR*%\nM02*\n",
         0, ""},
        {"close.gbr", header + pad + "X111000Y100000D03*\nM02*\n", 0, "cutter too big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::ofstream(Path(c.file)) << c.text;
        const std::string out = Path(std::string(c.file) + ".fnc");
        const TRun run = RunTool({Path(c.file), "-o", out});
        EXPECT_EQ(run.code, c.code) << run.err;
        if (c.code == 1) {
            EXPECT_EQ(run.err, "gerber2nc: " + Path(c.file) + c.message);
        } else if (!c.message.empty()) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(std::filesystem::exists(out), c.code == 0);
    }
}

// `gerber2nc -o /dev/stdout board.gbr >> a.nc` and `{ echo head; gerber2nc -o /dev/stdout ...; echo
// foot; } > out.nc`: the program goes where standard output stands, and what the stream held before
// and gets after stays. Run in a child, whose standard output may point at a file.
TEST_F(Gerber2nc, StandardOutputStaysAStream) {
    struct TCase {
        const char* what;
        int flags;
    } cases[] = {{"appended", O_APPEND}, {"framed", O_TRUNC}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Path(std::string(c.what) + ".nc");
        std::ofstream(file, std::ios::binary) << "head\n";
        std::string summary;
        const auto child = testchild::RunInChild([] { return std::string(); }, [&]() -> std::string {
            const int fd = ::open(file.c_str(), O_WRONLY | c.flags | O_CLOEXEC);
            if (fd < 0 || ::dup2(fd, 1) != 1) return "cannot point standard output at the file";
            if (c.flags == O_TRUNC && ::write(1, "head\n", 5) != 5) return "head";
            const TRun run = RunTool({Fixture("board.gbr"), "-o", "/dev/stdout"});
            if (run.code != 0) return "status " + std::to_string(run.code) + ": " + run.err;
            if (!run.out.empty() || run.err.find("/dev/stdout: ") == std::string::npos) return "summary: " + run.out + run.err;
            if (::write(1, "foot\n", 5) != 5) return "foot";
            return {};
        });
        EXPECT_EQ(child.failure, "");
        const std::string text = Read(file);
        EXPECT_EQ(text.rfind("head\n(Quendal Gerber to NC Wizard \r\n", 0), 0u) << text.substr(0, 80);
        EXPECT_TRUE(text.size() > 5 && EndsWithM30(text.substr(0, text.size() - 5))) << text.size();
        EXPECT_EQ(text.substr(text.size() - 5), "foot\n");
    }
}

// A named pipe that nobody reads ends the run with an error naming the pipe after a short wait
// (never a run that waits for ever: in a child that an alarm ends); a link to a folder is refused.
TEST_F(Gerber2nc, ANamedPipeNobodyReadsOrALinkToAFolderEndsWithAnError) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(Path("programs"));
    std::filesystem::create_directory_symlink("programs", Path("to-programs"));
    struct TCase {
        std::string output, message;
    } cases[] = {
        {Path("fifo"), "no program opened the named pipe " + Path("fifo") + " to read it within 3 seconds"},
        {Path("to-programs"), "it is a link to the folder " + Path("programs")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto child = testchild::RunInChild(
            [] {
                ::alarm(60);
                return std::string();
            },
            [&]() -> std::string {
                const TRun run = RunTool({Fixture("board.gbr"), "-o", c.output});
                if (run.code != 1) return "status " + std::to_string(run.code);
                if (!EndsWith(run.err, "gerber2nc: Save failed - " + c.output + ": " + c.message + "\n")) return run.err;
                return {};
            });
        EXPECT_EQ(child.failure, "");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo")));
    EXPECT_TRUE(std::filesystem::is_symlink(Path("to-programs")));
    EXPECT_TRUE(std::filesystem::is_empty(Path("programs")));
}

// Another user's link in a folder everyone may write (her `pub/out.nc -> /root/x`) is not followed:
// the run fails naming the link and its owner, and the file it leads to stays as it was.
TEST_F(Gerber2nc, AnotherUsersLinkIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link can only be made as root";
    const std::string pub = Path("pub"), victim = Path("victim"), link = Path("pub/out.nc");
    std::filesystem::create_directory(pub);
    ASSERT_EQ(::chmod(pub.c_str(), 01777), 0);
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const TRun run = RunTool({Fixture("board.gbr"), "-o", link});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(EndsWith(run.err, "gerber2nc: Save failed - " + link + ": the link " + link + " belongs to user 65534\n"))
        << run.err;
    EXPECT_EQ(Read(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}
