// Link text of the loader control (its CommLink property): parsed into a link record; a record
// that formats back to a text must read back from that text as the same link. (An Ethernet port
// outside 0 to 65535 is kept as written and refused by the link when it connects; its text need
// not read back the same.)

#include "fuzz/FuzzSupport.h"
#include "loader/CommLink.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CCommLink link;
    if (!link.Parse(text)) return 0;
    const std::string formatted = link.Format();
    CSerialLinkParams serial;
    ParseSerialParameters(text.substr(text.find(':') == std::string::npos ? 0 : text.find(':') + 1), serial);
    if (formatted.empty()) return 0;
    CCommLink again;
    if (!again.Parse(formatted) || again.m_Type != link.m_Type) std::abort();
    if ((link.m_Type != LINK_ETHERNET || link.m_Ethernet.m_dwPort <= 65535) && again.Format() != formatted) std::abort();
    return 0;
}
