/*
 * Fills the host-neutral system and processor records from the running Linux kernel, Qt's system
 * information, the scheduler's CPU affinity and the /proc/cpuinfo text. The two parsers are free
 * functions so tests can feed them text directly. ReadSystemVersion and ReadProcessorInfo each
 * start from their record's defaults and overwrite only what can be read, so any source that fails
 * leaves zeros.
 */
#include "platform/system/SystemVersion.h"

#include <QString>
#include <QSysInfo>

#include <cctype>
#include <fstream>
#include <sstream>

#include <sched.h>
#include <sys/utsname.h>

namespace {

// The leading decimal number of text from `pos`, moving pos past it; 0 when there is none.
std::uint32_t NumberAt(const std::string& text, size_t& pos) {
    // The value is kept in 64 bits and clamped at 0xFFFFFFFF after each digit, so an overlong run
    // of digits saturates instead of wrapping; the product never overflows 64 bits because the
    // value is at most 0xFFFFFFFF before it.
    std::uint64_t value = 0;
    bool any = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        value = value * 10 + static_cast<unsigned>(text[pos] - '0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
        any = true;
        ++pos;
    }
    return any ? static_cast<std::uint32_t>(value) : 0;
}

} // namespace

// Each part is zeroed first, and a part is read only after a dot, so the first missing dot stops
// the parse. "6.1.0-18-amd64" gives 6, 1, 0 and ignores the rest; "6.1" gives 6, 1, 0; "5" gives
// 5, 0, 0.
void ParseKernelRelease(const std::string& release, std::uint32_t& major, std::uint32_t& minor,
                        std::uint32_t& patch) {
    std::uint32_t* parts[] = {&major, &minor, &patch};
    size_t pos = 0;
    for (size_t i = 0; i < 3; ++i) {
        *parts[i] = 0;
        if (i > 0) {
            // The later iterations see the same position, so they also find no dot and stay 0.
            if (pos >= release.size() || release[pos] != '.') continue;
            ++pos;
        }
        *parts[i] = NumberAt(release, pos);
    }
}

// Returns the number on the first line whose key, with trailing blanks removed, matches either
// name. "cpu family\t: 6" gives 6, "CPU architecture: 8" gives 8, and a matching line with no
// digits after the colon gives 0.
std::uint32_t CpuFamilyOf(const std::string& cpuinfo) {
    std::istringstream in(cpuinfo);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
        if (key != "cpu family" && key != "CPU architecture") continue;
        size_t pos = colon + 1;
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        return NumberAt(line, pos);
    }
    return 0;
}

TSystemVersion ReadSystemVersion() {
    TSystemVersion version;
    version.PlatformId = TPlatformId::Other;
    utsname name{};
    if (::uname(&name) == 0) {
        std::uint32_t patch = 0;
        // The kernel's patch number becomes the build number; if uname fails all three stay 0.
        ParseKernelRelease(name.release, version.MajorVersion, version.MinorVersion, patch);
        version.BuildNumber = patch;
    }
    version.ServicePack = QSysInfo::prettyProductName().toStdString();
    return version;
}

TProcessorInfo ReadProcessorInfo() {
    TProcessorInfo info;
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == "x86_64") info.ProcessorType = 8664;
    else if (arch == "i386") info.ProcessorType = 586;
    cpu_set_t set;
    CPU_ZERO(&set);
    // Only CPUs 0..63 fit in the 64-bit mask; higher ones are not recorded. If the affinity call
    // fails the mask stays 0.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int cpu = 0; cpu < 64; ++cpu)
            if (CPU_ISSET(cpu, &set)) info.ActiveMask |= std::uint64_t{1} << cpu;
    // If the file cannot be opened the copied text is empty, so Level ends up 0.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::ostringstream text;
    text << cpuinfo.rdbuf();
    info.Level = CpuFamilyOf(text.str());
    info.OemId = 0;
    return info;
}
