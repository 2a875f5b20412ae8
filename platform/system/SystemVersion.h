#pragma once
// The system's version and processor in the shape of the desktop system information that the
// operator program reports: a platform id with major, minor and build numbers, the service-pack
// text, the product type and suite mask, the edition code where the system has one, and the
// processor's type, active mask, level and OEM id. On Linux the platform is "other"; the numbers
// come from the running kernel and the text from the distribution's name.

#include <cstdint>
#include <string>

enum class TPlatformId : std::uint32_t { Win32s = 0, Windows9x = 1, WindowsNT = 2, Other = 3 };

struct TSystemVersion {
    TPlatformId PlatformId = TPlatformId::Other;
    std::uint32_t MajorVersion = 0;
    std::uint32_t MinorVersion = 0;
    std::uint32_t BuildNumber = 0;
    std::string ServicePack;        // the service-pack text ("OS Info")
    bool Extended = false;          // product type and suite mask are known
    std::uint8_t ProductType = 0;   // 1 workstation, 2 domain controller, 3 server
    std::uint16_t SuiteMask = 0;
    bool HasProductInfo = false;    // the system reports an edition code
    std::uint32_t ProductInfo = 0;  // the edition code
    std::string RegistryProductType; // "WINNT", "SERVERNT", ... where the system keeps one
};

struct TProcessorInfo {
    std::uint32_t ProcessorType = 0; // 586 for x86, 8664 for x86-64, 0 when unknown
    std::uint64_t ActiveMask = 0;    // one bit per processor this program may run on
    std::uint32_t Level = 0;         // the processor family
    std::uint32_t OemId = 0;
};

TSystemVersion ReadSystemVersion();
TProcessorInfo ReadProcessorInfo();

// Parts of the reading, for tests: the numbers of a kernel release text ("6.1.0-18-amd64" gives
// 6, 1, 0; missing parts are 0) and the family of a /proc/cpuinfo text ("cpu family" on x86,
// "CPU architecture" elsewhere; 0 when it names none).
void ParseKernelRelease(const std::string& release, std::uint32_t& major, std::uint32_t& minor,
                        std::uint32_t& patch);
std::uint32_t CpuFamilyOf(const std::string& cpuinfo);
