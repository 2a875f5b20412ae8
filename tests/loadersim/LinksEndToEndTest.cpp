/*
 * These tests drive the controller's command layer end to end over each kind of link against a
 * simulated controller: TCP to the simulator's command port, a pseudo-terminal for serial, PCI and
 * USB device paths, and a fake device driver. SimFixture starts the simulator with manual time,
 * stores a BASIC program and a Text program, and clears the last error. PtyFixture adds a
 * pseudo-terminal served by the same simulator, plus a temporary device tree that the links find
 * through environment variables; guards restore those variables when each test ends.
 * ExerciseController is the shared check run over each link.
 */
#include "loader/CController.h"
#include "loader/CEtherComms.h"
#include "loader/CSerialComms.h"
#include "loader/CUsbComms.h"
#include "loader/CVornPCIComms.h"
#include "loader/CommsDevice.h"
#include "loader/LastError.h"
#include "tools/sim/SimCommandPort.h"
#include "tools/sim/SimCommandPty.h"
#include "tools/sim/SimController.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Starts a fresh simulator for each test. TcpLink reads back the port the started simulator
// reports, so cmdPort 0 never has to name a fixed port.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TSimConfig config;
        config.cmdPort = 0;
        config.manualTime = true;
        config.mainPresent = false;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        TSimProgram program;
        program.name = "MAIN";
        program.text = "PRINT 1\rEND\r";
        sim->StoreProgram(program);
        // The same program object is reused, so NOTES keeps MAIN's text and differs only in name
        // and type.
        program.name = "NOTES";
        program.type = "Text";
        sim->StoreProgram(program);
        // Cleared here so that checks of the error code see only what the test itself caused.
        CLastError::Clear();
    }
    // The command port's shared state; readers of its recorded input take its mutex.
    TSimCommandState& State() { return sim->CommandPort()->State(); }
    CCommLink TcpLink()
    {
        CCommLink link;
        // EXPECT rather than ASSERT, because googletest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_TRUE(link.Parse("ETHERNET:127.0.0.1:" + std::to_string(sim->CmdPort())));
        return link;
    }

    std::unique_ptr<TSimController> sim;
};

// Type and version, the directory, select and compile, as the project operations use them.
void ExerciseController(CController& controller, TSimController& sim)
{
    // The simulator reports type 464 and version 2.03. In the directory, BASIC reads as type 0 and
    // Text as type 3. The compile is confirmed in the simulator's own store, not only by the
    // return value.
    EXPECT_EQ(controller.GetControllerType(), 464);
    EXPECT_DOUBLE_EQ(controller.GetSystemVersion(), 2.03);
    ASSERT_TRUE(controller.ReadDirectory()) << CLastError::GetErrorString();
    CProgramData* main = controller.FindProgram("MAIN", false);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->m_nType, 0);
    ASSERT_NE(controller.FindProgram("NOTES", false), nullptr);
    EXPECT_EQ(controller.FindProgram("NOTES", false)->m_nType, 3);
    EXPECT_TRUE(controller.CompileProgram("MAIN", true)) << CLastError::GetErrorString();
    TSimProgram stored;
    ASSERT_TRUE(sim.FindProgram("MAIN", stored));
    EXPECT_TRUE(stored.compiled);
}

TEST_F(SimFixture, TcpLinkByLinkText)
{
    CController controller;
    const CCommLink link = TcpLink();
    ASSERT_TRUE(controller.Open(nullptr, &link)) << CLastError::GetErrorString();
    ExerciseController(controller, *sim);

    // Reopening sends the reset text and the controller answers in plain mode again.
    controller.CloseComms();
    // Open with no link reopens the one given before.
    ASSERT_TRUE(controller.Open(nullptr, nullptr));
    controller.ExitChannelMode();
    EXPECT_EQ(controller.GetControllerType(), 464);
    bool sawReset = false;
    {
        std::lock_guard lock(State().mutex);
        for (auto& [id, bytes] : State().input)
            sawReset = sawReset || bytes.find(std::string("\x03\x15\x14\r\x1B" "0\rQVE(0)\r", 14)) != std::string::npos;
    }
    EXPECT_TRUE(sawReset);
    // The last entry holds the type query, so that query went over the newly opened connection.
    std::lock_guard lock(State().mutex);
    EXPECT_NE(State().input.rbegin()->second.find("?CONTROL[0]\r"), std::string::npos);
}

// A SELECT of a program that does not exist yet, then one line in channel mode. The line is echoed
// back and stored as SLOW's text with a trailing \r, and SLOW remains selected afterwards.
TEST_F(SimFixture, ChannelModeRoundTripOverTcp)
{
    CController controller;
    const CCommLink link = TcpLink();
    ASSERT_TRUE(controller.Open(nullptr, &link));
    std::string reply;
    ASSERT_TRUE(controller.SendCommand("SELECT \"SLOW\"", &reply));
    controller.EnterChannelMode();
    ASSERT_TRUE(controller.SendCommand("&0R,PRINT 2", &reply));
    EXPECT_EQ(reply, "PRINT 2");
    controller.ExitChannelMode();
    EXPECT_EQ(controller.GetSelectedProgram(), "SLOW");
    TSimProgram stored;
    ASSERT_TRUE(sim->FindProgram("SLOW", stored));
    EXPECT_EQ(stored.text, "PRINT 2\r");
}

TEST_F(SimFixture, ALongDirectoryAndLockingOverTcp)
{
    // The 200 extra lines plus MAIN and NOTES give the 202 programs counted below.
    State().extraDirLines = 200;
    CController controller;
    const CCommLink link = TcpLink();
    ASSERT_TRUE(controller.Open(nullptr, &link));
    ASSERT_TRUE(controller.ReadDirectory());
    int count = 0;
    for (CProgramData* p = controller.GetFirstProgram(false); p != nullptr; p = controller.GetNextProgram(p))
        ++count;
    EXPECT_EQ(count, 202);

    // Commands still work while locked. Unlocking with the wrong code fails with code 50;
    // unlocking with the right code succeeds.
    EXPECT_TRUE(controller.Lock(77));
    EXPECT_EQ(controller.GetControllerType(), 464);
    EXPECT_FALSE(controller.Unlock(78));
    EXPECT_EQ(CLastError::GetCode(), 50);
    EXPECT_TRUE(controller.Unlock(77));

    // A slow controller is waited for.
    State().answerDelayMs = 300;
    CLastError::Clear();
    const auto start = Clock::now();
    EXPECT_EQ(controller.GetSelectedProgram(), "");
    EXPECT_GE(MsSince(start), 300);
    EXPECT_EQ(CLastError::GetCode(), 0);
}

TEST_F(SimFixture, NoPromptAndADroppedLinkFailWithTheCommand)
{
    CController controller;
    // With a 5 s timeout and no prompt after ?VERSION, the version reads 0.0 after at least 5000
    // ms, with code 40 and the command as the detail.
    controller.SetTimeout(5);
    const CCommLink link = TcpLink();
    ASSERT_TRUE(controller.Open(nullptr, &link));
    State().noPrompt.insert("?VERSION");
    const auto start = Clock::now();
    EXPECT_EQ(controller.GetSystemVersion(), 0.0);
    EXPECT_GE(MsSince(start), 5000);
    EXPECT_EQ(CLastError::GetCode(), 40);
    EXPECT_EQ(CLastError::GetDetail(), "?VERSION");

    // The controller goes away while nothing reads the link: writes into the closed connection
    // do not end the program (no SIGPIPE); the first that fails replaces the connection and the
    // link stays open.
    CComms* comms = controller.GetComms();
    // With receiving suspended, only writes can notice the drop. The loop retries for up to 30 s
    // because early writes may still be accepted into the socket buffer before the close is seen.
    ASSERT_TRUE(comms->SuspendReceive());
    sim->CommandPort()->DropConnections();
    bool failed = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(30); !failed && Clock::now() < deadline;)
        failed = !comms->Write(5, "HALT\r");
    EXPECT_TRUE(failed);
    comms->ResumeReceive();
    EXPECT_TRUE(comms->IsOpen());
    EXPECT_EQ(controller.GetControllerType(), 464);

    // It goes away while the receive thread reads: the link sees the end, and the next command
    // opens a new connection before it is sent.
    sim->CommandPort()->DropConnections();
    // Polls every 1 ms, for up to 30 s, until the receive thread reports the end. The type query
    // that follows must reconnect, which clears the lost flag.
    for (const auto deadline = Clock::now() + std::chrono::seconds(30);
         !comms->IsConnectionLost() && Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(comms->IsConnectionLost());
    EXPECT_EQ(controller.GetControllerType(), 464);
    EXPECT_FALSE(comms->IsConnectionLost());
}

TEST_F(SimFixture, EthernetLinkConnectsOnlyWhereSomeoneListens)
{
    // Writing zero bytes separates "not open" (false) from "open" (true). Closing twice returns
    // true both times.
    CEtherComms comms;
    const CCommLink link = TcpLink();
    comms.SetCommLink(&link);
    EXPECT_FALSE(comms.Open(nullptr)); // no receiver, no connection
    EXPECT_TRUE(comms.Write(0, "") == false); // not open
    CController receiver;
    ASSERT_TRUE(comms.Open(&receiver));
    EXPECT_TRUE(comms.Write(0, ""));
    EXPECT_TRUE(comms.Close());
    EXPECT_TRUE(comms.Close());

    // A port where nobody listens is refused at once, not after the connect time-out.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    CCommLink refused;
    ASSERT_TRUE(refused.Parse("ENet:127.0.0.1:" + std::to_string(ntohs(address.sin_port))));
    comms.SetCommLink(&refused);
    const auto start = Clock::now();
    EXPECT_FALSE(comms.Open(&receiver));
    EXPECT_LT(MsSince(start), 2000);
    // Failed attempts leave no descriptors behind.
    auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    for (int i = 0; i < 20; ++i)
        comms.Open(&receiver);
    EXPECT_LE(openFiles(), before + 1);

    // Names: "localhost" resolves locally; a failing resolver makes the open fail.
    CCommLink named;
    ASSERT_TRUE(named.Parse("Ethernet:localhost:" + std::to_string(sim->CmdPort())));
    comms.SetCommLink(&named);
    EXPECT_TRUE(comms.Open(&receiver));
    // The replacement lookup always fails, and it is reset with nullptr right after the check.
    CEtherComms::SetResolver([](const std::string&, in_addr&) { return false; });
    EXPECT_FALSE(comms.Open(&receiver));
    CEtherComms::SetResolver(nullptr);

    CCommLink portZero;
    // 70000 lies outside the 16-bit TCP port range. Parse accepts it, but Open must not connect.
    ASSERT_TRUE(portZero.Parse("Ethernet:127.0.0.1:70000"));
    comms.SetCommLink(&portZero);
    EXPECT_FALSE(comms.Open(&receiver)); // not silently port 4464

    // Default parameters applied with true as the second argument still leave flow control off.
    const CCommLinkParameters block;
    comms.SetParameters(&block, true);
    EXPECT_FALSE(comms.GetFlowControl());
}

// A pseudo-terminal served by the simulator's command engine.
class PtyFixture : public SimFixture {
protected:
    // The temporary root is named after the process id and the test name, so concurrent runs and
    // separate tests never share a device tree.
    void SetUp() override
    {
        SimFixture::SetUp();
        pty = std::make_unique<TSimCommandPty>(*sim, ptyState);
        std::string error;
        ASSERT_TRUE(pty->Start(error)) << error;
        root = std::filesystem::temp_directory_path() / ("ldlinks-" + std::to_string(::getpid()) + "-" +
                                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root);
    }
    void TearDown() override
    {
        // The pseudo-terminal is stopped before its device tree is removed.
        pty.reset();
        std::filesystem::remove_all(root);
    }
    // Creates root/name/QVE as a link to the pseudo-terminal's slave and points the device root
    // variable at root. Device links look for their device under that root.
    void Device(const std::string& name)
    {
        std::filesystem::create_directories(root / name);
        std::filesystem::create_symlink(pty->SlavePath(), root / name / "QVE");
        deviceRoot.Set(root.string());
    }

    TSimCommandState ptyState;
    std::unique_ptr<TSimCommandPty> pty;
    std::filesystem::path root;
    // Both guards start with the variable unset and put back the earlier value on destruction.
    TEnvironmentGuard serialPorts{"QUENDAL_SERIAL_PORTS", std::nullopt};
    TEnvironmentGuard deviceRoot{"QUENDAL_DEVICE_ROOT", std::nullopt};
};

TEST_F(PtyFixture, SerialLinkOverAPseudoTerminal)
{
    // Maps the name COM3 to the pseudo-terminal's slave, so the serial link opens it.
    serialPorts.Set("COM3=" + pty->SlavePath());
    CController controller;
    CCommLink link;
    ASSERT_TRUE(link.Parse("COM3:9600,8,n,1"));
    ASSERT_TRUE(controller.Open(nullptr, &link)) << CLastError::GetErrorString();
    ExerciseController(controller, *sim);
    controller.CloseComms();
    ASSERT_TRUE(controller.Open(nullptr, nullptr)); // the port is free again
    EXPECT_EQ(controller.GetControllerType(), 464);

    // A different speed on an already open link is refused with code 34.
    CCommLink fast;
    ASSERT_TRUE(fast.Parse("COM3:57600,8,n,1"));
    EXPECT_FALSE(controller.SetCommLink(&fast));
    EXPECT_EQ(CLastError::GetCode(), 34);
}

TEST_F(PtyFixture, SerialPortSettingsAndRawBytes)
{
    serialPorts.Set("COM3=" + pty->SlavePath() + ";COM254=" + pty->SlavePath());
    CCommLink link;
    ASSERT_TRUE(link.Parse("COM3:9600,8,n,1"));
    CSerialComms comms(&link);
    CController receiver;
    ASSERT_TRUE(comms.Open(&receiver));
    // The slave's settings show what Open applied: 9600 baud, 8 data bits, no parity, one stop
    // bit, software flow control on both directions, and raw input with no line editing, echo or
    // CR-to-NL mapping.
    termios state{};
    ASSERT_TRUE(pty->SlaveState(state));
    EXPECT_EQ(cfgetospeed(&state), B9600);
    EXPECT_EQ(state.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(state.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF)); // set by SetCommLink
    EXPECT_EQ(state.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(state.c_iflag & ICRNL, 0u);

    // Another frame without flow control is applied to the open port.
    CCommLinkParameters block = CCommLinkParameters::Of(link);
    block.m_Serial.m_nParity = 2;
    block.m_Serial.m_nStopBits = 2;
    EXPECT_TRUE(comms.SetParameters(&block, false));
    ASSERT_TRUE(pty->SlaveState(state));
    EXPECT_EQ(state.c_iflag & (IXON | IXOFF), 0u);
    // A pseudo-terminal keeps no parity bit of its own; the parity check shows it.
    EXPECT_NE(state.c_iflag & INPCK, 0u);
    EXPECT_NE(state.c_cflag & CSTOPB, 0u);

    char buffer[16];
    // Read returns 0 at once when no bytes are waiting.
    EXPECT_EQ(comms.Read(buffer, sizeof buffer), 0); // nothing waits: no wait either
    EXPECT_TRUE(comms.Close());
    EXPECT_FALSE(comms.Write(1, "X"));

    // Port numbers: COM254 is never opened, whatever it maps to.
    CCommLink far;
    ASSERT_TRUE(far.Parse("COM254:9600,8,n,1"));
    comms.SetCommLink(&far);
    EXPECT_EQ(comms.GetPortNumber(), -1);
    EXPECT_FALSE(comms.Open(&receiver));
    const std::pair<const char*, int> numbers[] = {{"COM0", 0}, {"COM253", 253}, {"COMX", -1}, {"com12", 12}};
    for (auto [name, number] : numbers) {
        CCommLink l;
        l.m_Type = LINK_SERIAL;
        l.m_Serial.m_strPort = name;
        comms.SetCommLink(&l);
        EXPECT_EQ(comms.GetPortNumber(), number) << name;
    }
}

TEST_F(PtyFixture, PciCardAndUsbDeviceOverPseudoTerminals)
{
    // PCI:7 finds the card directory numbered 007; PCI:6 has no directory, so the open fails. A
    // USB link with no number finds the device numbered 003.
    Device("VornPCI-007");
    CController controller;
    CCommLink pci;
    ASSERT_TRUE(pci.Parse("PCI:7"));
    ASSERT_TRUE(controller.Open(nullptr, &pci)) << CLastError::GetErrorString();
    EXPECT_EQ(controller.GetControllerType(), 464);
    ASSERT_TRUE(pci.Parse("PCI:6"));
    EXPECT_FALSE(controller.Open(nullptr, &pci)); // no such card

    Device("Vorn-003");
    CCommLink usb;
    ASSERT_TRUE(usb.Parse("USB:"));
    ASSERT_TRUE(controller.Open(nullptr, &usb)) << CLastError::GetErrorString();
    EXPECT_EQ(controller.GetControllerType(), 464);
}

// A driver that records what the links ask of it.
class TFakeDriver : public IDeviceDriver {
public:
    int Open(const std::string& path) override
    {
        opened.push_back(path);
        return present.count(path) != 0 ? 7 : -1;
    }
    int Read(int, char*, int size) override
    {
        lastReadSize = size;
        return failReads ? -1 : 0;
    }
    int Write(int, const char*, int length) override { return shortWrites ? length - 1 : length; }
    void Control(int, unsigned long code, const void* input, int length) override
    {
        controls.push_back({code, input != nullptr && length == 4 ? *static_cast<const std::uint32_t*>(input) : 0u});
    }
    void Close(int) override { ++closes; }

    std::set<std::string> present;
    std::vector<std::string> opened;
    std::vector<std::pair<unsigned long, std::uint32_t>> controls;
    int lastReadSize = 0;
    int closes = 0;
    bool failReads = false;
    bool shortWrites = false;
};

TEST(DeviceLinks, UsbFindsItsDeviceLazilyAndPciRefusesShortWrites)
{
    auto driver = std::make_shared<TFakeDriver>();
    SetDeviceDriver(driver);
    // The default driver comes back however the test ends.
    const std::unique_ptr<void, void (*)(void*)> defaultDriver(driver.get(), [](void*) { SetDeviceDriver(nullptr); });
    const TEnvironmentGuard deviceRoot("QUENDAL_DEVICE_ROOT", "/devroot");
    {
        CUsbComms usb;
        CController receiver;
        usb.SetCommLink(nullptr);
        // Before Open there is no receive thread, so SuspendReceive reports false.
        ASSERT_TRUE(usb.SuspendReceive() == false);
        ASSERT_TRUE(usb.Open(&receiver)); // no device yet
        usb.SuspendReceive();             // keep the receive thread out of the count
        driver->opened.clear();
        driver->present.insert("/devroot/Vorn-003/QVE");
        char buffer[1024];
        // A read with no device yet probes the numbered paths 000 upward and stops at the first
        // present one. It then sends two control codes and asks for at most 64 bytes, though the
        // buffer holds 1024.
        EXPECT_EQ(usb.Read(buffer, sizeof buffer), 0);
        EXPECT_EQ(driver->opened, (std::vector<std::string>{"/devroot/Vorn-000/QVE", "/devroot/Vorn-001/QVE",
                                                            "/devroot/Vorn-002/QVE", "/devroot/Vorn-003/QVE"}));
        EXPECT_EQ(driver->controls,
                  (std::vector<std::pair<unsigned long, std::uint32_t>>{{0x220014, 1}, {0x22001C, 0}}));
        EXPECT_EQ(driver->lastReadSize, 64);

        auto start = Clock::now();
        EXPECT_TRUE(usb.Write(3, "ABC"));
        EXPECT_LT(MsSince(start), 400); // open already: no wait
        // A failed read returns 0 and drops the device. The next write takes at least 500 ms to
        // probe all four paths again, which adds two more controls, four in total.
        driver->failReads = true;
        EXPECT_EQ(usb.Read(buffer, sizeof buffer), 0); // the device is gone
        driver->failReads = false;
        driver->opened.clear();
        start = Clock::now();
        EXPECT_TRUE(usb.Write(3, "ABC"));
        EXPECT_GE(MsSince(start), 500); // had to find the device first
        EXPECT_EQ(driver->opened.size(), 4u);
        EXPECT_EQ(driver->controls.size(), 4u);
        // A write that comes back short makes Write fail.
        driver->shortWrites = true;
        EXPECT_FALSE(usb.Write(3, "ABC"));
        driver->shortWrites = false;
        usb.ResumeReceive();
    }
    {
        driver->present.insert("/devroot/VornPCI-007/QVE");
        CCommLink link;
        ASSERT_TRUE(link.Parse("PCI:7"));
        CVornPCIComms pci(&link);
        CController receiver;
        ASSERT_TRUE(pci.Open(&receiver));
        EXPECT_TRUE(pci.Write(3, "ABC"));
        // On the PCI link a short write fails too, and the link code reads 16.
        driver->shortWrites = true;
        EXPECT_FALSE(pci.Write(3, "ABC"));
        EXPECT_EQ(pci.GetLinkCode(), 16);
    }
}

} // namespace
