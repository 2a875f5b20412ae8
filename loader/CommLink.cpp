/*
 * Converts link records to and from their one-line text. CCommLink::Parse splits the text at its
 * first colon, dispatches on the name's prefix and fills a copy of the record, which replaces the
 * original only on success. Serial parameters go through ParseSerialParameters (a preset word or
 * "baud,data,parity,stop"), and FormatSerialParameters writes them back after a range check.
 * Format puts "name:parameters" together for the record's type. Copy carries over only the
 * parameters of the source's type.
 */
#include "loader/CommLink.h"

#include "loader/CRuntime.h"
#include "loader/Utilities.h"

#include <string_view>

namespace {

// Both the parser and the formatter accept baud rates from 150 to 1228800 inclusive.
constexpr std::uint32_t kMinBaud = 150;
constexpr std::uint32_t kMaxBaud = 1228800;
// The index of a letter is its parity code: 'n' is NOPARITY (0), and on through 's', which is
// SPACEPARITY (4).
constexpr char kParityLetters[] = "noems"; // by parity code

bool SerialParamsInRange(const CSerialLinkParams& params) {
    // Stop bits must be exactly ONESTOPBIT or TWOSTOPBITS; no other code passes.
    return params.m_dwBaudRate >= kMinBaud && params.m_dwBaudRate <= kMaxBaud &&
           (params.m_nDataBits == 7 || params.m_nDataBits == 8) && params.m_nParity >= NOPARITY &&
           params.m_nParity <= SPACEPARITY && (params.m_nStopBits == ONESTOPBIT || params.m_nStopBits == TWOSTOPBITS);
}

// Reads a one-character field followed by a comma at `position`; moves past the comma.
bool ReadCharField(std::string_view text, std::size_t& position, char& field) {
    // Needs a character and a comma right after it: on "8,e,1" from 0, field becomes '8' and
    // position becomes 2.
    if (position + 1 >= text.size() || text[position + 1] != ',') return false;
    field = text[position];
    position += 2;
    return true;
}

// Presets match by case-insensitive prefix, so "hidef" and "HDefault" both count. Every preset
// uses even parity; "HiDef", for example, gives 38400 baud, 8 data bits, one stop bit.
bool ReadPreset(std::string_view text, CSerialLinkParams& params) {
    struct TPreset {
        const char* word;
        std::uint32_t baud;
        std::uint8_t dataBits;
        std::int32_t stopBits;
    };
    static constexpr TPreset presets[] = {
        {"LDef", 9600, 7, TWOSTOPBITS},
        {"LoDef", 9600, 7, TWOSTOPBITS},
        {"HDef", 38400, 8, ONESTOPBIT},
        {"HiDef", 38400, 8, ONESTOPBIT},
    };
    for (const auto& preset : presets) {
        // Anything after the word is ignored: "LDef,19200" still gives 9600 baud.
        if (!crt::StartsWithNoCase(text, preset.word)) continue;
        params.m_dwBaudRate = preset.baud;
        params.m_nDataBits = preset.dataBits;
        params.m_nParity = EVENPARITY;
        params.m_nStopBits = preset.stopBits;
        return true;
    }
    return false;
}

} // namespace

bool ParseSerialParameters(const std::string& text, CSerialLinkParams& out) {
    // A fresh record, so the port name in out ends empty.
    CSerialLinkParams params;
    if (!ReadPreset(text, params)) {
        const auto comma = text.find(',');
        if (comma == std::string::npos || comma == 0) return false;
        // Traced on "19200,8,N,1": baud 19200, data 8, parity 'N' lowered to 'n' (code 0), stop
        // ONESTOPBIT.
        const std::int32_t baud = crt::Atoi(std::string_view(text).substr(0, comma));
        if (baud < static_cast<std::int32_t>(kMinBaud) || baud > static_cast<std::int32_t>(kMaxBaud)) return false;
        params.m_dwBaudRate = static_cast<std::uint32_t>(baud);

        std::size_t position = comma + 1;
        char data = 0;
        char parity = 0;
        if (!ReadCharField(text, position, data) || (data != '7' && data != '8')) return false;
        params.m_nDataBits = static_cast<std::uint8_t>(data - '0');
        if (!ReadCharField(text, position, parity)) return false;
        // Searches only the five letters, not the terminator. The letter is lowered first, so 'E'
        // finds 'e' and gives code 2.
        const char* letter = std::char_traits<char>::find(kParityLetters, 5, crt::ToLower(parity));
        if (!letter) return false;
        params.m_nParity = static_cast<std::int32_t>(letter - kParityLetters);

        // Only the first character of the stop field counts ("1.5" is one stop bit).
        if (position >= text.size()) return false;
        if (text[position] == '1') params.m_nStopBits = ONESTOPBIT;
        else if (text[position] == '2') params.m_nStopBits = TWOSTOPBITS;
        else return false;
    }
    // out is written only here, after every field has passed.
    out = params;
    return true;
}

bool FormatSerialParameters(const CSerialLinkParams& in, std::string& out) {
    if (!SerialParamsInRange(in)) return false;
    // Traced: 9600 baud, 7 data bits, EVENPARITY, TWOSTOPBITS gives "9600,7,e,2". Any stop code
    // other than TWOSTOPBITS prints as 1.
    out = crt::Format("%d,%d,%c,%d", static_cast<int>(in.m_dwBaudRate), static_cast<int>(in.m_nDataBits),
                      kParityLetters[in.m_nParity], in.m_nStopBits == TWOSTOPBITS ? 2 : 1);
    return true;
}

void CCommLink::Copy(const CCommLink& source) {
    m_strName = source.m_strName;
    m_Type = source.m_Type;
    switch (m_Type) {
    case LINK_SERIAL: m_Serial = source.m_Serial; break;
    case LINK_USB: m_nUsbDevice = source.m_nUsbDevice; break;
    case LINK_PCI: m_nPciCard = source.m_nPciCard; break;
    case LINK_ETHERNET: m_Ethernet = source.m_Ethernet; break;
    default: break;
    }
}

bool CCommLink::Parse(const std::string& text) {
    // The first colon only, so an Ethernet remainder can still hold its own ":port".
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = text.substr(0, colon);
    const std::string remainder = text.substr(colon + 1);
    // Names that do not fit the record's fields are no link names.
    if (name.size() > kLinkNameMax) return false;

    // A copy, so a failure leaves *this untouched; fields of the other link types keep their
    // values.
    CCommLink link = *this;
    if (crt::StartsWithNoCase(name, "COM")) {
        // The serial name must fit in 6 characters: "COM255" passes, "COM1000" fails. m_strPort is
        // set after parsing because ParseSerialParameters clears it.
        if (name.size() > kSerialPortMax || !ParseSerialParameters(remainder, link.m_Serial)) return false;
        link.m_Serial.m_strPort = name;
        link.m_strName = name;
        link.m_Type = LINK_SERIAL;
    } else if (crt::StartsWithNoCase(name, "USB")) {
        // Only the first three letters are kept, in their own case, and the remainder is ignored:
        // "usb2:5" gives name "usb", device 0.
        link.m_strName = name.substr(0, 3);
        link.m_Type = LINK_USB;
        link.m_nUsbDevice = 0;
    } else if (crt::EqualNoCase(name, "Ethernet") || crt::EqualNoCase(name, "ENet")) {
        const auto portColon = remainder.find(':');
        if (portColon == std::string::npos) {
            if (remainder.size() > kLinkAddressMax) return false;
            link.m_Ethernet.m_strAddress = remainder;
            link.m_Ethernet.m_dwPort = kDefaultLinkPort;
        } else {
            const std::string portText = remainder.substr(portColon + 1);
            // An address longer than 48 characters, or port text that fails IsIntegerText, rejects
            // the whole text.
            if (portColon > kLinkAddressMax || !IsIntegerText(portText)) return false;
            link.m_Ethernet.m_strAddress = remainder.substr(0, portColon);
            link.m_Ethernet.m_dwPort = static_cast<std::uint32_t>(crt::Atol(portText));
        }
        link.m_strName = name;
        link.m_Type = LINK_ETHERNET;
    } else if (crt::StartsWithNoCase(name, "PCI")) {
        // A remainder that is not an integer means card 0: "PCI1:x" gives card 0, while "PCI1:7"
        // gives card 7.
        const std::int32_t card = IsIntegerText(remainder) ? crt::Atoi(remainder) : 0;
        // A number the 16-bit card field cannot hold would be cut to another card's number.
        if (card < 0 || card > 0xFFFF) return false;
        link.m_strName = name;
        link.m_Type = LINK_PCI;
        link.m_nPciCard = static_cast<std::uint16_t>(card);
    } else {
        return false;
    }
    *this = link;
    return true;
}

std::string CCommLink::Format() const {
    std::string parameters;
    switch (m_Type) {
    // A serial record out of range leaves the parameters empty, so the whole text comes back
    // empty.
    case LINK_SERIAL: FormatSerialParameters(m_Serial, parameters); break;
    case LINK_USB: parameters = crt::Format("%u", static_cast<unsigned>(m_nUsbDevice)); break;
    case LINK_ETHERNET:
        parameters = m_Ethernet.m_strAddress + ":" + crt::Format("%lu", static_cast<unsigned long>(m_Ethernet.m_dwPort));
        break;
    case LINK_PCI: parameters = crt::Format("%lu", static_cast<unsigned long>(m_nPciCard)); break;
    default: break;
    }
    // A LINK_NONE record gets no parameters and so formats as empty. A PCI record named "PCI0"
    // with card 3 gives "PCI0:3".
    return parameters.empty() ? std::string() : m_strName + ":" + parameters;
}
