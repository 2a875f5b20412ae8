#include "platform/process/dprocess.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace process;

namespace {

const std::string Helper = PROCESS_HELPER;

// How long a wait for a child may take before the test counts it a fault: far beyond what any
// child here needs, even on a heavily loaded machine.
constexpr int FaultMs = 300000;

std::string Pattern(std::size_t count) {
    std::string text(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        text[i] = static_cast<char>(i * 7 + i / 251);
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text of the error of type E that `action` raises.
template <typename E, typename F> std::string Raised(F action) {
    try {
        action();
    } catch (const E& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// Reads the stream until its end of file; false when that does not come within `ms`.
bool ReadToEnd(TInputPipeStream& stream, std::string& text, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[4096];
    for (;;) {
        pollfd fd{stream.Handle(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
        const std::size_t n = stream.Read(buffer, sizeof buffer);
        if (n == 0) return true;
        text.append(buffer, n);
    }
}

// Waits for the child to end; false when it still runs after `ms`.
bool EndsWithin(TProcess& process, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (process.Running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(RunAndCapture, LargeOutputsNeverBlockTheChild) {
    struct Case {
        std::vector<std::string> args;
        bool result;
        std::string output;
    };
    const Case cases[] = {
        {{"out", "204800"}, true, Pattern(204800)},
        {{"err", "204800", "1"}, false, ""},
        {{"both", "307200"}, true, Pattern(307200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string output = "stale";
        TCaptureResult result;
        EXPECT_EQ(RunAndCapture(Helper, c.args, {poNoConsole}, output, result), c.result);
        EXPECT_TRUE(output == c.output) << "got " << output.size() << " bytes, want " << c.output.size();
        EXPECT_TRUE(result.Started);
        EXPECT_FALSE(result.TimedOut);
    }
}

TEST(RunAndCapture, ExitStatusDecidesAndOutputIsKept) {
    std::string output;
    TCaptureResult result;
    EXPECT_FALSE(RunAndCapture(Helper, {"exit", "3", "abc"}, {}, output, result));
    EXPECT_EQ(output, "abc");
    EXPECT_EQ(result.ExitStatus, 3);
    EXPECT_TRUE(result.Error.empty());

    EXPECT_TRUE(RunAndCapture(Helper, {"exit", "0", "fine"}, {}, output));
    EXPECT_EQ(output, "fine");
}

TEST(RunAndCapture, MissingProgramFailsWithEmptyOutput) {
    const std::string missing = "/nonexistent-folder/no-such-program";
    for (const std::string& program : {missing, std::string("no-such-program-on-any-path")}) {
        SCOPED_TRACE(program);
        std::string output = "stale";
        TCaptureResult result;
        EXPECT_FALSE(RunAndCapture(program, {"x"}, {poNoConsole}, output, result));
        EXPECT_EQ(output, "");
        EXPECT_FALSE(result.Started);
        EXPECT_EQ(result.Error, "Failed to execute " + program + " x : 2");
    }

    TProcess process;
    process.Executable = missing;
    process.Parameters = {"a b"};
    EXPECT_EQ(Raised<EProcess>([&] { process.Execute(); }), "Failed to execute " + missing + " \"a b\" : 2");
    TProcess empty;
    EXPECT_EQ(Raised<EProcess>([&] { empty.Execute(); }), "Cannot execute empty command-line");
}

// Runs a program that never ends until it has printed its first line before the time-out: on a
// loaded machine it may not even have started when a short time-out comes, so the time-out doubles
// from one second until it has.
std::string RunUntilTheTimeOut(const std::vector<std::string>& arguments, TCaptureResult& result, int& timeoutMs) {
    std::string output;
    for (timeoutMs = 1000;; timeoutMs *= 2) {
        EXPECT_FALSE(RunAndCapture(Helper, arguments, {}, output, result, timeoutMs));
        if (!output.empty() || timeoutMs > 600000) return output;
    }
}

TEST(RunAndCapture, HungChildIsKilledAtTheTimeOut) {
    TCaptureResult result;
    int timeoutMs = 0;
    // The child would never end by itself: that the call returns is the kill.
    const std::string output = RunUntilTheTimeOut({"hold", "5"}, result, timeoutMs);
    EXPECT_TRUE(result.TimedOut);
    EXPECT_EQ(result.Error, Helper + " did not end within " + std::to_string(timeoutMs / 1000) + " s and was stopped.");
    EXPECT_EQ(output, Pattern(5)); // what came before the time-out is kept
    EXPECT_EQ(CaptureTimeoutMs, 30000);
}

TEST(RunAndCapture, ChildThatNeverStopsWritingIsStopped) {
    struct Case {
        const char* stream;
        int timeoutMs;
        const char* error; // the end of the message
    };
    // Standard error is only drained, so only the time-out ends that flood; standard output is
    // kept, so its limit ends that one long before the time-out.
    for (const Case& c : {Case{"2", 300, " did not end within 300 ms and was stopped."},
                          // Far beyond the time 16 MiB take even on a loaded machine.
                          Case{"1", 3600000, " wrote more than 16 MiB and was stopped."}}) {
        SCOPED_TRACE(c.stream);
        std::string output;
        TCaptureResult result;
        EXPECT_FALSE(RunAndCapture(Helper, {"flood", c.stream}, {}, output, result, c.timeoutMs));
        EXPECT_EQ(result.Error, Helper + c.error);
        EXPECT_LE(output.size(), CaptureOutputLimit + (std::size_t{1} << 20));
    }
}

TEST(RunAndCapture, TheProgramHoldsNoDescriptorOfTheCaller) {
    // Not close-on-exec, as a library or an older part of the program may leave a socket or pipe:
    // a program holding the write end would keep the caller's reader from its end of file.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string output;
    EXPECT_TRUE(RunAndCapture(Helper, {"fds"}, {poNoConsole}, output));
    EXPECT_EQ(output, "");
    ::close(fds[0]);
    ::close(fds[1]);
}

// Whether the process has ended within FaultMs: no such process, or only its exit status left for
// a parent that never asks. A process still there then is killed, so a failed test leaves nothing
// running.
bool EndsSoon(int pid) {
    const auto gone = [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return text.empty() || (close != std::string::npos && text.compare(close + 1, 3, " Z ") == 0);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FaultMs);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = gone();
    ::kill(pid, SIGKILL);
    return ended;
}

TEST(RunAndCapture, TheTimeOutEndsWhatTheProgramStartedToo) {
    // In its group, in a session of its own, and orphaned in a session of its own.
    const std::vector<std::string> cases[] = {{"spawn"}, {"session"}, {"daemon", "hold"}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        TCaptureResult result;
        int timeoutMs = 0;
        const int started = std::atoi(RunUntilTheTimeOut(arguments, result, timeoutMs).c_str());
        EXPECT_TRUE(result.TimedOut);
        ASSERT_GT(started, 0) << "the program did not start its own process within the time-out";
        EXPECT_TRUE(EndsSoon(started));
    }
}

TEST(RunAndCapture, WhatTheProgramLeftRunningEndsWithIt) {
    std::string output;
    TCaptureResult result;
    EXPECT_TRUE(RunAndCapture(Helper, {"daemon", "exit"}, {}, output, result, FaultMs)) << result.Error;
    const int daemon = std::atoi(output.c_str());
    ASSERT_GT(daemon, 0) << output;
    EXPECT_TRUE(EndsSoon(daemon));
}

TEST(RunAndCapture, TheProgramReadsAnEmptyInput) {
    // A program that reads its input would otherwise wait for the whole time-out.
    std::string output;
    TCaptureResult result;
    EXPECT_TRUE(RunAndCapture(Helper, {"stdin"}, {}, output, result, FaultMs)) << result.Error;
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(output, "/dev/null\n0\n");
}

TEST(TProcess, ArgumentsReachTheChildUnchanged) {
    const std::vector<std::string> args = {"a b", "name=\"x y\"", "", "'q'", "$HOME;`id`|*"};
    std::vector<std::string> parameters = {"echo", "NOTHING"};
    parameters.insert(parameters.end(), args.begin(), args.end());
    std::string output;
    ASSERT_TRUE(RunAndCapture(Helper, parameters, {}, output));
    const auto lines = Lines(output);
    ASSERT_GE(lines.size(), args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(lines[i], "[" + args[i] + "]");
}

TEST(CommandLine, JoinQuotesOnlyBlanksWithoutQuotes) {
    struct Case {
        std::vector<std::string> parts;
        std::string line;
    };
    const Case cases[] = {
        {{"prog"}, "prog"},
        {{"prog", "a b"}, "prog \"a b\""},
        {{"prog", "name=\"x y\""}, "prog name=\"x y\""},
        {{"my prog", "", "c"}, "\"my prog\"  c"},
        {{"prog", "tab\there"}, "prog tab\there"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> parameters(c.parts.begin() + 1, c.parts.end());
        EXPECT_EQ(JoinCommandLine(c.parts.front(), parameters), c.line);
    }
}

TEST(CommandLine, SplitHonoursBothQuotes) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"x \"a b\" 'c d' e\"f", {"x", "a b", "c d", "e\"f"}},
        {"  one\ttwo\r\nthree  ", {"one", "two", "three"}},
        {"name=\"x y\" z", {"name=\"x y\"", "z"}},
        {"'it''s'", {"it''s"}},
        {"\"open ended", {"\"open ended"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;

    TProcess process;
    process.SetCommandLine(Helper + " echo V 'a b'");
    EXPECT_EQ(process.Executable, Helper);
    EXPECT_EQ(process.Parameters, (std::vector<std::string>{"echo", "V", "a b"}));
    process.SetOptions({poUsePipes, poWaitOnExit});
    process.Execute();
    std::string output;
    ASSERT_TRUE(ReadToEnd(*process.Output(), output, FaultMs));
    EXPECT_EQ(Lines(output).front(), "[a b]");
}

TEST(TProcess, OptionsAreNormalised) {
    struct Case {
        TProcessOptions given, kept;
    };
    const Case cases[] = {
        {{poNoConsole, poNewConsole}, {poNewConsole}},
        {{poRunSuspended, poWaitOnExit, poUsePipes}, {poRunSuspended, poUsePipes}},
        {{poNoConsole, poWaitOnExit}, {poNoConsole, poWaitOnExit}},
    };
    for (const Case& c : cases) {
        TProcess process;
        process.SetOptions(c.given);
        EXPECT_TRUE(process.Options() == c.kept);
    }
}

TEST(PipeStreams, ForwardSeeksDiscardAndMisuseRaises) {
    TProcess process;
    process.Executable = Helper;
    process.Parameters = {"out", "100000"};
    process.SetOptions({poUsePipes});
    process.Execute();
    TInputPipeStream& out = *process.Output();

    EXPECT_EQ(out.Seek(10, TSeekOrigin::soBeginning), 10);
    EXPECT_EQ(out.Seek(0, TSeekOrigin::soCurrent), 10); // to where it is: nothing happens
    EXPECT_EQ(out.Seek(40000, TSeekOrigin::soCurrent), 40010);
    for (const auto& seek : {std::pair{5, TSeekOrigin::soBeginning}, std::pair{-1, TSeekOrigin::soCurrent},
                             std::pair{0, TSeekOrigin::soEnd}})
        EXPECT_EQ(Raised<EPipeSeek>([&] { out.Seek(seek.first, seek.second); }), "Cannot seek on pipes");
    std::string rest;
    ASSERT_TRUE(ReadToEnd(out, rest, FaultMs));
    EXPECT_TRUE(rest == Pattern(100000).substr(40010));
    EXPECT_EQ(out.Position(), 100000);

    char byte = 0;
    EXPECT_EQ(Raised<EStreamError>([&] { out.Write(&byte, 1); }),
              "Cannot write to this stream, not implemented");
    EXPECT_EQ(Raised<EStreamError>([&] { process.Input()->Read(&byte, 1); }),
              "Cannot read from this stream, not implemented");
    EXPECT_EQ(Raised<EStreamError>([&] { process.Input()->Seek(0, TSeekOrigin::soBeginning); }),
              "Invalid seek in TProcess");
    EXPECT_TRUE(process.WaitOnExit());
}

TEST(PipeStreams, AvailableBytesAndInput) {
    TProcess holder;
    holder.Executable = Helper;
    holder.Parameters = {"hold", "1000"};
    holder.SetOptions({poUsePipes});
    holder.Execute();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FaultMs);
    while (holder.Output()->NumBytesAvailable() < 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(holder.Output()->NumBytesAvailable(), 1000u);
    EXPECT_TRUE(holder.Running());
    EXPECT_TRUE(holder.Terminate(7));
    EXPECT_EQ(holder.ExitStatus(), 7);
    EXPECT_FALSE(holder.Running());
    EXPECT_FALSE(holder.Terminate(8)); // nothing left to end

    // Writing to a child that has gone gives a short count, not a signal that ends the program.
    const char text[] = "hello";
    EXPECT_EQ(holder.Input()->Write(text, 5), 0u);

    TProcess copier;
    copier.Executable = Helper;
    copier.Parameters = {"cat"};
    copier.SetOptions({poUsePipes});
    copier.Execute();
    EXPECT_EQ(copier.Input()->Write(text, 5), 5u);
    copier.CloseInput();
    std::string output;
    ASSERT_TRUE(ReadToEnd(*copier.Output(), output, FaultMs));
    EXPECT_EQ(output, "hello");
    EXPECT_TRUE(copier.WaitOnExit());
    EXPECT_EQ(copier.ExitStatus(), 0);
}

TEST(TProcess, EnvironmentAndWorkingFolder) {
    TProcess process;
    process.Executable = Helper;
    process.Parameters = {"env"};
    process.Environment = {"ONLY=this", "SECOND=two words"};
    process.SetOptions({poUsePipes});
    process.Execute();
    std::string output;
    ASSERT_TRUE(ReadToEnd(*process.Output(), output, FaultMs));
    EXPECT_EQ(Lines(output), process.Environment);

    const std::string folder = std::filesystem::temp_directory_path().string();
    const TEnvironmentGuard inherited("PROCESS_TEST_VALUE", "inherited");
    TProcess echo;
    echo.Executable = Helper;
    echo.Parameters = {"echo", "PROCESS_TEST_VALUE"};
    echo.CurrentDirectory = folder;
    echo.SetOptions({poUsePipes, poStderrToOutPut});
    echo.Execute();
    EXPECT_EQ(echo.Stderr(), nullptr);
    output.clear();
    ASSERT_TRUE(ReadToEnd(*echo.Output(), output, FaultMs));
    EXPECT_EQ(Lines(output), (std::vector<std::string>{"cwd=" + folder, "PROCESS_TEST_VALUE=inherited"}));

    TProcess nowhere;
    nowhere.Executable = Helper;
    nowhere.CurrentDirectory = "/nonexistent-folder";
    EXPECT_THROW(nowhere.Execute(), EProcess);
}

TEST(TProcess, TwoChildrenWithPipesBothSeeEndOfFile) {
    TProcess first, second;
    for (TProcess* p : {&first, &second}) {
        p->Executable = Helper;
        p->Parameters = {"cat"};
        p->SetOptions({poUsePipes});
        p->Execute();
    }
    // The second child was started while the first one's pipes were open: were they inherited,
    // the first child would never read end of file, and we would never read its end of output.
    first.Input()->Write("one", 3);
    first.CloseInput();
    std::string output;
    EXPECT_TRUE(ReadToEnd(*first.Output(), output, FaultMs));
    EXPECT_EQ(output, "one");
    EXPECT_TRUE(EndsWithin(first, FaultMs));

    second.CloseInput();
    output.clear();
    EXPECT_TRUE(ReadToEnd(*second.Output(), output, FaultMs));
    EXPECT_TRUE(EndsWithin(second, FaultMs));
}

TEST(TProcess, InheritHandlesDecidesOverOpenDescriptors) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0); // without close-on-exec: inheritable
    for (bool inherit : {true, false}) {
        TProcess process;
        process.Executable = Helper;
        process.Parameters = {"fds"};
        process.InheritHandles = inherit;
        process.SetOptions({poUsePipes});
        process.Execute();
        std::string output;
        ASSERT_TRUE(ReadToEnd(*process.Output(), output, FaultMs));
        const auto lines = Lines(output);
        const bool seen = std::find(lines.begin(), lines.end(), std::to_string(fds[0])) != lines.end();
        EXPECT_EQ(seen, inherit) << output;
        if (!inherit) {
            EXPECT_TRUE(lines.empty()) << output;
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(TProcess, SuspendedStartWaitAndSignals) {
    // The same with the child in a group of its own, under its keeper.
    for (const TProcessOptions group : {TProcessOptions{}, TProcessOptions{poNewProcessGroup}}) {
        SCOPED_TRACE(group.Contains(poNewProcessGroup) ? "own group" : "caller's group");
        TProcess suspended;
        suspended.Executable = Helper;
        suspended.Parameters = {"exit", "4", "late"};
        suspended.SetOptions(TProcessOptions(group).Include(poUsePipes).Include(poRunSuspended).Include(poWaitOnExit));
        suspended.Execute();
        EXPECT_TRUE(suspended.Running());
        EXPECT_EQ(suspended.Output()->NumBytesAvailable(), 0u);
        EXPECT_TRUE(suspended.Resume());
        EXPECT_TRUE(suspended.WaitOnExit());
        EXPECT_EQ(suspended.ExitStatus(), 4);

        TProcess waited;
        waited.Executable = Helper;
        waited.Parameters = {"exit", "5"};
        waited.SetOptions(TProcessOptions(group).Include(poWaitOnExit));
        waited.Execute();
        EXPECT_FALSE(waited.Running());
        EXPECT_EQ(waited.ExitStatus(), 5);

        TProcess killed;
        killed.Executable = Helper;
        killed.Parameters = {"hold", "0"};
        killed.SetOptions(group);
        killed.Execute();
        ASSERT_EQ(::kill(killed.ProcessID(), SIGTERM), 0);
        EXPECT_TRUE(killed.WaitOnExit());
        EXPECT_EQ(killed.ExitStatus(), 128 + SIGTERM);

        // A child that cannot start says why, as without a keeper.
        TProcess failed;
        failed.Executable = Helper;
        failed.CurrentDirectory = "/nonexistent-folder";
        failed.SetOptions(group);
        EXPECT_EQ(Raised<EProcess>([&] { failed.Execute(); }), "Failed to execute " + Helper + " : 2");
        EXPECT_FALSE(failed.Running());
    }
}

// The first line the child writes (of a child that goes on running); empty when none comes.
std::string FirstLine(TInputPipeStream& stream) {
    std::string line;
    while (line.find('\n') == std::string::npos) {
        char buffer[64];
        pollfd fd{stream.Handle(), POLLIN, 0};
        if (::poll(&fd, 1, FaultMs) != 1) return {};
        const std::size_t n = stream.Read(buffer, sizeof buffer);
        if (n == 0) return {};
        line.append(buffer, n);
    }
    return line;
}

// Starts the helper in `mode` ("spawn", "session") in its own group under its keeper; the id of the
// process the child started, 0 when none came.
int StartUnderItsKeeper(TProcess& process, const std::string& mode) {
    process.Executable = Helper;
    process.Parameters = {mode};
    process.SetOptions({poUsePipes, poNewProcessGroup});
    process.Execute();
    return std::atoi(FirstLine(*process.Output()).c_str());
}

TEST(TProcess, TerminateEndsEveryProcessTheChildStartedInItsOwnGroup) {
    TProcess process;
    const int started = StartUnderItsKeeper(process, "session");
    ASSERT_GT(started, 0) << "the child did not start its own process";
    const int child = process.ProcessID();
    EXPECT_TRUE(process.Terminate(9));
    EXPECT_FALSE(process.Running());
    EXPECT_EQ(process.ExitStatus(), 9);
    EXPECT_TRUE(EndsSoon(started));
    EXPECT_TRUE(EndsSoon(child));
    EXPECT_FALSE(process.Terminate(9));
}

// The keeper killed outright (SIGKILL) cannot end anything itself: the child and what it started in
// its group end all the same, and the caller reports the end with the keeper's status.
TEST(TProcess, WhenTheKeeperIsKilledTheChildAndItsGroupEndToo) {
    TProcess process;
    const int started = StartUnderItsKeeper(process, "spawn");
    ASSERT_GT(started, 0) << "the child did not start its own process";
    const int child = process.ProcessID();
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const int keeper = std::atoi(text.substr(text.rfind(')') + 4).c_str());
    ASSERT_GT(keeper, 0) << text;
    ASSERT_NE(keeper, ::getpid()) << "the child runs without its keeper";
    ASSERT_EQ(::kill(keeper, SIGKILL), 0);
    EXPECT_TRUE(process.WaitOnExit());
    EXPECT_EQ(process.ExitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(EndsSoon(child)) << "the child outlived its keeper";
    EXPECT_TRUE(EndsSoon(started)) << "what the child started outlived its keeper";
}

} // namespace
