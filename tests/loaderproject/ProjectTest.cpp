/*
 * These tests drive CProject end to end against the simulator, covering fast and slow project
 * loads from XML and INI-like project files, the CRC check, single-program and table uploads,
 * storage replies, and the error code and detail each failure leaves in CLastError. Each test
 * writes its input files into the fixture's folder and calls the project. It then checks the
 * commands and bytes the simulator recorded and the programs it stored. Small CProject subclasses
 * each override one worker-making or file-reading hook to force a failure at a chosen point.
 * SetLoad switches change how the simulator answers a load, and StartSim replaces the controller
 * with another type or version.
 */
#include "ProjectSimFixture.h"

#include "loader/CRuntime.h"
#include "loader/FastLoadWorker.h"
#include "tools/sim/SimFastLoad.h"

#include <algorithm>
#include <functional>

#include <sys/stat.h>

namespace {

// The program texts end lines with CR LF, and the tests expect the controller to store them with
// CR only, for example "PRINT 1\rEND\r".
const std::string MainText = "PRINT 1\r\nEND\r\n";
const std::string HomingText = "DATUM(3)\r\nWAIT IDLE\r\n";
const std::string AuxText = "NOTES\r\n";
// The explicit length of 16 is needed because the literal starts with a NUL byte, and without it
// the string would stop before its first character.
const std::string DataBytes("\x00\x01\xFEproject data\xFF", 16);

class ProjectTest : public ProjectSimFixture {
protected:
    // This writes MAIN, HOMING and AUX plus an XML project that lists them and returns the project
    // path. MAIN's Autorun of 3 becomes RUNTYPE "MAIN",1,3 with priority 3, and HOMING's Autorun
    // of 0 becomes MANUAL.
    std::string WriteXmlProject(bool withData)
    {
        Write("MAIN.bas", MainText);
        Write("HOMING.bas", HomingText);
        Write("AUX.txt", AuxText);
        if (withData)
            Write("Orlimbrace.qvv3rc", DataBytes);
        return Write("Orlimbrace.qvv3prj", "<?xml version=\"1.0\"?>\r\n<Project>\r\n<Items>\r\n"
                                           "<Item Name=\"MAIN\" Type=\"basic\" Autorun=\"3\"/>\r\n"
                                           "<Item Name=\"HOMING\" Type=\"basic\" Autorun=\"0\"/>\r\n"
                                           "<Item Name=\"AUX\" Type=\"textFile\"/>\r\n"
                                           "</Items>\r\n</Project>\r\n");
    }
    // This writes the INI-like form. The default keys list MAIN and AUX, [ProgramType] gives AUX
    // type 3, and [AutoRun] gives MAIN priority 3.
    std::string WritePrjProject(const std::string& programs = "Program00=MAIN\nProgram01=AUX\n")
    {
        Write("MAIN.bas", MainText);
        Write("AUX.txt", AuxText);
        return Write("Control.prj", "[Programs]\n" + programs + "[ProgramType]\nMAIN=0\nAUX=3\n[AutoRun]\nMAIN=3\n");
    }
    // The commands appear in this order (others may stand between them).
    void ExpectInOrder(const std::vector<std::string>& wanted)
    {
        // The list is copied once. Each search starts just after the previous match, so a command
        // wanted twice, such as "DIR", must have been sent at least twice, in that order.
        const std::vector<std::string> seen = Commands();
        auto at = seen.begin();
        for (const std::string& command : wanted) {
            at = std::find(at, seen.end(), command);
            ASSERT_NE(at, seen.end()) << "missing or out of order: " << command;
            ++at;
        }
    }
    // -100 is returned when the simulator recorded no type for the name, a value unlike any of the
    // types 0, 3 and 7 these tests expect.
    int StoredType(const std::string& name)
    {
        std::lock_guard lock(Load().mutex);
        const auto found = Load().types.find(name);
        return found == Load().types.end() ? -100 : found->second;
    }
};

TEST_F(ProjectTest, XmlProjectLoadsFastChecksCompilesRunsAndStores)
{
    // With the gauge on, the load must show progress, which the loop over the recorded UI calls
    // checks at the end.
    project->SetDisplayGauge(true);
    ASSERT_TRUE(project->SetProjectFile(WriteXmlProject(true))) << CLastError::GetErrorString();
    // In these tests a successful FastLoadProject returns 2 and a failed one returns 0.
    ASSERT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();

    ExpectInOrder({"HALT", "NEW ALL", "LOAD_PROJECT(1)", "DIR", "RUNTYPE \"MAIN\",1,3", "RUNTYPE \"HOMING\",0",
                   "RUNTYPE \"AUX\",1", "?POWER_UP[0]", "DIR", "&Z,MAIN"});
    const std::string input = LastInput();
    // The prefix is given an explicit length of 14, and rfind takes its last occurrence in the
    // last connection's input; the stream checked below is everything after it.
    const size_t open = input.rfind(std::string("\x03\x15\x14\r\x1B" "0\rQVE(0)\r", 14));
    ASSERT_NE(open, std::string::npos);
    const std::string stream = input.substr(open + 14);
    // The rfind(x, 0) == 0 idiom tests that the stream begins with these bytes.
    EXPECT_EQ(stream.rfind("NEW ALL\rQVE(4)\r\x1B" "8LOAD_PROJECT(1)\n\x14\x1B/\x01MAIN\x1C" "0\x1D" "0\x03", 0), 0u);
    const size_t data = stream.find("\x01PROJECT_DATA\x1C" "7\x1D" "0\x03\x27\x29\x56\x02");
    ASSERT_NE(data, std::string::npos);
    // 22 is the length of the header searched for above, so these are the four bytes right after
    // it.
    EXPECT_EQ(stream.substr(data + 22, 4), "\x30\x20\x20\x20"); // the length, 16
    // The closing sequence is searched for only from the data header onward, so it must come after
    // the data.
    EXPECT_NE(stream.find(std::string("\x04\x1B" "0\x03QVE(0)\r\r\r\r\r"), data), std::string::npos);

    // The controller's store: names, types, contents and run types.
    const struct {
        const char* name;
        int type;
        std::string text;
        const char* runType;
        int priority;
    } expected[] = {{"MAIN", 0, "PRINT 1\rEND\r", "AUTO", 3},
                    {"HOMING", 0, "DATUM(3)\rWAIT IDLE\r", "MANUAL", 0},
                    {"AUX", 3, "NOTES\r", "AUTO", 0},
                    {"PROJECT_DATA", 7, DataBytes, "NONE", 0}};
    // Four programs are stored, the three project items plus the data file.
    EXPECT_EQ(sim->Programs().size(), 4u);
    for (const auto& e : expected) {
        TSimProgram stored;
        ASSERT_TRUE(Stored(e.name, stored)) << e.name;
        EXPECT_EQ(StoredType(e.name), e.type) << e.name;
        EXPECT_EQ(stored.text, e.text) << e.name;
        EXPECT_EQ(stored.runType, e.runType) << e.name;
        EXPECT_EQ(stored.priority, e.priority) << e.name;
    }
    // This CRC of MAIN's stored text is the value that reappears as proj=7409 in the mismatch
    // detail and as the controller CRC in a later test.
    EXPECT_EQ(SimProgramCrc("PRINT 1\rEND\r"), 7409);
    EXPECT_TRUE(project->CheckProject("")) << CLastError::GetErrorString();

    EXPECT_TRUE(project->CompileProgram("MAIN")) << CLastError::GetErrorString();
    EXPECT_TRUE(project->AutoRun());
    TSimProgram main;
    ASSERT_TRUE(Stored("MAIN", main));
    EXPECT_TRUE(main.compiled);
    EXPECT_TRUE(main.running);
    EXPECT_TRUE(project->SetRunFromEPROM(true));
    EXPECT_TRUE(project->GetRunFromEPROM());
    EXPECT_TRUE(project->StoreInEPROM());
    // The lock is held to the end of the test, which covers this read of the load state.
    std::lock_guard lock(Load().mutex);
    EXPECT_EQ(Load().eprom.size(), 4u);
    bool progressShown = false;
    for (const auto& call : recording.Calls())
        progressShown = progressShown || call.kind == "ProgressShow";
    EXPECT_TRUE(progressShown);
}

TEST_F(ProjectTest, CheckFindsEveryKindOfMismatch)
{
    ASSERT_TRUE(project->SetProjectFile(WriteXmlProject(false)));
    ASSERT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();

    // Line ends do not change a file's CRC.
    Write("MAIN.bas", "PRINT 1\nEND\n");
    EXPECT_TRUE(project->CheckProject("")) << CLastError::GetErrorString();

    // When the simulator reports 1020 for MAIN, the check fails with code 22. Its detail names the
    // program, the project's CRC of 7409 and the controller's value.
    SetLoad([](TSimLoadState& s) { s.crcOverride = 1020; });
    EXPECT_FALSE(project->CheckProject(""));
    EXPECT_EQ(CLastError::GetCode(), 22);
    EXPECT_EQ(CLastError::GetDetail(), "MAIN, proj=7409, ctrl=1020");
    // -1 switches the override off again for the rest of the test.
    SetLoad([](TSimLoadState& s) { s.crcOverride = -1; });

    TSimProgram extra;
    extra.name = "EXTRA";
    // A program on the controller that the project does not list fails the check with code 20,
    // naming it.
    sim->StoreProgram(extra);
    EXPECT_FALSE(project->CheckProject(""));
    EXPECT_EQ(CLastError::GetCode(), 20);
    EXPECT_EQ(CLastError::GetDetail(), "EXTRA");
    ASSERT_TRUE(project->DeleteProgram("EXTRA"));
    // With HOMING deleted, a listed program is missing from the controller, which gives code 21.
    ASSERT_TRUE(project->DeleteProgram("HOMING"));
    EXPECT_FALSE(project->CheckProject(""));
    EXPECT_EQ(CLastError::GetCode(), 21);
    EXPECT_EQ(CLastError::GetDetail(), "HOMING");
}

TEST_F(ProjectTest, ALoneCrEndsALineOnEveryRoadAndInTheCheck)
{
    // The controller splits a program at CR LF, LF or a lone CR; the check reads the file the
    // same way, and the slow load sends such a line as two, never as a command line of its own.
    const std::string text = "PRINT 1\rPRINT 2\r\nSTOP\r";
    // Each pass calls StartSim, which gives a fresh simulator and project, then rewrites the same
    // files in the folder.
    for (const char* controlType : {"464", "305"}) {
        SCOPED_TRACE(controlType);
        TSimCommandIdentity identity;
        identity.controlType = controlType;
        StartSim(identity);
        Write("MAIN.bas", text);
        const std::string path =
            Write("Main.qvv3prj", "<Project>\r\n<Items>\r\n<Item Name=\"MAIN\" Type=\"basic\"/>\r\n</Items>\r\n</Project>\r\n");
        EXPECT_TRUE(project->LoadProject(path, true)) << CLastError::GetErrorString();
        TSimProgram main;
        ASSERT_TRUE(Stored("MAIN", main));
        // The three lines arrive stored with CR endings, whether they ended in a lone CR or in CR
        // LF.
        EXPECT_EQ(main.text, "PRINT 1\rPRINT 2\rSTOP\r");
        EXPECT_TRUE(project->CheckProject("")) << CLastError::GetErrorString();
        EXPECT_FALSE(SawCommand("PRINT 2"));
    }
    // CR LF counts as one line end, two LF bytes in a row give an empty line, and a last segment
    // with no ending is still kept, as "D" is here.
    EXPECT_EQ(SplitProgramLines("A\r\nB\rC\n\nD"), (std::vector<std::string>{"A", "B", "C", "", "D"}));
    // The LF ends "A" and the lone CR ends an empty line, and nothing after the final ending adds
    // another element.
    EXPECT_EQ(SplitProgramLines("A\n\r"), (std::vector<std::string>{"A", ""}));
    // Everything from the NUL byte on is dropped, so only "A" is left.
    EXPECT_EQ(SplitProgramLines(std::string("A\0B\r", 4)), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(SplitProgramLines("").empty());
}

TEST_F(ProjectTest, ACheckEndsAtTheFirstDirectoryReadThatFails)
{
    // A listing the loader cannot take: the read fails (error 30) after it has emptied the list.
    const std::string garbled = "Name  Size\r\n------\r\nBAD-NAME 12 0 MANUAL BASIC\r\n1 programs";
    // This counts every DIR the simulator has recorded so far, and the differences taken around
    // each call give the number of reads that call made.
    auto directoryReads = [&] {
        const std::vector<std::string> seen = Commands();
        return static_cast<int>(std::count(seen.begin(), seen.end(), "DIR"));
    };
    // As this test uses it, the first value is how many DIR reads pass before one gets the garbled
    // listing, and it applies once.
    auto garbleRead = [&](int passing) {
        std::lock_guard lock(State().mutex);
        State().replyOnce["DIR"] = {passing, garbled};
    };
    ASSERT_TRUE(project->SetProjectFile(WriteXmlProject(false)));
    int reads = directoryReads();
    ASSERT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();
    // This is the number of directory reads the load made, and it is used to aim at the load's
    // last read further down.
    const int loadReads = directoryReads() - reads;
    reads = directoryReads();
    ASSERT_TRUE(project->CheckProject("")) << CLastError::GetErrorString();
    const int checkReads = directoryReads() - reads;
    // The check needs at least four reads, so each of them gets a turn to fail in the loop below.
    ASSERT_GE(checkReads, 4); // the listing, both sides, the CRCs

    // Whichever read fails, the check fails with that read's error.
    for (int failing = 0; failing < checkReads; ++failing) {
        // Pass n lets n reads through, so every read of the check fails once, from the first to
        // the last.
        garbleRead(failing);
        CLastError::Clear();
        EXPECT_FALSE(project->CheckProject("")) << "read " << failing + 1 << " of " << checkReads;
        EXPECT_EQ(CLastError::GetCode(), 30) << "read " << failing + 1;
        EXPECT_EQ(CLastError::GetDetail(), "BAD-NAME") << "read " << failing + 1;
    }
    // A fast load ends with the check: its last read failing fails the load.
    garbleRead(loadReads - 1);
    EXPECT_EQ(project->FastLoadProject(), 0);
    EXPECT_EQ(CLastError::GetCode(), 30);
}

TEST_F(ProjectTest, XmlProjectAbortedInItsThirdFileEndsTheLoad)
{
    ASSERT_TRUE(project->SetProjectFile(WriteXmlProject(true)));
    SetLoad([](TSimLoadState& s) {
        // File index 2, counted from 0, is AUX, the third file sent, so MAIN and HOMING are stored
        // and AUX and the data are not.
        s.nakFile = 2;
        s.nakAfterDataBytes = 1;
    });
    EXPECT_EQ(project->FastLoadProject(), 0);
    // Exactly one message box is shown, and the stored error quotes the refused program's name.
    EXPECT_EQ(recording.Messages(), std::vector<std::string>{"Aborted by controller"});
    EXPECT_EQ(CLastError::GetErrorString(), "Load aborted by controller \"AUX\"");
    TSimProgram stored;
    EXPECT_TRUE(Stored("MAIN", stored));
    EXPECT_TRUE(Stored("HOMING", stored));
    EXPECT_FALSE(Stored("AUX", stored));
    EXPECT_FALSE(Stored("PROJECT_DATA", stored));
    const std::string input = LastInput();
    const size_t aux = input.rfind("\x01" "AUX\x1C");
    ASSERT_NE(aux, std::string::npos);
    EXPECT_EQ(input.find("\x01", aux + 1), std::string::npos); // no further file
    // The end frame of the refused file still goes out, then EOT and the leave-load text.
    const std::string ending = std::string("\x04\x1B" "0\x03QVE(0)\r\r\r\r\r");
    EXPECT_EQ(input.substr(input.size() - ending.size()), ending);
    EXPECT_EQ(input[input.size() - ending.size() - 4], '\x03');
}

TEST_F(ProjectTest, OnlyTheFirst32ProgramsOfAProjectAreSent)
{
    std::string items;
    // The loop writes 33 programs, P0 to P32, so P32 is one past the limit of 32.
    for (int i = 0; i < 33; ++i) {
        const std::string name = "P" + std::to_string(i);
        Write(name + ".bas", "PRINT " + std::to_string(i) + "\r\n");
        items += "<Item Name=\"" + name + "\" Type=\"basic\"/>\r\n";
    }
    ASSERT_TRUE(project->SetProjectFile(Write("Many.qvv3prj", "<Project>\r\n<Items>\r\n" + items + "</Items>\r\n</Project>\r\n")));
    // The XML form still sends the first 32 files, then its check finds P32 missing (code 21), and
    // the load returns 0.
    EXPECT_EQ(project->FastLoadProject(), 0);
    EXPECT_EQ(CLastError::GetCode(), 21);
    EXPECT_EQ(CLastError::GetDetail(), "P32");
    std::lock_guard lock(Load().mutex);
    EXPECT_EQ(Load().files.size(), 32u);
}

TEST_F(ProjectTest, AnIniLikeProjectOfMoreThan32ProgramsIsRefusedBeforeAnythingIsSent)
{
    std::string keys;
    for (int i = 0; i < 33; ++i) {
        const std::string name = "P" + std::to_string(i);
        Write(name + ".bas", "PRINT " + std::to_string(i) + "\r\n");
        // The keys run from Program00 to Program32.
        keys += crt::Format("Program%02d=%s\n", i, name.c_str());
    }
    const std::string path = Write("Many.prj", "[Programs]\n" + keys);
    // Unlike the XML form, the INI-like form refuses the 33-program file with code 16 before any
    // command goes out.
    EXPECT_FALSE(project->LoadProject(path, true));
    EXPECT_EQ(CLastError::GetCode(), 16);
    EXPECT_EQ(CLastError::GetDetail(), path + ": more than 32 programs");
    EXPECT_FALSE(SawCommand("LOAD_PROJECT"));
    EXPECT_FALSE(SawCommand("NEW ALL"));
    EXPECT_TRUE(sim->Programs().empty());
}

TEST_F(ProjectTest, WhatTheControllerOffersDecidesTheFastLoad)
{
    const struct {
        const char* type;
        const char* version;
        int result;
        bool box;
        bool cleared;
        bool dataSent;
        int code;
    } rows[] = {
        {"250", "2.0300", 0, true, false, false, 0},  // no fast project load at all: the box says why
        {"464", "2.0000", 0, false, false, false, 44}, // the XML form needs command 27
        {"464", "2.0100", 2, false, true, false, 0},   // stream mode 1: no data file, and none expected
    };
    // Each row restarts the simulator with its type and version and loads the same XML project
    // into the new project.
    for (const auto& row : rows) {
        TSimCommandIdentity identity;
        identity.controlType = row.type;
        identity.version = row.version;
        StartSim(identity);
        // The recording is cleared for each row because every row counts its own message boxes.
        recording.Clear();
        ASSERT_TRUE(project->SetProjectFile(WriteXmlProject(true)));
        EXPECT_EQ(project->FastLoadProject(), row.result) << row.version << " " << CLastError::GetErrorString();
        EXPECT_EQ(CLastError::GetCode(), row.code) << row.version;
        EXPECT_EQ(recording.Messages().size(), row.box ? 1u : 0u) << row.version;
        if (row.box) {
            EXPECT_EQ(recording.Messages()[0], "Controller system version does not support fast load project.");
        }
        EXPECT_EQ(SawCommand("NEW ALL"), row.cleared) << row.version;
        TSimProgram data;
        EXPECT_EQ(Stored("PROJECT_DATA", data), row.dataSent) << row.version;
    }
}

TEST_F(ProjectTest, EncryptedProjectSendsItsKeyInOneLine)
{
    const std::string secret = "\x7F\x10scrambled\r\n";
    Write("SECRET.enc", secret);
    // The EncryptionCRC attribute is the simulator's CRC of the raw encrypted bytes, CR LF
    // included.
    const std::string path = Write("Locked.qvv3prj", "<Project>\r\n<Items>\r\n<Item Name=\"SECRET\" Type=\"encryptedBasic\" "
                                                     "EncryptionCRC=\"" + std::to_string(SimProgramCrc(secret)) +
                                                     "\"/>\r\n</Items>\r\n</Project>\r\n");
    // The simulator is set to accept the same key that the project is given below.
    SetLoad([](TSimLoadState& s) { s.key = "k"; });
    project->SetDecryptionKey("k");
    project->SetEncryptionType(3);
    ASSERT_TRUE(project->SetProjectFile(path));
    EXPECT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();
    // The key and the encryption type 3 go out together in this one command.
    EXPECT_TRUE(SawCommand("PROJECT_KEY \"k\" 3"));
    // The lambda is used only to read keyAccepted while the load-state lock is held.
    SetLoad([](TSimLoadState& s) { EXPECT_TRUE(s.keyAccepted); });
}

TEST_F(ProjectTest, ProgramFilesAreFoundByTheirTitle)
{
    Write("MAIN.xyz", "x");
    const std::string bas = Write("MAIN.bas", MainText);
    // A path without an extension resolves to the .bas file, and the .xyz file beside it is
    // ignored.
    EXPECT_EQ(project->ResolveProgramFile((folder / "MAIN").string()), bas);
    EXPECT_EQ(project->ResolveProgramFile("MAIN.bas"), "");
    // SlowLoadProgram fails with code 1 for this name, and the detail is the name just as it was
    // given.
    EXPECT_FALSE(project->SlowLoadProgram("MAIN.bas", false, false));
    EXPECT_EQ(CLastError::GetCode(), 1);
    EXPECT_EQ(CLastError::GetDetail(), "MAIN.bas");
}

// A project whose fast-load worker cannot be started.
class NoWorkerProject : public CProject {
protected:
    class TDeadWorker : public CFastLoadWorker {
    public:
        // The worker is built with a null argument, an empty string and a default policy, and it
        // is never run.
        explicit TDeadWorker(CProject* owner) : CFastLoadWorker(owner, nullptr, "", CFastLoadStream::TPolicy()) {}

    protected:
        // The thread body returns at once, so the project is left with a worker that does nothing.
        void ThreadProc() override {}
    };
    // Every project type gets the dead worker.
    std::unique_ptr<CFastLoadWorker> MakeProjectWorker(int) override { return std::make_unique<TDeadWorker>(this); }
};

TEST_F(ProjectTest, AWorkerThatCannotStartFailsTheLoad)
{
    NoWorkerProject noWorker;
    // Connect works on any CProject, so this subclass gets its own link to the same simulator.
    Connect(noWorker);
    ASSERT_TRUE(noWorker.SetProjectFile(WriteXmlProject(false)));
    EXPECT_EQ(noWorker.FastLoadProject(), 0);
    EXPECT_EQ(CLastError::GetCode(), 44);
    // Code 44 is stored and NEW ALL is never sent, so the worker failure stops the load before the
    // controller is cleared.
    EXPECT_FALSE(SawCommand("NEW ALL"));
}

TEST_F(ProjectTest, IniLikeProjectLoadsFastAsRawText)
{
    // The data file carries the project's base name, yet only two programs end up stored.
    Write("Control.qvv3rc", DataBytes); // never sent with this form
    ASSERT_TRUE(project->SetProjectFile(WritePrjProject())) << CLastError::GetErrorString();
    ASSERT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();
    // The INI-like form sends no NEW ALL, unlike the XML form.
    EXPECT_FALSE(SawCommand("NEW ALL"));
    const std::string input = LastInput();
    const size_t load = input.rfind("LOAD_PROJECT\r");
    ASSERT_NE(load, std::string::npos);
    // The upload runs from LOAD_PROJECT to the first \x04 after it. If no \x04 follows, find
    // returns npos and substr takes everything to the end.
    const std::string upload = input.substr(load, input.find('\x04', load) - load);
    // No \x1B byte appears anywhere in this upload, whereas the XML stream starts with one right
    // after NEW ALL.
    EXPECT_EQ(upload.find('\x1B'), std::string::npos);
    EXPECT_EQ(upload.rfind("LOAD_PROJECT\r\x01MAIN\x1C" "0\x03", 0), 0u);
    EXPECT_EQ(sim->Programs().size(), 2u);
    EXPECT_EQ(StoredType("AUX"), 3);

    EXPECT_TRUE(project->CompileAll()) << CLastError::GetErrorString();
    TSimProgram main;
    ASSERT_TRUE(Stored("MAIN", main));
    EXPECT_TRUE(main.compiled);
    EXPECT_EQ(main.runType, "AUTO");
    EXPECT_TRUE(project->AutoRun());
    EXPECT_TRUE(project->StoreInEPROM());
}

TEST_F(ProjectTest, SlowLoadSendsTheProgramsLineByLine)
{
    TSimCommandIdentity identity;
    // With control type "305", LoadProject takes the line-by-line route that the expected commands
    // below show.
    identity.controlType = "305";
    StartSim(identity);
    const std::string path = WritePrjProject("Program00=MAIN\n");
    ASSERT_TRUE(project->LoadProject(path, true)) << CLastError::GetErrorString();
    // Each program line goes out as its own command, "&0R,PRINT 1" then "&1I,END", between the NEW
    // and the RUNTYPE.
    ExpectInOrder({"HALT", "NEW ALL", "SELECT \"MAIN\"", "NEW \"MAIN\"", "&C", "&0R,PRINT 1", "&1I,END",
                   "RUNTYPE \"MAIN\",1,3", "&Z,MAIN"});
    TSimProgram main;
    ASSERT_TRUE(Stored("MAIN", main));
    EXPECT_EQ(main.text, "PRINT 1\rEND\r");
}

TEST_F(ProjectTest, SlowLoadWithAMissingFileLeavesTheControllerAlone)
{
    TSimCommandIdentity identity;
    identity.controlType = "305";
    StartSim(identity);
    const std::string path = WritePrjProject("Program00=MAIN\nProgram01=GONE\n");
    // The missing GONE.bas fails with code 1 and its full path in the folder, and no NEW ALL is
    // sent, so the programs already on the controller stay untouched.
    EXPECT_FALSE(project->LoadProject(path, true));
    EXPECT_EQ(CLastError::GetCode(), 1);
    EXPECT_EQ(CLastError::GetDetail(), (folder / "GONE.bas").string());
    EXPECT_FALSE(SawCommand("NEW ALL"));
}

// A program file that exists but cannot be read.
class UnreadableProject : public CProject {
protected:
    // Every program read fails, whatever the file.
    bool ReadProgramFile(const std::string&, std::string&, TFileRefusal&) const override { return false; }
};

TEST_F(ProjectTest, TheCheckTakesItsCrcsFromTheFilesTheLoadSent)
{
    // A ".cam" text program is sent, and checked, under its own name; a file with the type's own
    // extension beside it plays no part.
    Write("MAIN.bas", MainText);
    // The item name keeps its ".CAM" extension, and the program is stored under "MACHINE.CAM" with
    // its CR LF endings turned to CR.
    Write("MACHINE.CAM", "G0 X1\r\nG1 X2\r\n");
    Write("MACHINE.txt", "NOT THIS\r\n");
    const std::string path = Write("Cam.qvv3prj", "<Project>\r\n<Items>\r\n<Item Name=\"MAIN\" Type=\"basic\"/>\r\n"
                                                  "<Item Name=\"MACHINE.CAM\" Type=\"textFile\"/>\r\n</Items>\r\n</Project>\r\n");
    ASSERT_TRUE(project->SetProjectFile(path));
    ASSERT_EQ(project->FastLoadProject(), 2) << CLastError::GetErrorString();
    TSimProgram cam;
    ASSERT_TRUE(Stored("MACHINE.CAM", cam));
    EXPECT_EQ(cam.text, "G0 X1\rG1 X2\r");
    // Changing MACHINE.txt leaves the check passing, while changing the .CAM file makes it fail
    // with code 22.
    Write("MACHINE.txt", "NOR THIS\r\n");
    EXPECT_TRUE(project->CheckProject("")) << CLastError::GetErrorString();
    Write("MACHINE.CAM", "G0 X1\r\nG1 X3\r\n");
    EXPECT_FALSE(project->CheckProject(""));
    EXPECT_EQ(CLastError::GetCode(), 22);
    // Only the start of the detail is compared, the program name and "proj=".
    EXPECT_EQ(CLastError::GetDetail().rfind("MACHINE.CAM, proj=", 0), 0u) << CLastError::GetDetail();

    // A program file that cannot be read has no CRC: the check fails and names the file.
    UnreadableProject unreadable;
    Connect(unreadable);
    ASSERT_TRUE(unreadable.SetProjectFile(path));
    EXPECT_FALSE(unreadable.CheckProject(""));
    EXPECT_EQ(CLastError::GetCode(), 2);
    // The unreadable file gives code 2, and the detail is the full path of MAIN.bas, the project's
    // first item.
    EXPECT_EQ(CLastError::GetDetail(), (folder / "MAIN.bas").string());
}

TEST_F(ProjectTest, NoRegularFileAndNoFileLargerThanItsKindIsReadOrSent)
{
    // A named pipe would hold every reader until a writer came; a binary program of 16 MiB would
    // go out with its length cut to 24 bits; a project file of gigabytes would end in an exception.
    auto pipe = [&](const std::string& name) {
        const std::string path = (folder / name).string();
        // mkfifo returns 0 on success, and the fifo is created with owner-only read and write.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    const std::string big = (folder / "BIG.iec").string();
    {
        std::ofstream out(big, std::ios::binary);
        // Writing one byte at offset MaxControllerProgramBytes makes the file
        // MaxControllerProgramBytes + 1 bytes long, one byte over the limit the detail text
        // states.
        out.seekp(static_cast<std::streamoff>(MaxControllerProgramBytes));
        out.put('\0'); // sparse: 16 MiB on no disk space
    }
    const std::string bigProject = Write("Big.qvv3prj", "<Project>\r\n<Items>\r\n<Item Name=\"BIG\" Type=\"iec\"/>\r\n"
                                                        "</Items>\r\n</Project>\r\n");
    // The spaces alone fill MaxLoaderTextFileBytes, so the rest of the text puts the file over the
    // limit.
    const std::string largeSettings = "[Programs]\nProgram00=MAIN\n;" + std::string(MaxLoaderTextFileBytes, ' ') + "\n";
    const std::string notRegular = ": not a regular file";
    const std::string tooLarge = ", the largest file of this kind";
    const struct {
        const char* what;
        std::string path;
        std::function<bool(const std::string&)> use;
        std::string why;
    } cases[] = {
        {"fast program load", pipe("PIPE.bas"), [&](const std::string& p) { return project->FastLoadProgram(p, false); },
         notRegular},
        {"fast program load", big, [&](const std::string& p) { return project->FastLoadProgram(p, false); },
         ": larger than 16777215 bytes" + tooLarge},
        {"slow program load", pipe("SLOW.bas"), [&](const std::string& p) { return project->SlowLoadProgram(p, false, false); },
         notRegular},
        {"table", pipe("values.tab"), [&](const std::string& p) { return project->LoadTable(p); }, notRegular},
        {"INI-like project", pipe("pipe.prj"), [&](const std::string& p) { return project->SetProjectFile(p); }, notRegular},
        {"XML project", pipe("pipe.qvv3prj"), [&](const std::string& p) { return project->SetProjectFile(p); }, notRegular},
        {"INI-like project", Write("large.prj", largeSettings),
         [&](const std::string& p) { return project->SetProjectFile(p); }, ": larger than 4 MiB" + tooLarge},
        {"project program", big,
         [&](const std::string&) { return project->SetProjectFile(bigProject) && project->FastLoadProject() == 2; },
         ": larger than 16777215 bytes" + tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.path);
        CLastError::Clear();
        EXPECT_FALSE(c.use(c.path));
        // Every case must fail with code 2 and a detail of the path followed by its reason.
        EXPECT_EQ(CLastError::GetCode(), 2);
        EXPECT_EQ(CLastError::GetDetail(), c.path + c.why);
    }
    // The last checks confirm that no case reached the controller: no load, no clearing, no
    // selection and no file received.
    EXPECT_FALSE(SawCommand("LOAD_PROJECT(1)"));
    EXPECT_FALSE(SawCommand("NEW ALL"));
    EXPECT_FALSE(SawCommand("SELECT \"SLOW\""));
    std::lock_guard lock(Load().mutex);
    EXPECT_TRUE(Load().files.empty());
}

TEST_F(ProjectTest, ProgramFilesThatCannotBeUsedAreRefusedBeforeAnythingIsSent)
{
    UnreadableProject unreadable;
    Connect(unreadable);
    const std::string file = Write("PROG.bas", "PRINT 1\r\n");
    EXPECT_FALSE(unreadable.LoadProgramLines(file, "PROG", false, false));
    EXPECT_EQ(CLastError::GetCode(), 2);
    EXPECT_EQ(CLastError::GetDetail(), file);

    const std::string longLine = Write("LONG.bas", "PRINT 1\r\nPRINT \"" + std::string(80, 'x') + "\"\r\n");
    EXPECT_FALSE(project->LoadProgramLines(longLine, "LONG", false, false));
    EXPECT_EQ(CLastError::GetCode(), 45);
    EXPECT_EQ(CLastError::GetDetail(), "LONG, line 2");
    EXPECT_FALSE(SawCommand("NEW \"PROG\""));
    EXPECT_FALSE(SawCommand("NEW \"LONG\""));

    // A file that does not exist fails the fast program load before LOAD_PROJECT is sent.
    EXPECT_FALSE(project->FastLoadProgram((folder / "NOWHERE.bas").string(), false));
    EXPECT_FALSE(SawCommand("LOAD_PROJECT(1)"));
}

// A project whose program file goes away after it was found, before its worker reads it.
class VanishingFileProject : public CProject {
protected:
    std::unique_ptr<CFastLoadWorker> MakeProgramWorker(const std::string& file) override
    {
        // The file exists when the project looks for it but is gone by the time the worker is
        // built, and the base class then builds the worker as usual.
        std::filesystem::remove(file);
        return CProject::MakeProgramWorker(file);
    }
};

// A project whose workers the test may prepare: a shorter ACK wait, a file removed just before.
class HookedProject : public CProject {
public:
    // This is an optional hook that runs just before each project worker is made.
    std::function<void()> beforeWorker;

protected:
    std::unique_ptr<CFastLoadWorker> MakeProjectWorker(int type) override
    {
        if (beforeWorker)
            beforeWorker();
        std::unique_ptr<CFastLoadWorker> worker = CProject::MakeProjectWorker(type);
        // A one-second ACK wait keeps the case with unanswered headers short.
        if (worker)
            worker->SetAckWaitSeconds(1);
        return worker;
    }
};

TEST_F(ProjectTest, EveryFailedProjectLoadStoresWhy)
{
    HookedProject hooked;
    Connect(hooked);
    const std::string xml = WriteXmlProject(false);
    const std::string prj = WritePrjProject();
    const std::string main = (folder / "MAIN.bas").string();
    const struct {
        const char* what;
        std::function<void()> arrange;
        int code;
        std::string detail;
        std::vector<std::string> boxes;
    } cases[] = {
        {"a file gone before the worker reads it", [&] { hooked.beforeWorker = [&] { std::filesystem::remove(main); }; },
         1, main, {}},
        {"headers never acknowledged", [&] { SetLoad([](TSimLoadState& s) { s.silentHeaders = true; }); }, 44,
         "MAIN: Timeout waiting for response", {"Timeout waiting for response"}},
        {"no ENQ", [&] { SetLoad([](TSimLoadState& s) { s.refuseLoad = true; }); }, 44, "", {}},
    };
    // Every failure case is run against both the XML and the INI-like project.
    for (const std::string& path : {xml, prj}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path + ": " + c.what);
            // The state is reset on each pass. MAIN.bas is rewritten because the first case
            // deletes it, and the switches and hook from the previous case are cleared.
            Write("MAIN.bas", MainText);
            SetLoad([](TSimLoadState& s) {
                s.silentHeaders = false;
                s.refuseLoad = false;
            });
            hooked.beforeWorker = nullptr;
            c.arrange();
            // SetProjectFile succeeds even in the first case because the hook runs only later,
            // when the load makes its worker.
            ASSERT_TRUE(hooked.SetProjectFile(path)) << CLastError::GetErrorString();
            recording.Clear();
            CLastError::Clear();
            EXPECT_EQ(hooked.FastLoadProject(), 0);
            EXPECT_EQ(CLastError::GetCode(), c.code) << CLastError::GetErrorString();
            // An empty detail in the table means only the start of the detail is checked, since
            // the rest of the ENQ failure text is not fixed.
            if (!c.detail.empty())
                EXPECT_EQ(CLastError::GetDetail(), c.detail);
            else
                EXPECT_EQ(CLastError::GetDetail().rfind(path + ": no ENQ after LOAD_PROJECT", 0), 0u)
                    << CLastError::GetDetail();
            EXPECT_EQ(recording.Messages(), c.boxes);
        }
    }
}

TEST_F(ProjectTest, AProgramFileThatVanishesBeforeTheWorkerReadsItFailsTheLoad)
{
    VanishingFileProject vanishing;
    Connect(vanishing);
    // Both the compiling and the plain load must fail in the same way.
    for (const bool compile : {false, true}) {
        const std::string file = Write("GONE.bas", MainText);
        recording.Clear();
        CLastError::Clear();
        EXPECT_FALSE(vanishing.FastLoadProgram(file, compile)) << compile;
        EXPECT_EQ(CLastError::GetCode(), 1) << compile;
        EXPECT_EQ(CLastError::GetDetail(), file) << compile;
        // One message box is shown, and it quotes the full path.
        EXPECT_EQ(recording.Messages(), std::vector<std::string>{"File does not exist \"" + file + "\""});
        // Not listed as loaded, never selected or compiled, no load started.
        EXPECT_EQ(vanishing.GetController().FindProgram("GONE", false), nullptr) << compile;
        EXPECT_FALSE(SawCommand("SELECT \"GONE\"")) << compile;
        EXPECT_FALSE(SawCommand("LOAD_PROJECT(1)")) << compile;
    }
}

TEST_F(ProjectTest, ProgramFastLoadRefusedByTheControllerShowsItsStatus)
{
    const std::string file = Write("MAIN.bas", MainText);
    SetLoad([](TSimLoadState& s) {
        // NAKing file 0, the only file, fails the load with code 55 and one message box with empty
        // text.
        s.nakFile = 0;
        s.nakAfterDataBytes = 1;
    });
    EXPECT_FALSE(project->FastLoadProgram(file, true));
    EXPECT_EQ(CLastError::GetCode(), 55);
    EXPECT_EQ(recording.Messages(), std::vector<std::string>{""});

    // -1 switches the NAK off, and the reload then succeeds, with the controller reporting the
    // same CRC of 7409 as the first test.
    SetLoad([](TSimLoadState& s) { s.nakFile = -1; });
    recording.Clear();
    EXPECT_TRUE(project->FastLoadProgram(file, false)) << CLastError::GetErrorString();
    EXPECT_TRUE(recording.Messages().empty());
    std::uint32_t crc = 0;
    EXPECT_TRUE(project->GetControllerProgramCRC("MAIN", crc));
    EXPECT_EQ(crc, 7409u);
}

TEST_F(ProjectTest, TableFilesGoOutInTableCommands)
{
    const std::string table = Write("values.tab", "100: 1.5, 2, -0.25\n103; 7, 8.125\n");
    ASSERT_TRUE(project->LoadTable(table)) << CLastError::GetErrorString();
    // The first line fills 100 to 102, and the second line starts at 103, right after them, so
    // both lines go out in one command from 100 with five values.
    EXPECT_TRUE(SawCommand("TABLE(100,1.50,2.0,-0.250,7.0,8.1250)"));
    const double expected[] = {1.5, 2, -0.25, 7, 8.125};
    for (int i = 0; i < 5; ++i) {
        double value = 0;
        ASSERT_TRUE(sim->GetTableValue(100 + i, value));
        EXPECT_DOUBLE_EQ(value, expected[i]);
    }
    // Twelve values at most per command; a value too long for any command still goes, alone.
    ASSERT_TRUE(project->LoadTable(Write("zeros.tab", "5: 0,0,0,0,0,0,0,0,0,0,0,0,0\n")));
    EXPECT_TRUE(SawCommand("TABLE(5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0)"));
    EXPECT_TRUE(SawCommand("TABLE(17,0.0)"));
    // 1 followed by 80 zeros is 1e80 at index 7, and the 2 after it lands at 8.
    ASSERT_TRUE(project->LoadTable(Write("huge.tab", "7: 1" + std::string(80, '0') + ", 2\n")));
    double value = 0;
    ASSERT_TRUE(sim->GetTableValue(7, value));
    EXPECT_DOUBLE_EQ(value, 1e80);
    ASSERT_TRUE(sim->GetTableValue(8, value));
    EXPECT_DOUBLE_EQ(value, 2);

    const size_t sent = Commands().size();
    // The second line starts at 9, not at 7 where the first one ended. Both this file and a
    // missing file fail, and the recorded command count stays the same.
    EXPECT_FALSE(project->LoadTable(Write("bad.tab", "5: 1, 2\n9: 3\n")));
    EXPECT_FALSE(project->LoadTable((folder / "missing.tab").string()));
    EXPECT_EQ(Commands().size(), sent);
}

TEST_F(ProjectTest, StorageRepliesAreReadAsTheControllerWritesThem)
{
    const struct {
        const char* reply;
        bool ok;
    } cases[] = {{"Storing, verifying OK", true}, {"verifying", false}, {"x VERIFYING", true},
                 {"verifying ... Error", false}, {"", false}};
    for (const auto& c : cases) {
        // Each case sets the reply the simulator gives to the store command, and the expected
        // result shows which replies count as success.
        SetLoad([&](TSimLoadState& s) { s.eepromReply = c.reply; });
        EXPECT_EQ(project->StoreInEPROM(), c.ok) << c.reply;
    }
    {
        std::lock_guard lock(State().mutex);
        // A plain "OK" reply makes SetRunFromEPROM fail even though the command was sent.
        State().reply["POWER_UP = 1"] = "OK";
    }
    EXPECT_FALSE(project->SetRunFromEPROM(true));
    EXPECT_TRUE(SawCommand("POWER_UP = 1"));
}

TEST_F(ProjectTest, CompileAllNamesTheProgramThatFailed)
{
    for (const char* name : {"BAD", "MAIN"}) {
        TSimProgram program;
        program.name = name;
        program.text = "PRINT 1\r";
        sim->StoreProgram(program);
    }
    // Only BAD fails to compile, so CompileAll fails with code 33 and names it.
    State().compileErrors.insert("BAD");
    EXPECT_FALSE(project->CompileAll());
    EXPECT_EQ(CLastError::GetCode(), 33);
    EXPECT_EQ(CLastError::GetDetail(), "BAD");
}

TEST_F(ProjectTest, ProjectFilesThatCannotBeUsedLeaveNoProject)
{
    const std::string good = WriteXmlProject(false);
    const std::string many = (folder / "many.prj").string();
    std::string keys;
    // Only the 33 keys are written and none of their program files, since the program count alone
    // is enough to refuse the file.
    for (int i = 0; i < 33; ++i)
        keys += crt::Format("Program%02d=P%d\n", i, i);
    Write("many.prj", "[Programs]\n" + keys);
    const struct {
        std::string path;
        int code;
        std::string detail; // the path when empty
    } cases[] = {
        {(folder / "missing.qvv3prj").string(), 1, ""},
        {Write("project.xml", "<Project/>"), 2, ""},
        {Write("broken.qvv3prj", "<Project>\n<Items>\n<Item Name=\"A\"/>\n"), 16, ""},
        // The reader's own refusal reaches the caller, with the name it refused.
        {Write("badname.prj", "[Programs]\nProgram00=MAIN\nProgram01=MA-IN\n"), 30, "MA-IN"},
        {Write("badname.qvv3prj", "<Project>\n<Items>\n<Item Name=\"MA IN\" Type=\"basic\"/>\n</Items>\n</Project>\n"),
         30, "MA IN"},
        {many, 16, many + ": more than 32 programs"},
    };
    EXPECT_FALSE(project->SetProjectFile(""));
    EXPECT_EQ(CLastError::GetCode(), 19);
    for (const auto& c : cases) {
        // Each case starts from a project that was set successfully, so the failed call must also
        // clear the project file it had.
        ASSERT_TRUE(project->SetProjectFile(good));
        CLastError::Clear();
        EXPECT_FALSE(project->SetProjectFile(c.path)) << c.path;
        EXPECT_EQ(CLastError::GetCode(), c.code) << c.path;
        EXPECT_EQ(CLastError::GetDetail(), c.detail.empty() ? c.path : c.detail) << c.path;
        EXPECT_EQ(project->GetProjectFile(), "") << c.path;
    }
    // The outermost dispatch scope on a project tests true, and a second scope opened while it is
    // alive tests false.
    CProject::TDispatchScope outer(*project);
    ASSERT_TRUE(outer);
    CProject::TDispatchScope nested(*project);
    EXPECT_FALSE(nested);
}

} // namespace
