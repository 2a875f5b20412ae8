/*
 * Each test builds its simulator before its project, and both TearDown and StartSim release the
 * project before the simulator it is linked to. StartSim can therefore be called again inside a
 * test to swap in a controller of another type or version, and it leaves a newly connected project
 * behind. The helpers below read the simulator's recorded commands, per-connection input and load
 * switches, taking the matching mutex for each read. The recording UI and its guard capture every
 * dialog a test causes, so a test can assert on message boxes and progress calls.
 */
#pragma once
// A simulated controller on 127.0.0.1 with an ephemeral command port, a project folder of the
// test's own, and a project object whose link goes to the simulator.

#include "loader/CommLink.h"
#include "loader/LastError.h"
#include "loader/Project.h"
#include "platform/ui/UiService.h"
#include "tools/sim/SimCommandPort.h"
#include "tools/sim/SimController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

class ProjectSimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The default identity is used unless a test restarts the simulator with its own.
        StartSim(TSimCommandIdentity());
        // The folder name joins the process id and the test's name, so separate test processes and
        // separate tests in one run never share a folder.
        folder = std::filesystem::temp_directory_path() /
                 ("ldproject_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Anything left by an earlier run that stopped before TearDown is removed, so every test
        // starts with an empty folder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Clearing here means each test reads only the errors raised by its own calls.
        CLastError::Clear();
    }
    void TearDown() override
    {
        // The project goes first because its link points at the simulator's port.
        project.reset();
        sim.reset();
        std::filesystem::remove_all(folder);
    }

    void StartSim(const TSimCommandIdentity& identity)
    {
        project.reset();
        sim.reset();
        TSimConfig config;
        // Port 0 lets the system pick a free port, and CmdPort() later reports the port actually
        // bound, which Connect puts into the link.
        config.cmdPort = 0;
        config.manualTime = true;
        config.mainPresent = false;
        config.identity = identity;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        // A fatal assertion in a helper returns only from the helper and not from the calling
        // test.
        ASSERT_TRUE(sim->Start(error)) << error;
        project = std::make_unique<CProject>();
        Connect(*project);
    }
    void Connect(CProject& target)
    {
        CCommLink link;
        // The link text is built from the port the simulator reports, so it always matches this
        // run's ephemeral port.
        ASSERT_TRUE(link.Parse("ETHERNET:127.0.0.1:" + std::to_string(sim->CmdPort())));
        ASSERT_TRUE(target.SetCommLink(link)) << CLastError::GetErrorString();
        target.SetOpen(true);
        ASSERT_TRUE(target.IsOpen());
    }

    std::string Write(const std::string& name, const std::string& content)
    {
        const std::string path = (folder / name).string();
        // Binary mode writes CR LF and lone CR bytes exactly as given, and the tests' CRC and
        // line-splitting checks depend on those exact bytes.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // These two accessors take no lock, so callers that read or change the fields lock the
    // matching mutex themselves.
    TSimCommandState& State() { return sim->CommandPort()->State(); }
    TSimLoadState& Load() { return State().load; }
    // Changes the simulator's load switches under its lock (its connections read them).
    template <class F>
    void SetLoad(F change)
    {
        std::lock_guard lock(Load().mutex);
        change(Load());
    }
    // Every byte the loader sent on its last connection.
    std::string LastInput()
    {
        std::lock_guard lock(State().mutex);
        // Taking rbegin picks the entry with the greatest key, and an empty string comes back when
        // no connection has sent anything.
        return State().input.empty() ? std::string() : State().input.rbegin()->second;
    }
    std::vector<std::string> Commands()
    {
        std::lock_guard lock(State().mutex);
        // The commands are returned as a copy under the lock, so callers can walk them without
        // holding it.
        return State().commands;
    }
    bool SawCommand(const std::string& command)
    {
        // Only an exact match counts, so "LOAD_PROJECT" does not match a recorded
        // "LOAD_PROJECT(1)".
        for (const std::string& c : Commands())
            if (c == command)
                return true;
        return false;
    }
    bool Stored(const std::string& name, TSimProgram& program) { return sim->FindProgram(name, program); }

    ui::TRecordingUi recording;
    // The guard is declared after the recorder it takes, so the recorder is built first and is
    // destroyed last.
    ui::TUiGuard uiGuard{recording};
    std::filesystem::path folder;
    std::unique_ptr<TSimController> sim;
    std::unique_ptr<CProject> project;
};
