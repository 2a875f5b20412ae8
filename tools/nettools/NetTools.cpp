/*
 * Simulates ipconfig, netsh and ping against a network state kept in an INI-style file.
 * RoleOfProgram maps a program name to a role. RunTool then loads the state, creating a default
 * file when there is none, and dispatches to the tool for that role. For netsh, RunTool holds an
 * exclusive lock while it reads, changes and saves the state and appends the command to a log.
 * Ipconfig renders the adapters in English or Spanish. Netsh checks syntax, then rights, then the
 * adapter name, then duplicate addresses before it changes one adapter. Ping refuses targets that
 * are not loopback and only probes when a connected /24 adapter shares the target's prefix. Each
 * tool returns text and an exit code.
 */
#include "tools/nettools/NetTools.h"

#include "platform/ini/IniFile.h"
#include "platform/wire/ControllerAddress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nettools {

namespace {

// Tool output uses CRLF line ends, while the state file and the log are written with "\n".
const char* const CRLF = "\r\n";
// Adapter sections are named with this prefix followed by the adapter name; loading matches the
// prefix in any case.
const char* const AdapterSectionPrefix = "adapter:";

const char* const SyntaxText =
    "The syntax supplied for this command is not valid. Check help for the correct syntax.";
const char* const ElevationText = "The requested operation requires elevation (Run as administrator).";
const char* const NameText = "The filename, directory name, or volume label syntax is incorrect.";
const char* const ExistsText = "The object already exists.";

const char* const IpconfigUsage = "USAGE:\r\n    ipconfig [/all]";
const char* const PingUsage = "Usage: ping [-n count] [-w timeout] target_name";
const char* const NetshUsage = "Usage: netsh interface ip set address name=\"NAME\" static ADDRESS MASK\r\n"
                               "       netsh interface ip set address name=\"NAME\" dhcp";

// Lowers only ASCII A to Z, so bytes of 128 and above (such as UTF-8) pass through unchanged
// whatever the locale; unsigned char keeps those bytes from being negative.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

bool SameText(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// Splits on spaces, commas and tabs, and runs of separators produce no empty words; for example
// "a, b,,c" gives a, b and c.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != '\t')
            ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Four decimal numbers 0..255 separated by points.
bool IsDottedAddress(const std::string& text) {
    // Leading zeros are allowed ("010" reads as 10). The digits < 4 limit stops a fifth digit from
    // being read, so "1234" counts as four digits and is refused.
    int parts = 0;
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t digits = 0;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i++] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        ++parts;
        // A fourth part must end the text: "1.2.3" ends with parts == 3, and "1.2.3.4." fails on
        // the dot after the fourth part.
        if (i == text.size()) return parts == 4;
        if (text[i++] != '.' || parts == 4) return false;
    }
    return false;
}

// "a.b.c." of "a.b.c.d".
std::string NetworkPrefix(const std::string& address) {
    return address.substr(0, address.rfind('.') + 1);
}

// "   Key . . . . : value": the dots run to a common column, as the Windows tool aligns them.
std::string KeyLine(const std::string& key, const std::string& value) {
    // Fill characters depend on the absolute column (dot at even, space at odd, up to column 32),
    // so the dots line up across keys of different length; keys of 33 characters or more get no
    // fill.
    std::string line = "   " + key;
    for (std::size_t at = key.size(); at < 33; ++at)
        line += at % 2 == 0 ? '.' : ' ';
    return line + " : " + value + CRLF;
}

// One label or fixed phrase for each piece of ipconfig text, so that Ipconfig builds its lines the
// same way in either language.
struct TWords {
    const char* title;
    const char* adapter;
    const char* wireless;
    const char* hostName;
    const char* mediaState;
    const char* mediaDisconnected;
    const char* dnsSuffix;
    const char* description;
    const char* physical;
    const char* dhcpEnabled;
    const char* yes;
    const char* no;
    const char* ipv4;
    const char* preferred;
    const char* mask;
    const char* gateway;
};

const TWords English = {"Windows IP Configuration",
                        "Ethernet adapter ",
                        "Wireless LAN adapter ",
                        "Host Name",
                        "Media State",
                        "Media disconnected",
                        "Connection-specific DNS Suffix",
                        "Description",
                        "Physical Address",
                        "DHCP Enabled",
                        "Yes",
                        "No",
                        "IPv4 Address",
                        "(Preferred) ",
                        "Subnet Mask",
                        "Default Gateway"};

// Another language: no line begins with "Ethernet adapter", so a reader must fall back to looking
// for "Ether" and for parts of the key words.
const TWords Spanish = {"Configuraci\xC3\xB3n IP de Windows",
                        "Adaptador de Ethernet ",
                        "Adaptador de LAN inal\xC3\xA1mbrica ",
                        "Nombre de host",
                        "Estado de los medios",
                        "medios desconectados",
                        "Sufijo DNS espec\xC3\xAD"
                        "fico para la conexi\xC3\xB3n",
                        "Descripci\xC3\xB3n",
                        "Direcci\xC3\xB3n f\xC3\xADsica",
                        "DHCP habilitado",
                        "s\xC3\xAD",
                        "no",
                        "Direcci\xC3\xB3n IPv4",
                        "(Preferido) ",
                        "M\xC3\xA1scara de subred",
                        "Puerta de enlace predeterminada"};

// The last byte comes from the low 8 bits of index: index 1 gives "...-01", 26 gives "...-1A", and
// 256 wraps to "...-00".
std::string PhysicalAddress(std::size_t index) {
    const char* hex = "0123456789ABCDEF";
    std::string text = "00-15-5D-4E-66-";
    text += hex[(index >> 4) & 15];
    text += hex[index & 15];
    return text;
}

// Every failure ends with two CRLFs and exit code 1.
TToolOutput Fail(const std::string& text) {
    return {text + CRLF + CRLF, 1};
}

} // namespace

// Written out when no state file exists yet. The second adapter is disconnected and has no
// address; the other fields keep the defaults of TNetState and TAdapter.
TNetState DefaultState() {
    TNetState state;
    TAdapter lan;
    lan.name = "Local Area Connection";
    lan.description = "Simulated Gigabit Ethernet Adapter";
    lan.dhcp = true;
    lan.ipv4 = "127.0.60.15";
    TAdapter spare;
    spare.name = "Local Area Connection 2";
    spare.description = "Simulated Gigabit Ethernet Adapter #2";
    spare.connected = false;
    spare.dhcp = true;
    state.adapters = {lan, spare};
    return state;
}

bool LoadState(const std::string& fileName, TNetState& state, std::string& error) {
    TMemIniFile ini(fileName);
    // A file that fails to load leaves state untouched, because the reset comes only after this
    // check.
    if (ini.LoadState() != TMemIniFile::TLoadState::Loaded) {
        error = "cannot read the network state file " + fileName;
        return false;
    }
    // Reset so that adapters from an earlier state are not appended to.
    state = TNetState{};
    state.rights = ini.ReadBool("network", "rights", true);
    state.language = ini.ReadString("network", "language", "en");
    // Addresses that netsh reports as already existing, separated by spaces, commas or tabs.
    state.taken = Words(ini.ReadString("network", "taken", ""));
    for (const std::string& section : ini.ReadSections()) {
        // rfind at position 0 is a starts-with test, so the "network" section and any other
        // section are skipped.
        if (Lower(section).rfind(AdapterSectionPrefix, 0) != 0) continue;
        TAdapter a;
        // The adapter name keeps its case as written after the prefix.
        a.name = section.substr(std::string(AdapterSectionPrefix).size());
        // Each key falls back to the value already in a, so a missing key keeps the TAdapter
        // default.
        a.description = ini.ReadString(section, "description", a.description);
        a.connected = ini.ReadBool(section, "connected", a.connected);
        a.dhcp = ini.ReadBool(section, "dhcp", a.dhcp);
        a.wireless = ini.ReadBool(section, "wireless", a.wireless);
        a.ipv4 = ini.ReadString(section, "ipv4", a.ipv4);
        a.mask = ini.ReadString(section, "mask", a.mask);
        a.dhcpAddress = ini.ReadString(section, "dhcpaddress", a.dhcpAddress);
        a.dhcpMask = ini.ReadString(section, "dhcpmask", a.dhcpMask);
        state.adapters.push_back(a);
    }
    return true;
}

bool SaveState(const std::string& fileName, const TNetState& state, std::string& error) {
    // Booleans are written as "1" or "0" and the taken list is joined with single spaces. wireless
    // is written only when set, so a missing key means the TAdapter default on the next load.
    std::string text = "[network]\nrights=" + std::string(state.rights ? "1" : "0") +
                       "\nlanguage=" + state.language + "\ntaken=";
    for (std::size_t i = 0; i < state.taken.size(); ++i)
        text += (i ? " " : "") + state.taken[i];
    text += "\n";
    for (const TAdapter& a : state.adapters) {
        text += "\n[" + std::string(AdapterSectionPrefix) + a.name + "]\n";
        text += "description=" + a.description + "\n";
        text += "connected=" + std::string(a.connected ? "1" : "0") + "\n";
        text += "dhcp=" + std::string(a.dhcp ? "1" : "0") + "\n";
        if (a.wireless) text += "wireless=1\n";
        text += "ipv4=" + a.ipv4 + "\n";
        text += "mask=" + a.mask + "\n";
        text += "dhcpaddress=" + a.dhcpAddress + "\n";
        text += "dhcpmask=" + a.dhcpMask + "\n";
    }
    // The whole text is built in memory first and handed to WriteFileAtomic in one call, which
    // reports its failure through error.
    return WriteFileAtomic(fileName, text, error);
}

TToolOutput Ipconfig(const std::vector<std::string>& args, const TNetState& state) {
    // Only no argument or exactly one "/all" (in any case) is accepted; anything else returns the
    // usage text with exit code 1.
    const bool all = args.size() == 1 && SameText(args[0], "/all");
    if (!args.empty() && !all)
        return Fail(std::string("Error: unrecognized or incomplete command line.") + CRLF + CRLF + IpconfigUsage);
    // Any language value other than exactly "en" selects the Spanish words.
    const TWords& w = state.language == "en" ? English : Spanish;
    std::string out = std::string(CRLF) + w.title + CRLF + CRLF;
    if (all) out += KeyLine(w.hostName, "QUENDAL-PC");
    for (std::size_t i = 0; i < state.adapters.size(); ++i) {
        const TAdapter& a = state.adapters[i];
        out += std::string(CRLF) + (a.wireless ? w.wireless : w.adapter) + a.name + ":" + CRLF + CRLF;
        // A disconnected adapter shows its media state and, further down, no address lines.
        if (!a.connected) out += KeyLine(w.mediaState, w.mediaDisconnected);
        out += KeyLine(w.dnsSuffix, "");
        if (all) {
            out += KeyLine(w.description, a.description);
            // Physical addresses are numbered from 1 in the order of the adapters.
            out += KeyLine(w.physical, PhysicalAddress(i + 1));
            out += KeyLine(w.dhcpEnabled, a.dhcp ? w.yes : w.no);
        }
        // A connected adapter with an empty ipv4 also shows no address lines; the gateway is
        // always printed empty.
        if (a.connected && !a.ipv4.empty()) {
            out += KeyLine(w.ipv4, a.ipv4 + (all ? w.preferred : ""));
            out += KeyLine(w.mask, a.mask);
            out += KeyLine(w.gateway, "");
        }
    }
    return {out, 0};
}

TToolOutput Netsh(const std::vector<std::string>& args, TNetState& state) {
    // interface ip set address name="<Name>" static <address> <mask>  |  ... name="<Name>" dhcp
    const char* const head[] = {"interface", "ip", "set", "address"};
    // Fewer than six words can match neither form; static needs exactly eight words and dhcp
    // exactly six.
    if (args.size() < 6) return Fail(SyntaxText);
    for (std::size_t i = 0; i < 4; ++i)
        if (!SameText(args[i], head[i])) return Fail(SyntaxText);
    if (Lower(args[4]).rfind("name=", 0) != 0) return Fail(SyntaxText);
    std::string name = args[4].substr(5);
    // Strips one pair of surrounding quotes when they reach this point; a name without quotes is
    // used as it is.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    // The mask only has to be a dotted address; no other check is made on its value.
    const bool isStatic = SameText(args[5], "static") && args.size() == 8 && IsDottedAddress(args[6]) &&
                          IsDottedAddress(args[7]);
    const bool isDhcp = SameText(args[5], "dhcp") && args.size() == 6;
    // Syntax is checked before rights, so a malformed command reports syntax even without
    // elevation.
    if (!isStatic && !isDhcp) return Fail(SyntaxText);

    if (!state.rights) return Fail(ElevationText);
    auto adapter = std::find_if(state.adapters.begin(), state.adapters.end(),
                                [&](const TAdapter& a) { return SameText(a.name, name); });
    // An empty name is refused even when an adapter with an empty name exists.
    if (name.empty() || adapter == state.adapters.end()) return Fail(NameText);
    if (isStatic) {
        const std::string& address = args[6];
        // Compares the stored text exactly, leaving out the adapter being set, so reassigning its
        // own address is accepted.
        const bool elsewhere =
            std::any_of(state.adapters.begin(), state.adapters.end(),
                        [&](const TAdapter& a) { return &a != &*adapter && a.ipv4 == address; });
        if (elsewhere || std::find(state.taken.begin(), state.taken.end(), address) != state.taken.end())
            return Fail(ExistsText);
        adapter->dhcp = false;
        adapter->ipv4 = address;
        adapter->mask = args[7];
    } else {
        // Switching to DHCP restores dhcpAddress and dhcpMask; when these are empty, the adapter
        // ends up with no address and ipconfig shows none.
        adapter->dhcp = true;
        adapter->ipv4 = adapter->dhcpAddress;
        adapter->mask = adapter->dhcpMask;
    }
    // Success prints a single CRLF with exit code 0.
    return {CRLF, 0};
}

bool ConnectProbe(const std::string& address, int timeoutMs) {
    sockaddr_in target{};
    std::string error;
    // When no loopback socket address can be formed, the probe fails before any socket is created.
    if (!LoopbackSocketAddress(ResolveControllerAddress(address), MapControllerPort(ControllerPcControlPort),
                               target, error))
        return false;
    // Non-blocking, so connect returns EINPROGRESS instead of waiting, and the wait is bounded by
    // the poll below.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int soError = 0;
        socklen_t length = sizeof soError;
        // A negative timeout would make poll wait forever, hence the clamp to 0. A refused
        // connection also wakes poll, so the outcome is taken from SO_ERROR.
        connected = ::poll(&p, 1, std::max(timeoutMs, 0)) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
    }
    ::close(fd);
    // The socket only tests that a connection can be made, and it is closed on every path before
    // the result is returned.
    return connected;
}

TToolOutput Ping(const std::vector<std::string>& args, const TNetState& state, const TProbe& probe) {
    std::string target;
    int timeoutMs = 4000;
    int count = 4;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string option = Lower(args[i]);
        // -w and -n need a following argument; without one they fall through to the bad-option
        // branch.
        if ((option == "-w" || option == "-n") && i + 1 < args.size()) {
            char* end = nullptr;
            const long value = std::strtol(args[i + 1].c_str(), &end, 10);
            // *end catches trailing text. An empty value leaves end at the terminator with a value
            // of 0, which the lower bound refuses.
            if (*end || value < 1 || value > 3600000) return Fail("Bad value for option " + args[i] + ".");
            (option == "-w" ? timeoutMs : count) = static_cast<int>(value);
            ++i;
        } else if (!args[i].empty() && args[i][0] != '-' && target.empty()) {
            target = args[i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            return Fail("Bad option " + args[i] + "." + CRLF + CRLF + PingUsage);
        } else {
            return Fail(PingUsage);
        }
    }
    if (target.empty()) return Fail(PingUsage);
    // Refused here, before any socket exists: nothing may leave the loopback network.
    if (!IsLoopbackAddress(target))
        return {"Ping request could not find host " + target + ". Please check the name and try again." +
                    CRLF,
                1};

    const std::string prefix = NetworkPrefix(target);
    const bool routed = std::any_of(state.adapters.begin(), state.adapters.end(), [&](const TAdapter& a) {
        return a.connected && a.mask == "255.255.255.0" && a.ipv4.rfind(prefix, 0) == 0;
    });
    const auto start = std::chrono::steady_clock::now();
    // The probe is not called for an unrouted target, so the measured time is then close to zero.
    const bool answered = routed && probe(target, timeoutMs);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    const std::string n = std::to_string(count);
    std::string out = std::string(CRLF) + "Pinging " + target + " with 32 bytes of data:" + CRLF;
    // The single measured time is used for every reply line and for the minimum, maximum and
    // average.
    const std::string time = ms.count() < 1 ? "time<1ms" : "time=" + std::to_string(ms.count()) + "ms";
    for (int i = 0; i < count; ++i)
        out += answered ? "Reply from " + target + ": bytes=32 " + time + " TTL=64" + CRLF
                        : std::string("Request timed out.") + CRLF;
    out += std::string(CRLF) + "Ping statistics for " + target + ":" + CRLF;
    out += "    Packets: Sent = " + n + ", Received = " + (answered ? n : "0") +
           ", Lost = " + (answered ? "0" : n) + (answered ? " (0% loss)," : " (100% loss),") + CRLF;
    if (answered) {
        const std::string t = std::to_string(ms.count()) + "ms";
        out += std::string("Approximate round trip times in milli-seconds:") + CRLF;
        out += "    Minimum = " + t + ", Maximum = " + t + ", Average = " + t + CRLF;
    }
    // Exit code 0 only when the probe answered, otherwise 1.
    return {out, answered ? 0 : 1};
}

std::string RoleOfProgram(const std::string& argv0) {
    // Strips everything through the last '/', for example "/usr/bin/PING.EXE" becomes "PING.EXE",
    // then "PING", then "ping".
    std::string name =
        argv0.substr(argv0.find_last_of('/') == std::string::npos ? 0 : argv0.find_last_of('/') + 1);
    // size() > 4 keeps a name that is only ".exe" unchanged.
    if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
    name = Lower(name);
    return name == "ipconfig" || name == "netsh" || name == "ping" ? name : std::string();
}

std::string StateFileName() {
    // A set, non-empty environment variable wins over the compiled-in default.
    if (const char* name = std::getenv(StateVariable); name && *name) return name;
    return NETTOOLS_DEFAULT_STATE;
}

std::string Usage(const std::string& role) {
    const char* usage = role == "ipconfig" ? IpconfigUsage : role == "ping" ? PingUsage
                                         : role == "netsh"  ? NetshUsage : nullptr;
    if (!usage) return std::string();
    return std::string(usage) + CRLF + "Simulated: answers from the network state file (" + StateVariable + ")." +
           CRLF;
}

TToolOutput RunTool(const std::string& role, const std::vector<std::string>& args,
                    const std::string& stateFile) {
    // Asking for help reads, changes and logs nothing.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?")) {
        const std::string usage = Usage(role);
        if (!usage.empty()) return {usage, 0};
    }
    // netsh reads, changes and writes the state under one lock, so two calls never lose a change.
    int lock = -1;
    if (role == "netsh") {
        // The lock is taken on a separate ".lock" file, which SaveState does not write. When open
        // fails, the command runs without the lock.
        lock = ::open((stateFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0) ::flock(lock, LOCK_EX);
    }
    // Closing the descriptor on every return path releases the flock.
    struct TUnlock {
        int fd;
        ~TUnlock() {
            if (fd >= 0) ::close(fd);
        }
    } unlock{lock};

    TNetState state;
    std::string error;
    std::string content;
    // Only a missing file is replaced by the default state, which is saved at once; any other read
    // result is left to LoadState.
    if (ReadWholeFile(stateFile, content) == TReadResult::Missing) {
        state = DefaultState();
        if (!SaveState(stateFile, state, error)) return {"nettools: " + error + CRLF, 2};
    } else if (!LoadState(stateFile, state, error)) {
        return {"nettools: " + error + CRLF, 2};
    }

    if (role == "ipconfig") return Ipconfig(args, state);
    if (role == "ping") return Ping(args, state, ConnectProbe);
    // An unknown role is rejected only after the state file has been loaded or created.
    if (role != "netsh") return {"nettools: run as ipconfig, netsh or ping" + std::string(CRLF), 2};

    std::string line = "netsh";
    for (const std::string& a : args)
        line += " " + a;
    line += "\n";
    // Netsh runs before logging, so refused commands are logged as well.
    TToolOutput result = Netsh(args, state);
    const int log = ::open((stateFile + ".log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const bool logged =
        log >= 0 && ::write(log, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (log >= 0) ::close(log);
    // A failed log write returns 2, and the state is then not saved even when netsh succeeded.
    if (!logged) return {"nettools: cannot write the log " + stateFile + ".log" + CRLF, 2};
    // The state is saved only after a successful command, so a refused one leaves the file
    // unchanged.
    if (result.exitCode == 0 && !SaveState(stateFile, state, error)) return {"nettools: " + error + CRLF, 2};
    return result;
}

} // namespace nettools
