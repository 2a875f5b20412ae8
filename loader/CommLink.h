#pragma once
// The link record that the control, the project, the command layer and every transport pass
// around, and its one-line text form (the control's CommLink property):
//   COMn:<baud>,<data>,<parity>,<stop>   or COMn:LDef / LoDef / HDef / HiDef
//   USB:<anything>                       Ethernet:<address>[:<port>]   (also ENet)
//   PCI<anything>:<card>

#include <cstdint>
#include <string>

enum ELinkType : std::int32_t {
    LINK_NONE = 0,
    LINK_SERIAL = 1,
    LINK_USB = 2,
    LINK_ETHERNET = 3,
    LINK_PCI = 4,
};

constexpr std::size_t kLinkNameMax = 16;   // characters of a link name
constexpr std::size_t kSerialPortMax = 6;  // characters of a serial port name
constexpr std::size_t kLinkAddressMax = 48; // characters of an Ethernet address
constexpr std::uint32_t kDefaultLinkPort = 23;

// Stop-bit and parity codes of the serial port settings.
constexpr std::int32_t ONESTOPBIT = 0;
constexpr std::int32_t TWOSTOPBITS = 2;
constexpr std::int32_t NOPARITY = 0;
constexpr std::int32_t ODDPARITY = 1;
constexpr std::int32_t EVENPARITY = 2;
constexpr std::int32_t MARKPARITY = 3;
constexpr std::int32_t SPACEPARITY = 4;

struct CSerialLinkParams {
    std::string m_strPort; // the link name, e.g. COM3
    std::uint32_t m_dwBaudRate = 0;
    std::uint8_t m_nDataBits = 0;
    std::int32_t m_nStopBits = ONESTOPBIT;
    std::int32_t m_nParity = NOPARITY;
};

struct CEthernetLinkParams {
    std::string m_strAddress; // dotted IPv4 address or host name
    std::uint32_t m_dwPort = kDefaultLinkPort;
};

class CCommLink {
public:
    CCommLink() = default;

    // Name and type, then only the parameters of that type; the others keep their values.
    void Copy(const CCommLink& source);
    // Fills the record from a link text; false (record unchanged) when it is none.
    bool Parse(const std::string& text);
    // The link text; empty when the type has no parameter text or a parameter is out of range.
    std::string Format() const;

    std::string m_strName = "NONE";
    ELinkType m_Type = LINK_NONE;
    CSerialLinkParams m_Serial;
    std::uint16_t m_nUsbDevice = 0;
    std::uint16_t m_nPciCard = 0;
    CEthernetLinkParams m_Ethernet;
};

// The serial-parameter text "baud,data,parity,stop" or a preset. Parse writes out only on success
// and then clears its port name; Format refuses (out untouched) a field out of range.
bool ParseSerialParameters(const std::string& text, CSerialLinkParams& out);
bool FormatSerialParameters(const CSerialLinkParams& in, std::string& out);
