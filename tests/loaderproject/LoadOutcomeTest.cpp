// A load reports success only when the controller holds the project. The controller's answers
// decide the road: a query that got no valid answer (a dropped link, an error text, silence) fails
// the load with its cause instead of passing for an old controller or a missing feature; a run
// type the controller refused or left unanswered fails it with the program's name; and a load that
// succeeded leaves no failure behind.

#include "ProjectSimFixture.h"

#include <algorithm>
#include <functional>

namespace {

const std::string NoFastLoadBox = "Controller system version does not support fast load project.";

enum class TFault { Drop, ErrorText, NoAnswer };

const char* FaultName(TFault fault)
{
    switch (fault) {
    case TFault::Drop: return "drop";
    case TFault::ErrorText: return "error text";
    case TFault::NoAnswer: return "no answer";
    }
    return "";
}

class LoadOutcomeTest : public ProjectSimFixture {
protected:
    std::string WriteXmlProject()
    {
        Write("MAIN.bas", "PRINT 1\r\nEND\r\n");
        Write("AUX.txt", "NOTES\r\n");
        return Write("Orlimbrace.qvv3prj", "<?xml version=\"1.0\"?>\r\n<Project>\r\n<Items>\r\n"
                                           "<Item Name=\"MAIN\" Type=\"basic\" Autorun=\"3\"/>\r\n"
                                           "<Item Name=\"AUX\" Type=\"textFile\"/>\r\n"
                                           "</Items>\r\n</Project>\r\n");
    }
    std::string WritePrjProject()
    {
        Write("MAIN.bas", "PRINT 1\r\nEND\r\n");
        Write("AUX.txt", "NOTES\r\n");
        return Write("Control.prj",
                     "[Programs]\nProgram00=MAIN\nProgram01=AUX\n[ProgramType]\nMAIN=0\nAUX=3\n[AutoRun]\nMAIN=3\n");
    }
    void StartOldController()
    {
        TSimCommandIdentity identity;
        identity.controlType = "305";
        StartSim(identity);
    }

    // The controller fails the command that starts with `command`, after `skip` of them passed.
    // Errors and silence answer the exact command.
    void Arm(TFault fault, const std::string& command, int skip = 0)
    {
        std::lock_guard lock(State().mutex);
        switch (fault) {
        case TFault::Drop:
            State().dropOnCommand = command;
            State().dropOnCommandSkip = skip;
            break;
        case TFault::ErrorText: State().replyOnce[command] = {skip, "%[SYNTAX] command refused"}; break;
        case TFault::NoAnswer: State().noPrompt.insert(command); break;
        }
    }
    // The armed fault was met (and a silent command answers again).
    void ExpectFaultMet(TFault fault, const std::string& command)
    {
        std::lock_guard lock(State().mutex);
        if (fault == TFault::Drop) {
            EXPECT_EQ(State().dropOnCommand, "") << "no " << command << " was dropped";
        }
        if (fault == TFault::ErrorText) {
            EXPECT_EQ(State().replyOnce.count(command), 0u) << "no " << command << " was refused";
        }
        State().noPrompt.erase(command);
    }
    void ExpectLinkLost()
    {
        EXPECT_EQ(CLastError::GetCode(), 8) << CLastError::GetErrorString();
        EXPECT_EQ(CLastError::GetDetail(), "ETHERNET:127.0.0.1:" + std::to_string(sim->CmdPort()) + ": link lost");
    }
    bool BoxShown(const std::string& text)
    {
        const std::vector<std::string> boxes = recording.Messages();
        return std::find(boxes.begin(), boxes.end(), text) != boxes.end();
    }
    void ExpectRunTypeFailuresFailTheLoad(const std::string& path);
    size_t CountOf(const std::string& command)
    {
        const std::vector<std::string> commands = Commands();
        return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
    }
};

struct TLoad {
    const char* name;
    std::function<bool()> run;
};

TEST_F(LoadOutcomeTest, ATypeQueryWithoutAValidAnswerFailsTheLoadWithItsCause)
{
    project->GetController().SetTimeout(5);
    const std::string xml = WriteXmlProject();
    const TLoad loads[] = {
        {"project", [&] { return project->LoadProject(xml, true); }},
        {"program", [&] { return project->LoadProgram((folder / "MAIN.bas").string(), true, false); }},
    };
    for (const TLoad& load : loads) {
        for (const TFault fault : {TFault::Drop, TFault::ErrorText, TFault::NoAnswer}) {
            SCOPED_TRACE(std::string(load.name) + ", " + FaultName(fault));
            sim->DeleteAllPrograms();
            const size_t clearsBefore = CountOf("NEW ALL");
            const size_t selectsBefore = CountOf("SELECT \"MAIN\"");
            recording.Clear();
            Arm(fault, "?CONTROL[0]");
            EXPECT_FALSE(load.run());
            ExpectFaultMet(fault, "?CONTROL[0]");
            if (fault == TFault::Drop) {
                ExpectLinkLost();
            } else {
                EXPECT_EQ(CLastError::GetCode(), 54) << CLastError::GetErrorString();
                EXPECT_EQ(CLastError::GetDetail(), fault == TFault::ErrorText ? "%[SYNTAX] command refused" : "");
            }
            // Not the old controller's road: nothing was cleared, selected or stored.
            EXPECT_EQ(CountOf("NEW ALL"), clearsBefore);
            EXPECT_EQ(CountOf("SELECT \"MAIN\""), selectsBefore);
            EXPECT_TRUE(sim->Programs().empty());
            EXPECT_TRUE(recording.Messages().empty());
        }
    }
}

// Each row drops the link at one query or command of a load, outside its stream. The load fails
// with the lost link as its cause, shows no box that blames the controller's version, and the next
// command works on a new connection.
struct TDropAt {
    const char* command;
    int skip;
};

TEST_F(LoadOutcomeTest, AFastProjectLoadFailsWithTheLostLinkAtEveryQueryAndCommand)
{
    const std::string xml = WriteXmlProject();
    const TDropAt drops[] = {
        {"?CONTROL[0]", 1}, // command 9: the fast project load
        {"?VERSION", 0},    //
        {"HALT", 0},        //
        {"?CONTROL[0]", 2}, // command 27: the XML form
        {"?VERSION", 2},    // command 38: the stream mode
        {"?VERSION", 3},    // command 41: the key line
        {"DIR", 0},         // the run types of the directory
        {"RUNTYPE", 1},     // the second program's run type
        {"DIR", 1},         // the check
        {"&Z,", 0},         //
    };
    for (const TDropAt& drop : drops) {
        SCOPED_TRACE(std::string(drop.command) + " #" + std::to_string(drop.skip));
        recording.Clear();
        Arm(TFault::Drop, drop.command, drop.skip);
        EXPECT_FALSE(project->LoadProject(xml, true));
        ExpectFaultMet(TFault::Drop, drop.command);
        ExpectLinkLost();
        EXPECT_FALSE(BoxShown(NoFastLoadBox));
        EXPECT_EQ(project->GetControllerType(), 464);
    }
}

TEST_F(LoadOutcomeTest, AProgramLoadFailsWithTheLostLinkAtEveryQueryAndCommand)
{
    const std::string program = Write("MAIN.bas", "PRINT 1\r\nEND\r\n");
    const TDropAt fast[] = {
        {"?VERSION", 0},    // command 27: the program fast load
        {"HALT", 0},        //
        {"?VERSION", 1},    // command 38: the stream mode
        {"?CONTROL[0]", 3}, // whether the program type compiles
        {"DIR", 0},         // the compile: the program on the controller
        {"?VERSION", 3},    // the compile: whether its type compiles
        {"SELECT", 0},      //
        {"COMPILE", 0},     //
    };
    const TDropAt slow[] = {
        {"?VERSION", 0}, // whether the program type loads
        {"HALT", 0},     // a program is not replaced under running programs
    };
    const struct {
        const char* controller;
        const TDropAt* drops;
        size_t count;
    } roads[] = {{"464", fast, std::size(fast)}, {"305", slow, std::size(slow)}};
    for (const auto& road : roads) {
        TSimCommandIdentity identity;
        identity.controlType = road.controller;
        StartSim(identity);
        for (size_t i = 0; i < road.count; ++i) {
            const TDropAt& drop = road.drops[i];
            SCOPED_TRACE(std::string(road.controller) + ": " + drop.command + " #" + std::to_string(drop.skip));
            recording.Clear();
            sim->DeleteAllPrograms();
            Arm(TFault::Drop, drop.command, drop.skip);
            EXPECT_FALSE(project->LoadProgram(program, true, false));
            ExpectFaultMet(TFault::Drop, drop.command);
            ExpectLinkLost();
            EXPECT_FALSE(BoxShown(NoFastLoadBox));
            TSimProgram main;
            EXPECT_FALSE(Stored("MAIN", main) && main.compiled);
            EXPECT_GT(project->GetControllerType(), 0);
        }
    }
}

// A refused run type (an error text), one left unanswered and one whose link dropped each fail the
// load; answered, the same load succeeds and MAIN starts at power-up on process 3.
void LoadOutcomeTest::ExpectRunTypeFailuresFailTheLoad(const std::string& path)
{
    project->GetController().SetTimeout(5);
    const std::string command = "RUNTYPE \"MAIN\",1,3";
    for (const TFault fault : {TFault::ErrorText, TFault::NoAnswer, TFault::Drop}) {
        SCOPED_TRACE(FaultName(fault));
        Arm(fault, command);
        EXPECT_FALSE(project->LoadProject(path, true));
        ExpectFaultMet(fault, command);
        if (fault == TFault::Drop) {
            ExpectLinkLost();
        } else {
            EXPECT_EQ(CLastError::GetCode(), 44) << CLastError::GetErrorString();
            EXPECT_EQ(CLastError::GetDetail(), "MAIN");
        }
        // A silent controller may have taken it; a refused or dropped one has not.
        TSimProgram main;
        ASSERT_TRUE(Stored("MAIN", main));
        if (fault != TFault::NoAnswer) {
            EXPECT_NE(main.runType, "AUTO");
        }
    }
    EXPECT_TRUE(project->LoadProject(path, true)) << CLastError::GetErrorString();
    TSimProgram main;
    ASSERT_TRUE(Stored("MAIN", main));
    EXPECT_EQ(main.runType, "AUTO");
    EXPECT_EQ(main.priority, 3);
}

TEST_F(LoadOutcomeTest, ARunTypeTheControllerRefusesOrLeavesUnansweredFailsAFastProjectLoad)
{
    ExpectRunTypeFailuresFailTheLoad(WriteXmlProject());
}

TEST_F(LoadOutcomeTest, ARunTypeTheControllerRefusesOrLeavesUnansweredFailsASlowProjectLoad)
{
    StartOldController();
    ExpectRunTypeFailuresFailTheLoad(WritePrjProject());
}

TEST_F(LoadOutcomeTest, ALoadThatSucceedsLeavesNoFailureBehind)
{
    // Each load meets a failure it overcomes: the power-up query of the check, whose answer is not
    // used, finds the link lost; the next command opens a new connection.
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "slow project" : "fast project");
        if (old)
            StartOldController();
        const std::string path = old ? WritePrjProject() : WriteXmlProject();
        Arm(TFault::Drop, "?POWER_UP[0]", 0);
        EXPECT_TRUE(project->LoadProject(path, true)) << CLastError::GetErrorString();
        ExpectFaultMet(TFault::Drop, "?POWER_UP[0]");
        EXPECT_EQ(CLastError::GetCode(), 0) << CLastError::GetErrorString();
    }
}

} // namespace
