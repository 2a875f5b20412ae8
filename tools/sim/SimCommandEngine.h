#pragma once
// The controller's command protocol as a byte engine: bytes from the loader in, the controller's
// answer out. One engine serves one connection (TCP or a pseudo-terminal); what must outlive a
// connection (lock, selection, table, fault switches) is in the shared TSimCommandState.
//
// Plain mode: a line ends at CR (LF is ignored); the answer is the echo, CR LF, each answer line
// with CR LF, then ">>". Channel mode (after "QVE(1)"/"QVE(4)"): a line ends at LF DC4 (or CR)
// and is answered ESC '8', echo, LF DC4, answer, CR LF DC4. ESC and a digit select the input
// channel; "QVE(0)", "QVE(1)" and "QVE(4)" act as soon as they arrive; ETX drops the line.

#include "tools/sim/SimFastLoad.h"
#include "tools/sim/SimHost.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct TSimCommandState {
    std::mutex mutex;
    bool locked = false;
    unsigned long lockCode = 0;
    std::string selected;
    bool tablePresent = false;
    // Fault switches.
    std::set<std::string> noPrompt;           // commands answered without the prompt
    std::map<std::string, std::string> reply; // answer overrides by exact command
    std::set<std::string> compileErrors;      // programs whose COMPILE fails (upper case)
    int extraDirLines = 0;                    // further generated programs listed by DIR
    int answerDelayMs = 0;                    // real time before each answer goes out
    // The connection drops when a command line starting with this arrives (once; the line does
    // not run), after `dropOnCommandSkip` such lines have passed as usual. TSimLoadState has the
    // same for the fast-load stream's data.
    std::string dropOnCommand;
    int dropOnCommandSkip = 0;
    // One answer for one later arrival of a command: `skip` arrivals pass as usual, the next one
    // gets `answer`, then the switch is gone.
    struct TReplyOnce {
        int skip = 0;
        std::string answer;
    };
    std::map<std::string, TReplyOnce> replyOnce;
    // Every byte each connection sent, by connection id.
    std::map<int, std::string> input;
    std::vector<std::string> commands; // command lines in arrival order
    // The fast-load stream and the program store's commands.
    TSimLoadState load;
};

class TSimCommandEngine {
public:
    TSimCommandEngine(ISimHost& host, TSimCommandState& state, int connection);

    // Takes bytes from the loader; returns what the controller sends back.
    std::string Feed(const std::string& bytes);
    bool ChannelMode() const { return channelMode_; }
    // A fault switch dropped the link: the port closes the connection; no later byte was taken.
    bool Dropped() const { return dropped_; }

    // The answer lines of one command (CR LF between lines), without echo and prompt.
    std::string Answer(const std::string& command);

private:
    std::string EndLine(const std::string& line);
    // The commands by concern, each answered under the state's lock; none when the command is not
    // one of theirs.
    std::optional<std::string> IdentityAnswer(const std::string& command, const std::string& upper);
    std::optional<std::string> StoreAnswer(const std::string& command, const std::string& upper);
    std::optional<std::string> RunAnswer(const std::string& command, const std::string& upper);
    std::string DirListing();
    std::string DeleteProgram(const std::string& name);

    ISimHost& host_;
    TSimCommandState& state_;
    int connection_;
    std::string line_;
    bool escape_ = false;
    bool channelMode_ = false;
    bool dropped_ = false;
    int inputChannel_ = 0;
    TSimFastLoad fastLoad_;
};
