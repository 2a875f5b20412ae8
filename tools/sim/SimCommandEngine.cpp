/*
 * Emulates a controller's command line for one connection. Feed gathers bytes into lines, handling
 * control characters and mode tokens, and EndLine records each finished line, may drop the link,
 * and frames the echo, answer and prompt. Answer tries the fixed replies, then the fast-load
 * queries, then the identity, store and run handlers in that order. While the fast loader is
 * active, every byte goes to it instead. The state shared with other connections is touched only
 * under its mutex, which the handlers still hold while calling the host.
 */
#include "tools/sim/SimCommandEngine.h"

#include "platform/wire/FastLoadWire.h"

#include <cctype>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace fastload;

const std::string Prompt = ">>";
const std::string CrLf = "\r\n";

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return Upper(a) == Upper(b);
}

// The name between the first pair of double quotes; empty when there is none.
std::string QuotedName(const std::string& command, std::string* rest = nullptr)
{
    // With fewer than two quotes this returns empty and leaves rest untouched; RUNTYPE "A",1,4
    // gives A and a rest of ,1,4.
    const size_t open = command.find('"');
    const size_t close = open == std::string::npos ? open : command.find('"', open + 1);
    if (close == std::string::npos)
        return "";
    if (rest != nullptr)
        *rest = command.substr(close + 1);
    return command.substr(open + 1, close - open - 1);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Kind(const std::string& type)
{
    return type.empty() ? "BASIC" : type;
}

} // namespace

// The fast loader works on the load part of the shared state, which Answer also hands to
// TSimFastLoad.
TSimCommandEngine::TSimCommandEngine(ISimHost& host, TSimCommandState& state, int connection)
    : host_(host), state_(state), connection_(connection), fastLoad_(host, state.load)
{
}

std::string TSimCommandEngine::Feed(const std::string& bytes)
{
    std::string out;
    size_t consumed = 0;
    // consumed counts the bytes taken in; once the link is dropped the loop stops.
    for (; consumed < bytes.size() && !dropped_; ++consumed) {
        const char c = bytes[consumed];
        // During a fast load every byte goes to the loader, control characters included.
        if (fastLoad_.Active()) {
            out += fastLoad_.Feed(c);
            dropped_ = fastLoad_.DropRequested();
            continue;
        }
        if (c == XON || c == XOFF)
            continue; // flow control of the line, never data
        if (escape_) {
            escape_ = false;
            // ESC and then a digit or '/' picks the input channel: '3' gives 3 and '/' gives -1;
            // any other byte after ESC is handled as usual.
            if ((c >= '0' && c <= '9') || c == '/') {
                inputChannel_ = c - '0';
                continue;
            }
        }
        if (c == ESC) {
            escape_ = true;
            continue;
        }
        // ETX throws away the line typed so far.
        if (c == ETX) {
            line_.clear();
            continue;
        }
        if (c == NAK || (c == DC4 && !channelMode_))
            continue;
        // CR ends a line in both modes; in channel mode, an LF kept in the line followed by DC4
        // also ends it, and that LF is removed first.
        if (c == CR || (channelMode_ && c == DC4 && !line_.empty() && line_.back() == LF)) {
            if (c == DC4)
                line_.pop_back();
            out += EndLine(line_);
            line_.clear();
            continue;
        }
        if (c == LF && !channelMode_)
            continue;
        if (c == DC4)
            continue;
        line_ += c;
        // The mode tokens act at once: the loader waits for their answer before a line end.
        for (const char* token : {"QVE(0)", "QVE(1)", "QVE(4)"}) {
            const std::string t = token;
            // A token acts wherever it ends the line, so "XQVE(1)" also switches: the typed part
            // is dropped, QVE(0) turns channel mode off, and the others turn it on.
            if (line_.size() >= t.size() && line_.compare(line_.size() - t.size(), t.size(), t) == 0) {
                line_.clear();
                channelMode_ = t != "QVE(0)";
                out += t + CrLf + Prompt;
            }
        }
    }
    // What a dropped connection never took in is not part of its input.
    std::lock_guard lock(state_.mutex);
    state_.input[connection_] += bytes.substr(0, consumed);
    return out;
}

std::string TSimCommandEngine::EndLine(const std::string& rawLine)
{
    std::string line = rawLine;
    // Trailing LFs, which channel mode keeps, are cut before the line is matched or recorded.
    while (!line.empty() && line.back() == LF)
        line.pop_back();
    if (line.empty())
        return CrLf + Prompt;
    bool prompt = true;
    {
        std::lock_guard lock(state_.mutex);
        // The match is by prefix, and the skip counts down only on matching lines: with a skip of
        // 1 the first match runs, and the second drops the link, unrecorded and unanswered.
        if (!state_.dropOnCommand.empty() && line.compare(0, state_.dropOnCommand.size(), state_.dropOnCommand) == 0 &&
            state_.dropOnCommandSkip-- <= 0) {
            // The link goes down as this line arrives: it never runs.
            state_.dropOnCommand.clear();
            state_.dropOnCommandSkip = 0;
            dropped_ = true;
            return "";
        }
        state_.commands.push_back(line);
        // Lines listed in noPrompt get their echo and answer but no prompt.
        prompt = state_.noPrompt.count(line) == 0;
    }
    host_.LogRequest("CMD", connection_, line);
    // Either spelling, in any case, hands over to the fast loader; its reply replaces the echo and
    // the answer.
    if (Upper(line) == "LOAD_PROJECT(1)" || Upper(line) == "LOAD_PROJECT")
        return fastLoad_.Begin();
    const std::string answer = Answer(line);
    int delayMs = 0;
    {
        std::lock_guard lock(state_.mutex);
        delayMs = state_.answerDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // Channel mode frames the answer as ESC '8', the echoed line, LF DC4, the answer and CR LF
    // DC4, with no prompt.
    if (channelMode_)
        return std::string(1, ESC) + "8" + line + "\n\x14" + answer + "\r\n\x14";
    std::string out = line + CrLf;
    if (!answer.empty())
        out += answer + CrLf;
    if (prompt)
        out += Prompt;
    return out;
}

std::string TSimCommandEngine::Answer(const std::string& command)
{
    {
        std::lock_guard lock(state_.mutex);
        // Fixed replies match the command exactly, case included, and take precedence over
        // one-time replies.
        const auto found = state_.reply.find(command);
        if (found != state_.reply.end())
            return found->second;
        const auto once = state_.replyOnce.find(command);
        // skip is tested before it is decremented: with a skip of 2, the third matching command
        // gets the answer and the entry is removed.
        if (once != state_.replyOnce.end() && once->second.skip-- == 0) {
            const std::string answer = once->second.answer;
            state_.replyOnce.erase(once);
            return answer;
        }
    }
    {
        std::string answer;
        if (TSimFastLoad::Answer(host_, state_.load, command, answer))
            return answer;
    }
    const std::string upper = Upper(command);
    std::lock_guard lock(state_.mutex);
    // The first handler to return a value wins; an empty string counts as an answer.
    for (auto handler : {&TSimCommandEngine::IdentityAnswer, &TSimCommandEngine::StoreAnswer,
                         &TSimCommandEngine::RunAnswer}) {
        if (std::optional<std::string> answer = (this->*handler)(command, upper))
            return *answer;
    }
    return "%[SYNTAX] unknown command";
}

std::optional<std::string> TSimCommandEngine::IdentityAnswer(const std::string& command, const std::string& upper)
{
    const TSimCommandIdentity identity = host_.CommandIdentity();
    if (upper == "?CONTROL[0]")
        return std::to_string(std::atoi(identity.controlType.c_str()) + (state_.locked ? 1000 : 0));
    if (upper == "?VERSION")
        return identity.version;
    if (upper == "?POWER_UP[0]")
        return std::to_string(identity.powerUp);
    if (StartsWith(upper, "LOCK(")) {
        state_.locked = true;
        // strtoul reads the digits after "LOCK(" and stops at the bracket, so LOCK(1234) stores
        // 1234.
        state_.lockCode = std::strtoul(command.c_str() + 5, nullptr, 10);
        return "";
    }
    if (StartsWith(upper, "UNLOCK(")) {
        // Unlocking an unlocked controller succeeds with any code.
        if (state_.locked && std::strtoul(command.c_str() + 7, nullptr, 10) != state_.lockCode)
            return "%[UNLOCK] invalid code";
        state_.locked = false;
        return "";
    }
    return std::nullopt;
}

std::string TSimCommandEngine::DirListing()
{
    // TABLE is left out, an AUTO run type shows its priority as in AUTO(3), an empty one shows
    // NONE, and extraDirLines adds GEN0, GEN1 and so on; the trailer counts every row.
    std::string listing = "Name            Size  Pos   Run       Type\r\n------------------------------------------\r\n";
    int count = 0;
    auto add = [&](const std::string& name, size_t size, const std::string& run, const std::string& kind) {
        char row[160];
        std::snprintf(row, sizeof row, "%-15s %5zu 0     %-9s %s\r\n", name.c_str(), size, run.c_str(), kind.c_str());
        listing += row;
        ++count;
    };
    for (const TSimProgram& program : host_.Programs()) {
        if (EqualNoCase(program.name, "TABLE"))
            continue;
        std::string run = program.runType;
        if (run == "AUTO")
            run = "AUTO(" + std::to_string(program.priority) + ")";
        add(program.name, program.text.size(), run.empty() ? "NONE" : run, Kind(program.type));
    }
    for (int i = 0; i < state_.extraDirLines; ++i)
        add("GEN" + std::to_string(i), 100, "MANUAL", "BASIC");
    // The listing always ends with a trailer line.
    return listing + std::to_string(count) + " programs, 65000 bytes free";
}

std::optional<std::string> TSimCommandEngine::StoreAnswer(const std::string& command, const std::string& upper)
{
    if (upper == "&C")
        return state_.selected;
    if (upper == "DIR")
        return DirListing();
    // SELECT creates an empty program of that name when none exists; the name is kept as typed.
    if (StartsWith(upper, "SELECT ")) {
        const std::string name = QuotedName(command);
        TSimProgram program;
        if (!host_.FindProgram(name, program)) {
            program.name = name; // the slow load selects before it creates
            host_.StoreProgram(program);
        }
        state_.selected = name;
        return name + " selected";
    }
    if (upper == "NEW ALL") {
        host_.DeleteAllPrograms();
        state_.tablePresent = false;
        return "OK";
    }
    // TABLE is kept only as a flag, so this case must come before the general NEW.
    if (upper == "NEW \"TABLE\"") {
        if (!state_.tablePresent)
            return "%[NEW] TABLE not found";
        state_.tablePresent = false;
        return "OK";
    }
    if (StartsWith(upper, "NEW ")) {
        TSimProgram program;
        const std::string name = QuotedName(command);
        if (!host_.FindProgram(name, program))
            program.name = name;
        program.text.clear();
        host_.StoreProgram(program);
        return "OK";
    }
    if (StartsWith(upper, "DEL "))
        return DeleteProgram(QuotedName(command));
    if (upper == "COMPILE") {
        if (state_.compileErrors.count(Upper(state_.selected)) != 0)
            return "%[COMPILE] error in line 3";
        TSimProgram program;
        if (host_.FindProgram(state_.selected, program)) {
            program.compiled = true;
            host_.StoreProgram(program);
        }
        return "";
    }
    if (command.size() > 3 && command[0] == '&' && std::isdigit(static_cast<unsigned char>(command[1]))) {
        // "&nR,text" starts the selected program's content with line n, "&nI,text" adds a line.
        const size_t comma = command.find(',');
        // The operation letter sits just before the comma, and n is not read: &1R,A makes the text
        // A and CR, &2I,B appends B and CR, and the answer echoes the text.
        if (comma != std::string::npos && comma >= 2) {
            const char op = static_cast<char>(std::toupper(static_cast<unsigned char>(command[comma - 1])));
            const std::string text = command.substr(comma + 1);
            TSimProgram program;
            if (!host_.FindProgram(state_.selected, program))
                program.name = state_.selected;
            if (op == 'R')
                program.text = text + "\r";
            else
                program.text += text + "\r";
            host_.StoreProgram(program);
            return text;
        }
    }
    return std::nullopt;
}

std::string TSimCommandEngine::DeleteProgram(const std::string& name)
{
    // Every program matching the name in any case is dropped, and the rest are stored again after
    // all are deleted.
    std::vector<TSimProgram> keep;
    bool found = false;
    for (const TSimProgram& program : host_.Programs()) {
        if (EqualNoCase(program.name, name))
            found = true;
        else
            keep.push_back(program);
    }
    if (!found)
        return "%[DEL] not found";
    host_.DeleteAllPrograms();
    for (const TSimProgram& program : keep)
        host_.StoreProgram(program);
    return "OK";
}

std::optional<std::string> TSimCommandEngine::RunAnswer(const std::string& command, const std::string& upper)
{
    if (upper == "HALT") {
        host_.HaltPrograms();
        return "";
    }
    if (upper == "AUTORUN") {
        host_.AutoRun();
        return "";
    }
    if (StartsWith(upper, "RUNTYPE ")) {
        std::string rest;
        // ",1," is tested before ",1" because ",1" is also its prefix; any other rest changes
        // nothing, yet the answer is still empty.
        const std::string name = QuotedName(command, &rest);
        // ",1,v" automatic on process v; ",1" automatic on no process; ",0" manual.
        if (StartsWith(rest, ",0"))
            host_.SetRunType(name, "MANUAL", 0);
        else if (StartsWith(rest, ",1,"))
            host_.SetRunType(name, "AUTO", std::atoi(rest.c_str() + 3));
        else if (StartsWith(rest, ",1"))
            host_.SetRunType(name, "AUTO", 0);
        return "";
    }
    if (StartsWith(upper, "POWER_UP = "))
        return "";
    return std::nullopt;
}
