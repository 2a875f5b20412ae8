/*
 * Checks the controller address helpers: the fixed loopback address, the loopback test on dotted
 * text, parsing an endpoint setting into an address and two ports, and how the environment
 * variable and an in-process override remap ports. The defaults seen here are 3240 for pc and 23
 * for cmd. MapControllerPort replaces only those two numbers and passes any other port through
 * unchanged.
 */
#include "platform/wire/ControllerAddress.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ControllerAddress, ConstantIsOnTheLoopbackNetworkAndMatchesItsSubnet) {
    EXPECT_TRUE(IsLoopbackAddress(ControllerAddress));
    // rfind with start position 0 can only match at the beginning, so this asserts the address
    // starts with the subnet prefix.
    EXPECT_EQ(std::string(ControllerAddress).rfind(ControllerSubnetPrefix, 0), 0u);
    EXPECT_STREQ(ControllerSubnetMask, "255.255.255.0");
}

TEST(ControllerAddress, LoopbackCheck) {
    struct TCase {
        const char* text;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},   {"127.255.255.255", true}, {"128.0.0.1", false}, {"10.0.0.1", false},
                 {"127.0.0", false},    {"127.0.0.1.1", false},    {"127.0.0.256", false}, {"127.0.0.-1", false},
                 {"localhost", false},  {"", false},               {"127..0.1", false},  {"0127.0.0.1", false},
                 // A leading zero reads as octal to some parsers, and the socket address refuses it.
                 {"127.05.0.20", false}, {"127.0.0.00", false},    {"127.0.0.0", true},  {"127.0.10.1", true}};
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.text), c.loopback) << c.text;
}

TEST(ControllerAddress, EndpointSetting) {
    struct TCase {
        const char* text;
        bool ok;
        const char* address;
        int pc;
        int cmd;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1", 3240, 23},
        {"127.0.0.1,pc=5000", true, "127.0.0.1", 5000, 23},
        {"127.0.50.20,cmd=2323,pc=3241", true, "127.0.50.20", 3241, 2323},
        {"192.168.0.1,pc=5000", false, "", 0, 0},
        {"127.0.0.1,pc=0", false, "", 0, 0},
        {"127.0.0.1,pc=70000", false, "", 0, 0},
        {"127.0.0.1,pc=12x", false, "", 0, 0},
        {"127.0.0.1,port=12", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        TControllerEndpoint endpoint;
        std::string error;
        ASSERT_EQ(ParseControllerEndpoint(c.text, endpoint, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(endpoint.Address, c.address);
        EXPECT_EQ(endpoint.PcPort, c.pc);
        EXPECT_EQ(endpoint.CmdPort, c.cmd);
    }
}

TEST(ControllerAddress, EnvironmentAndOverrideMapThePorts) {
    TEnvironmentGuard variable(ControllerEndpointVariable, "127.0.0.9,cmd=2300");
    EXPECT_EQ(ControllerEndpoint().Address, "127.0.0.9");
    // With cmd=2300 set, port 23 maps to 2300 while 3240 keeps its default, and only the default
    // address is redirected to the configured one.
    EXPECT_EQ(MapControllerPort(23), 2300);
    EXPECT_EQ(MapControllerPort(3240), 3240);
    EXPECT_EQ(ResolveControllerAddress(ControllerAddress), "127.0.0.9");
    EXPECT_EQ(ResolveControllerAddress("127.0.0.5"), "127.0.0.5");

    // A setting that does not parse leaves the defaults.
    variable.Set("10.1.1.1,pc=99");
    // The variable is looked at again on this call, so the rejected setting takes effect at once
    // and falls back to the defaults.
    EXPECT_EQ(ControllerEndpoint().Address, ControllerAddress);
    EXPECT_EQ(MapControllerPort(3240), 3240);

    {
        // The override's 4000 and 4001 replace 3240 and 23; port 80 is neither, so it passes
        // through.
        TControllerEndpointGuard endpoint({"127.0.0.1", 4000, 4001});
        EXPECT_EQ(MapControllerPort(3240), 4000);
        EXPECT_EQ(MapControllerPort(23), 4001);
        EXPECT_EQ(MapControllerPort(80), 80);
    }
    variable.Set(std::nullopt);
    EXPECT_EQ(MapControllerPort(23), 23);
}
