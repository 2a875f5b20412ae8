// A link that drops in the middle of a load. The controller reads whatever arrives on a new
// connection as commands, so a load that went on there would run its program line by line: every
// load ends at the link's loss, sends nothing more on any connection, and says why. The next
// command, after the load, opens a new connection.

#include "ProjectSimFixture.h"

#include "loader/CRuntime.h"
#include "loader/FastLoadProgram.h"

#include <algorithm>
#include <functional>

namespace {

// Lines that the simulator would log as commands if they reached its command line; enough of them
// that pieces remain to be sent when the link drops early in the first.
std::string ProgramText()
{
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "PRINT " + std::to_string(1000 + i) + "\r\n";
    return text;
}

class LostLinkTest : public ProjectSimFixture {
protected:
    // The connections the loader opened, in order, with what each received.
    std::vector<std::string> Inputs()
    {
        std::lock_guard lock(State().mutex);
        std::vector<std::string> inputs;
        for (const auto& [id, bytes] : State().input)
            inputs.push_back(bytes);
        return inputs;
    }
    size_t Connections()
    {
        std::lock_guard lock(State().mutex);
        return State().input.size();
    }
    // No line of the program ran as a command, on any connection.
    void ExpectNoProgramLineRan()
    {
        for (const std::string& command : Commands())
            EXPECT_NE(command.rfind("PRINT", 0), 0u) << command;
    }
    // The load's failure names the link.
    void ExpectLinkError()
    {
        EXPECT_EQ(CLastError::GetCode(), 8) << CLastError::GetErrorString();
        const std::string detail = CLastError::GetDetail();
        EXPECT_EQ(detail, "ETHERNET:127.0.0.1:" + std::to_string(sim->CmdPort()) + ": link lost");
    }
    // Between commands a new connection is fine: the link works again.
    void ExpectTheNextCommandReconnects()
    {
        EXPECT_GT(project->GetControllerType(), 0) << CLastError::GetErrorString();
    }
};

TEST_F(LostLinkTest, EveryFastLoadEndsAtTheDropAndSendsNothingMore)
{
    Write("MAIN.bas", ProgramText());
    Write("AUX.txt", ProgramText());
    const std::string xml = Write("Orlimbrace.qvv3prj", "<Project>\r\n<Items>\r\n<Item Name=\"MAIN\" Type=\"basic\"/>\r\n"
                                                        "<Item Name=\"AUX\" Type=\"textFile\"/>\r\n</Items>\r\n</Project>\r\n");
    const std::string prj = Write("Control.prj", "[Programs]\nProgram00=MAIN\nProgram01=AUX\n[ProgramType]\nMAIN=0\nAUX=3\n");
    const struct {
        const char* name;
        std::function<bool()> load;
    } loads[] = {
        {"program", [&] { return project->FastLoadProgram((folder / "MAIN.bas").string(), false); }},
        {"XML project", [&] { return project->SetProjectFile(xml) && project->FastLoadProject() == 2; }},
        {"INI-like project", [&] { return project->SetProjectFile(prj) && project->FastLoadProject() == 2; }},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        const size_t filesBefore = [&] {
            std::lock_guard lock(Load().mutex);
            return Load().files.size();
        }();
        // The first file's data breaks off after 100 bytes.
        SetLoad([&](TSimLoadState& s) {
            s.dropFile = static_cast<int>(filesBefore);
            s.dropAfterDataBytes = 100;
        });
        const size_t connectionsBefore = Connections();
        recording.Clear();
        CLastError::Clear();
        EXPECT_FALSE(load.load());
        ExpectLinkError();
        const std::vector<std::string> boxes = recording.Messages();
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "Aborted by controller"), 0);
        ExpectNoProgramLineRan();
        // The load opened no connection of its own after the drop.
        EXPECT_EQ(Connections(), connectionsBefore);
        TSimProgram stored;
        EXPECT_FALSE(Stored("MAIN", stored));
        ExpectTheNextCommandReconnects();
        EXPECT_EQ(Connections(), connectionsBefore + 1);
        // The new connection carries commands only, nothing of the load.
        const std::string after = Inputs().back();
        EXPECT_EQ(after.find("PRINT"), std::string::npos);
        EXPECT_EQ(after.find('\x04'), std::string::npos);
        EXPECT_EQ(after.find("&Z,"), std::string::npos);
        EXPECT_EQ(after.find("QVE("), std::string::npos);
    }
}

TEST_F(LostLinkTest, ASlowLoadAndATableLoadEndAtTheDrop)
{
    TSimCommandIdentity identity;
    identity.controlType = "305";
    StartSim(identity);
    const std::string program = Write("MAIN.bas", ProgramText());
    std::string values = "100: ";
    for (int i = 0; i < 60; ++i)
        values += std::to_string(i) + (i < 59 ? ", " : "\n");
    const std::string table = Write("values.tab", values);
    const struct {
        const char* name;
        const char* dropAt;
        std::function<bool()> load;
        const char* neverSent; // what may not arrive on any connection
    } loads[] = {
        {"slow program load", "&5I,", [&] { return project->SlowLoadProgram(program, false, false); }, "&6I,"},
        {"table", "TABLE(112", [&] { return project->LoadTable(table); }, "TABLE(1"},
    };
    for (const auto& load : loads) {
        SCOPED_TRACE(load.name);
        {
            std::lock_guard lock(State().mutex);
            State().dropOnCommand = load.dropAt;
        }
        const size_t connectionsBefore = Connections();
        const size_t commandsBefore = Commands().size();
        CLastError::Clear();
        EXPECT_FALSE(load.load());
        ExpectLinkError();
        EXPECT_EQ(Connections(), connectionsBefore);
        const std::vector<std::string> commands = Commands();
        for (size_t i = commandsBefore; i < commands.size(); ++i)
            EXPECT_NE(commands[i].rfind(load.dropAt, 0), 0u) << commands[i];
        ExpectTheNextCommandReconnects();
        EXPECT_EQ(Inputs().back().find(load.neverSent), std::string::npos);
    }
    ExpectNoProgramLineRan();
}

} // namespace
