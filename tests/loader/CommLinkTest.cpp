/*
 * Checks how link texts are read into CCommLink records and written back. Each kLinkCases row is
 * parsed into a record whose PCI card holds a marker value, then checked for acceptance, type,
 * name and formatted text. The formatted text must then parse again to the same text. The other
 * tests check which fields each link type fills, when Format refuses, the ParseSerialParameters
 * and FormatSerialParameters functions, and Copy.
 */
#include "loader/CommLink.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Rows with accepted false leave type, name and formatted at their defaults, because a refused
// text has none of them to check.
struct TLinkCase {
    std::string text;
    bool accepted;
    ELinkType type = LINK_NONE;
    std::string name = {};
    std::string formatted = {};
};

// gtest uses this overload in failure messages, so a row is shown as its quoted text instead of
// the raw bytes of the struct.
void PrintTo(const TLinkCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Serial rows: the port is COM plus digits, where COM1234 has one digit too many. Accepted values
// are baud 150 to 1228800, 7 or 8 data bits, parity n, o, e, m or s in either case (written back
// lowercase), and 1 or 2 stop bits, with "1.5" read as 1. HiDef and hdef select 38400,8,e,1, and
// any text starting with LoDef or LDef selects 9600,7,e,2.
const TLinkCase kLinkCases[] = {
    {"COM3:9600,8,n,1", true, LINK_SERIAL, "COM3", "COM3:9600,8,n,1"},
    {"com2:HiDef", true, LINK_SERIAL, "com2", "com2:38400,8,e,1"},
    {"COM1:hdef", true, LINK_SERIAL, "COM1", "COM1:38400,8,e,1"},
    {"COM1:LoDefXYZ", true, LINK_SERIAL, "COM1", "COM1:9600,7,e,2"},
    {"COM1:LDef,1,2", true, LINK_SERIAL, "COM1", "COM1:9600,7,e,2"},
    {"COM1:9600,8,n,1.5", true, LINK_SERIAL, "COM1", "COM1:9600,8,n,1"},
    {"COM1: 19200x,7,O,2", true, LINK_SERIAL, "COM1", "COM1:19200,7,o,2"},
    {"COM1:150,8,M,1", true, LINK_SERIAL, "COM1", "COM1:150,8,m,1"},
    {"COM1:1228800,8,s,2", true, LINK_SERIAL, "COM1", "COM1:1228800,8,s,2"},
    {"COM123:9600,8,n,1", true, LINK_SERIAL, "COM123", "COM123:9600,8,n,1"},
    {"COM1:9600,8,N", false},
    {"COM1:9600,9,n,1", false},
    {"COM1:100,8,n,1", false},
    {"COM1:1228801,8,n,1", false},
    {"COM1:9600,8,x,1", false},
    {"COM1:9600,8,n,", false},
    {"COM1:9600,8,n,3", false},
    {"COM1:,8,n,1", false},
    {"COM1:9600,88,n,1", false},
    {"COM1:9600,8,,1", false},
    {"COM1:", false},
    {"COM1234:9600,8,n,1", false},
    {"Serial:9600,8,n,1", false},
    {"USB", false},
    {"", false},
    {":", false},
    {"USB:", true, LINK_USB, "USB", "USB:0"},
    {"usb7:anything", true, LINK_USB, "usb", "usb:0"},
    {"Ethernet:192.0.2.10", true, LINK_ETHERNET, "Ethernet", "Ethernet:192.0.2.10:23"},
    {"ENet:192.0.2.10:502", true, LINK_ETHERNET, "ENet", "ENet:192.0.2.10:502"},
    {"ETHERNET:127.0.0.1:23", true, LINK_ETHERNET, "ETHERNET", "ETHERNET:127.0.0.1:23"},
    {"Ethernet:192.0.2.10:", true, LINK_ETHERNET, "Ethernet", "Ethernet:192.0.2.10:0"},
    {"Ethernet:192.0.2.10: 8080", true, LINK_ETHERNET, "Ethernet", "Ethernet:192.0.2.10:8080"},
    {"Ethernet:192.0.2.10:70000", true, LINK_ETHERNET, "Ethernet", "Ethernet:192.0.2.10:70000"},
    {"Ethernet:", true, LINK_ETHERNET, "Ethernet", "Ethernet::23"},
    {"Ethernet:192.0.2.10:x", false},
    {"Ethernet:192.0.2.10:23 ", false},
    {"ENet0:192.0.2.10", false},
    {"Ethernet:" + std::string(48, 'a'), true, LINK_ETHERNET, "Ethernet", "Ethernet:" + std::string(48, 'a') + ":23"},
    {"Ethernet:" + std::string(49, 'a'), false},
    {"Ethernet:" + std::string(48, 'a') + ":9", true, LINK_ETHERNET, "Ethernet",
     "Ethernet:" + std::string(48, 'a') + ":9"},
    {"Ethernet:" + std::string(49, 'a') + ":9", false},
    {"PCI:2", true, LINK_PCI, "PCI", "PCI:2"},
    {"PCI1:abc", true, LINK_PCI, "PCI1", "PCI1:0"},
    {"pci:", true, LINK_PCI, "pci", "pci:0"},
    {"PCI:65535", true, LINK_PCI, "PCI", "PCI:65535"},
    {"PCI:65543", false}, // would be card 7
    {"PCI:-1", false},    // would be card 65535
    {"PCI:99999999999", false},
    {"PCI" + std::string(13, '9') + ":1", true, LINK_PCI, "PCI" + std::string(13, '9'),
     "PCI" + std::string(13, '9') + ":1"},
    {"PCI" + std::string(14, '9') + ":1", false},
    {"Modem:1", false},
};

class CommLinkText : public ::testing::TestWithParam<TLinkCase> {};

TEST_P(CommLinkText, ParsesAndFormatsBack) {
    const TLinkCase& c = GetParam();
    CCommLink link;
    // On refusal, the marker shows that Parse wrote nothing, not even the field a PCI text would
    // set.
    link.m_nPciCard = 42;
    ASSERT_EQ(link.Parse(c.text), c.accepted);
    if (!c.accepted) {
        // A refused text leaves the record as it was.
        EXPECT_EQ(link.m_strName, "NONE");
        EXPECT_EQ(link.m_Type, LINK_NONE);
        EXPECT_EQ(link.m_nPciCard, 42);
        return;
    }
    EXPECT_EQ(link.m_Type, c.type);
    EXPECT_EQ(link.m_strName, c.name);
    EXPECT_EQ(link.Format(), c.formatted);
    // A fresh record must read the formatted text back to the same text, so Format's output
    // survives another Parse and Format unchanged.
    CCommLink again;
    ASSERT_TRUE(again.Parse(link.Format()));
    EXPECT_EQ(again.Format(), c.formatted);
}

// USB accepts any suffix but keeps only the letters of its name and formats as ":0". Ethernet uses
// port 23 when none is given and reads an empty port as 0; it accepts a leading space but not a
// trailing one, and an address of at most 48 characters. PCI refuses card numbers outside 0 to
// 65535 instead of wrapping them, so 65543 = 65536 + 7 fails, and it reads a non-number as card 0.
INSTANTIATE_TEST_SUITE_P(Texts, CommLinkText, ::testing::ValuesIn(kLinkCases));

TEST(CommLink, ReadsTheFieldsOfEachType) {
    CCommLink link;
    ASSERT_TRUE(link.Parse("COM3:9600,8,n,1"));
    EXPECT_EQ(link.m_Serial.m_strPort, "COM3");
    EXPECT_EQ(link.m_Serial.m_dwBaudRate, 9600u);
    EXPECT_EQ(link.m_Serial.m_nDataBits, 8);
    EXPECT_EQ(link.m_Serial.m_nParity, NOPARITY);
    EXPECT_EQ(link.m_Serial.m_nStopBits, ONESTOPBIT);
    ASSERT_TRUE(link.Parse("COM1:LoDef"));
    EXPECT_EQ(link.m_Serial.m_nDataBits, 7);
    EXPECT_EQ(link.m_Serial.m_nParity, EVENPARITY);
    EXPECT_EQ(link.m_Serial.m_nStopBits, TWOSTOPBITS);
    ASSERT_TRUE(link.Parse("ENet:192.0.2.10:502"));
    EXPECT_EQ(link.m_Ethernet.m_strAddress, "192.0.2.10");
    EXPECT_EQ(link.m_Ethernet.m_dwPort, 502u);
    // Out-of-range ports are kept as written; the Ethernet link refuses them when it connects.
    ASSERT_TRUE(link.Parse("Ethernet:192.0.2.10:-1"));
    // The unsigned port holds -1 as 2^32 - 1.
    EXPECT_EQ(link.m_Ethernet.m_dwPort, 4294967295u);
    ASSERT_TRUE(link.Parse("PCI:2"));
    EXPECT_EQ(link.m_nPciCard, 2);
    // The serial fields of the earlier text are still there; only the type's fields are read.
    EXPECT_EQ(link.m_Serial.m_dwBaudRate, 9600u);
}

TEST(CommLink, FormatsNothingForANewRecordOrBadFields) {
    CCommLink link;
    EXPECT_EQ(link.Format(), "");
    link.m_Type = LINK_SERIAL;
    // The aggregate order is port, baud, data bits, stop bits, parity. Format writes m_strName,
    // which is still "NONE" on a new record, not m_Serial.m_strPort.
    link.m_Serial = {"COM1", 9600, 8, ONESTOPBIT, NOPARITY};
    EXPECT_EQ(link.Format(), "NONE:9600,8,n,1");
    // Each entry breaks exactly one field: baud 149 is below 150, 6 data bits, stop-bit code 1 and
    // parity code 5. Format then gives an empty text, and FormatSerialParameters fails without
    // touching its output.
    for (auto bad : {CSerialLinkParams{"", 149, 8, 0, 0}, CSerialLinkParams{"", 9600, 6, 0, 0},
                     CSerialLinkParams{"", 9600, 8, 1, 0}, CSerialLinkParams{"", 9600, 8, 0, 5}}) {
        link.m_Serial = bad;
        EXPECT_EQ(link.Format(), "");
        std::string out = "kept";
        EXPECT_FALSE(FormatSerialParameters(bad, out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(CommLink, ParseParametersClearsThePortNameAndKeepsOutOnFailure) {
    // Every field starts at an unusual value, so the failed three-field parse can be seen to
    // change none of them, while the successful one clears the port name.
    CSerialLinkParams out{"COM9", 1, 1, 1, 1};
    EXPECT_FALSE(ParseSerialParameters("9600,8,n", out));
    EXPECT_EQ(out.m_strPort, "COM9");
    EXPECT_EQ(out.m_dwBaudRate, 1u);
    EXPECT_TRUE(ParseSerialParameters("4800,7,E,2", out));
    EXPECT_EQ(out.m_strPort, "");
    EXPECT_EQ(out.m_dwBaudRate, 4800u);
    EXPECT_EQ(out.m_nParity, EVENPARITY);
}

TEST(CommLink, CopiesOnlyTheFieldsOfItsType) {
    CCommLink source;
    ASSERT_TRUE(source.Parse("Ethernet:127.0.0.1:9000"));
    // The PCI card and serial baud differ between source and target, so the checks show that Copy
    // took only the name, type and Ethernet fields.
    source.m_nPciCard = 5;
    source.m_Serial.m_dwBaudRate = 4800;
    CCommLink target;
    target.m_nPciCard = 1;
    target.m_Serial.m_dwBaudRate = 9600;
    target.Copy(source);
    EXPECT_EQ(target.m_strName, "Ethernet");
    EXPECT_EQ(target.m_Type, LINK_ETHERNET);
    EXPECT_EQ(target.m_Ethernet.m_strAddress, "127.0.0.1");
    EXPECT_EQ(target.m_Ethernet.m_dwPort, 9000u);
    EXPECT_EQ(target.m_nPciCard, 1);
    EXPECT_EQ(target.m_Serial.m_dwBaudRate, 9600u);
}

} // namespace
