// The text the Ethernet dialog reads from ipconfig, ping and its own address search.

#include "app/mainConnector.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// The controller's network prefix that the parser and the address search are given.
const QString Prefix = "127.0.50.";

// Every line, the last included, ends with CRLF, as ipconfig's own output does.
QString Crlf(std::initializer_list<const char*> lines) {
    QString text;
    for (const char* line : lines)
        text += QString::fromUtf8(line) + "\r\n";
    return text;
}

// One adapter block in the Windows layout, behind the usual heading.
QString Ipconfig(std::initializer_list<const char*> block) {
    // The heading lines come before any adapter block and must not be read as one.
    QString text =
        Crlf({"", "Windows IP Configuration", "", "   Host Name . . . . . . . . . . . . : PC", ""});
    return text + Crlf(block);
}

TEST(ConnectorText, SplitIpconfigLine) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    // The key is the text before the first colon with the trailing dots and spaces trimmed; the
    // value is what follows that colon up to any next colon, trimmed, so "Intel(R) PRO: MT" gives
    // "Intel(R) PRO" and an IPv6 address keeps only "fe80".
    const Case cases[] = {
        {"   IPv4 Address. . . . . . . . . . . : 127.0.50.100(Preferred) ", "IPv4 Address",
         "127.0.50.100(Preferred)"},
        {"   Description . . . . . . . . . . . : Intel(R) PRO: MT", "Description", "Intel(R) PRO"},
        {"   Link-local IPv6 Address . . . . . : fe80::1%11", "Link-local IPv6 Address", "fe80"},
        {"   Default Gateway . . . . . . . . . : ", "Default Gateway", ""},
        {"no colon at all.", "no colon at all", ""},
    };
    for (const Case& c : cases) {
        QString key, value;
        SplitIpconfigLine(c.line, key, value);
        EXPECT_EQ(key, c.key) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(ConnectorText, ParseIpconfigAll) {
    struct Case {
        const char* what;
        QString text;
        std::vector<std::vector<QString>> rows; // Name, Description, Active, Configured
    };
    const Case cases[] = {
        {"configured, no media state",
         Ipconfig({"Ethernet adapter Local Area Connection:", "",
                   "   Description . . . . . . . . . . . : Intel(R) PRO/1000 MT",
                   "   IPv4 Address. . . . . . . . . . . : 127.0.50.100(Preferred) ",
                   "   Subnet Mask . . . . . . . . . . . : 255.255.255.0"}),
         {{"Local Area Connection", "Intel(R) PRO/1000 MT", "True", "True"}}},
        {"unplugged",
         Ipconfig({"Ethernet adapter Local Area Connection 2:", "",
                   "   Media State . . . . . . . . . . . : Media disconnected",
                   "   Description . . . . . . . . . . . : Realtek"}),
         {{"Local Area Connection 2", "Realtek", "False", "Unknown"}}},
        {"another subnet",
         Ipconfig({"Ethernet adapter LAN:", "",
                   "   IPv4 Address. . . . . . . . . . . : 127.0.60.100(Preferred) ",
                   "   Subnet Mask . . . . . . . . . . . : 255.255.255.0"}),
         {{"LAN", "", "True", "False"}}},
        {"wider mask",
         Ipconfig({"Ethernet adapter LAN:", "",
                   "   IPv4 Address. . . . . . . . . . . : 127.0.50.100(Preferred) ",
                   "   Subnet Mask . . . . . . . . . . . : 255.255.0.0"}),
         {{"LAN", "", "True", "False"}}},
        {"description with a colon",
         Ipconfig({"Ethernet adapter LAN:", "", "   Description . . . . . . . . . . . : Vendor: Model: X"}),
         {{"LAN", "Vendor", "True", "False"}}},
        {"wireless blocks are passed over, the next Ethernet block is read",
         Ipconfig({"Wireless LAN adapter Wi-Fi:", "", "   Description . . . . . . . . . . . : Radio",
                   "   IPv4 Address. . . . . . . . . . . : 127.0.50.100(Preferred) ",
                   "   Subnet Mask . . . . . . . . . . . : 255.255.255.0", "", "Ethernet adapter Wired:", "",
                   "   Description . . . . . . . . . . . : Cable"}),
         {{"Wired", "Cable", "True", "False"}}},
        {"a block ends at the next unindented line",
         Ipconfig({"Ethernet adapter A:", "", "   Description . . . . . . . . . . . : First",
                   "Tunnel adapter T:", "   Media State . . . . . . . . . . . : Media disconnected"}),
         {{"A", "First", "True", "False"}}},
        {"another language falls back to looser rules",
         Crlf({"", "Configuración IP de Windows", "", "Adaptador de Ethernet Conexión de área local:", "",
               "   Descripción . . . . . . . . . . . : Intel(R) PRO/1000 MT",
               "   Dirección IPv4. . . . . . . . . . : 127.0.50.100(Preferido) ",
               "   Máscara de subred . . . . . . . . : 255.255.255.0", "",
               "Adaptador de Ethernet Conexión de área local 2:", "",
               "   Estado de los medios. . . . . . . : medios desconectados"}),
         {{"Adaptador de Ethernet Conexión de área local:", "Intel(R) PRO/1000 MT", "True", "True"},
          {"Adaptador de Ethernet Conexión de área local 2:", "", "False", "Unknown"}}},
        {"LF only and no adapter", "Windows IP Configuration\n\n   Host Name . . : PC\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = ParseIpconfigAll(c.text, Prefix);
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].Name, c.rows[i][0]);
            EXPECT_EQ(rows[i].Description, c.rows[i][1]);
            EXPECT_EQ(rows[i].Active, c.rows[i][2]);
            EXPECT_EQ(rows[i].Configured, c.rows[i][3]);
        }
    }
}

TEST(ConnectorText, PingFoundDevice) {
    const QString address = "127.0.50.2";
    const QString head = Crlf({"", "Pinging 127.0.50.2 with 32 bytes of data:"});
    struct Case {
        const char* what;
        QString text;
        bool found;
    };
    const Case cases[] = {
        {"a reply", head + Crlf({"Reply from 127.0.50.2: bytes=32 time<1ms TTL=64"}), true},
        {"a reply after time-outs",
         head + Crlf({"Request timed out.", "Reply from 127.0.50.2: bytes=32 time=3ms TTL=64"}), true},
        {"another address only", head + Crlf({"Reply from 127.0.50.9: bytes=32 time<1ms TTL=64"}), false},
        {"the address as a prefix of another",
         head + Crlf({"Reply from 127.0.50.20: bytes=32 time<1ms TTL=64"}), false},
        {"unreachable", head + Crlf({"Reply from 127.0.50.2: Destination host unreachable."}), false},
        {"time-outs", head + Crlf({"Request timed out.", "Request timed out."}), false},
        {"no output", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PingFoundDevice(c.text, address), c.found) << c.what;
}

TEST(ConnectorText, NextFreeHost) {
    const QString used =
        Crlf({"   IPv4 Address. . . : 127.0.50.100(Preferred) ", "   IPv4 Address. . . : 127.0.50.101"});
    QString full;
    for (int host = 100; host <= 254; ++host)
        full += "127.0.50." + QString::number(host) + "\r\n";
    struct Case {
        const char* what;
        QString text;
        int from, skip;
        std::optional<int> free;
    };
    // The search takes the first host from `from` to 254 that is neither in the text nor equal to
    // skip: with 100 and 101 used, from 100 gives 102, and skipping 102 gives 103.
    const Case cases[] = {
        {"past the used ones", used, 100, 20, 102},
        {"the controller's host is passed over", used, 100, 102, 103},
        {"from a later start", used, 150, 20, 150},
        {"the last one", "", 254, 20, 254},
        {"nothing above 254", "", 255, 20, std::nullopt},
        {"all used", full, 100, 20, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextFreeHost(c.text, "127.0.50.", c.from, c.skip), c.free) << c.what;
    // The controller's host is below 100, so a search starting at 100 never lands on it.
    EXPECT_LT(ControllerHostNumber(), 100); // the search starts above the controller's own address
}

TEST(ConnectorText, UsableNamesAndCellColours) {
    // Empty names, double quotes, tabs, NUL and line breaks are refused; colons and brackets are
    // allowed.
    const std::pair<QString, bool> names[] = {
        {"Local Area Connection 2", true},
        {"Ethernet (Kernel: eth0)", true},
        {"", false},
        {"Bad \"Name\"", false},
        {"Tab\there", false},
        {QString("Nul") + QChar(0), false},
        {"Line\nbreak", false},
    };
    for (const auto& [name, usable] : names)
        EXPECT_EQ(IsUsableConnectionName(name), usable) << name.toStdString();
    // Only "True" gets lime; "False" and "Unknown" both stay white.
    EXPECT_EQ(ConnectionCellColour("True"), QColor(0, 255, 0));
    EXPECT_EQ(ConnectionCellColour("False"), QColor(Qt::white));
    EXPECT_EQ(ConnectionCellColour("Unknown"), QColor(Qt::white));
}

} // namespace
