/*
 * Checks the key-code table and the version and processor readers, partly on fixed text and partly
 * on the running Linux machine.
 */
#include "platform/system/SystemVersion.h"
#include "platform/system/VirtualKeys.h"

#include <gtest/gtest.h>

namespace {

// A key code depends on the key and on the keypad modifier: digits change code on the keypad,
// while Shift leaves a letter's code as it is.
TEST(VirtualKeys, QtKeysToKeyCodes) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int code;
    };
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, 0x41},        {Qt::Key_Z, Qt::ShiftModifier, 0x5A},
        {Qt::Key_0, Qt::NoModifier, 0x30},        {Qt::Key_9, Qt::NoModifier, 0x39},
        {Qt::Key_0, Qt::KeypadModifier, 0x60},    {Qt::Key_9, Qt::KeypadModifier, 0x69},
        {Qt::Key_Asterisk, Qt::KeypadModifier, 0x6A}, {Qt::Key_Plus, Qt::KeypadModifier, 0x6B},
        {Qt::Key_Minus, Qt::KeypadModifier, 0x6D},    {Qt::Key_Period, Qt::KeypadModifier, 0x6E},
        {Qt::Key_Slash, Qt::KeypadModifier, 0x6F},    {Qt::Key_Enter, Qt::KeypadModifier, 0x0D},
        {Qt::Key_Backspace, Qt::NoModifier, 0x08}, {Qt::Key_Tab, Qt::NoModifier, 0x09},
        {Qt::Key_Return, Qt::NoModifier, 0x0D},    {Qt::Key_Shift, Qt::ShiftModifier, 0x10},
        {Qt::Key_Control, Qt::NoModifier, 0x11},   {Qt::Key_Alt, Qt::NoModifier, 0x12},
        {Qt::Key_CapsLock, Qt::NoModifier, 0x14},  {Qt::Key_Escape, Qt::NoModifier, 0x1B},
        {Qt::Key_Space, Qt::NoModifier, 0x20},     {Qt::Key_Left, Qt::NoModifier, 0x25},
        {Qt::Key_Up, Qt::NoModifier, 0x26},        {Qt::Key_Right, Qt::NoModifier, 0x27},
        {Qt::Key_Down, Qt::NoModifier, 0x28},      {Qt::Key_Delete, Qt::NoModifier, 0x2E},
        {Qt::Key_F1, Qt::NoModifier, 0x70},        {Qt::Key_F12, Qt::NoModifier, 0x7B},
        // Punctuation by its key on a US keyboard, shifted or not.
        {Qt::Key_Minus, Qt::NoModifier, 0xBD},     {Qt::Key_Underscore, Qt::ShiftModifier, 0xBD},
        {Qt::Key_Exclam, Qt::ShiftModifier, 0x31}, {Qt::Key_ParenRight, Qt::ShiftModifier, 0x30},
        // Keys the table does not know add nothing.
        {Qt::Key_unknown, Qt::NoModifier, 0},      {Qt::Key_Adiaeresis, Qt::NoModifier, 0},
        {Qt::Key_VolumeUp, Qt::NoModifier, 0},
    };
    // The key is printed in hex so that a failing case is easy to find.
    for (const Case& c : cases) EXPECT_EQ(VirtualKeyCode(c.key, c.modifiers), c.code) << std::hex << c.key;
}

// Only the leading dotted numbers count: missing fields become 0, text without a number gives
// 0.0.0, and a field too large for 32 bits is held at 0xFFFFFFFF.
TEST(SystemVersion, KernelReleaseNumbers) {
    struct Case {
        const char* release;
        std::uint32_t major, minor, patch;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"4.19", 4, 19, 0},          {"3", 3, 0, 0},
        {"", 0, 0, 0},               {"weird", 0, 0, 0},
        {"6.99999999999.70000", 6, 0xFFFFFFFFu, 70000},
    };
    for (const Case& c : cases) {
        // The starting 9s show that the parser sets every output, even to 0.
        std::uint32_t major = 9, minor = 9, patch = 9;
        ParseKernelRelease(c.release, major, minor, patch);
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(patch, c.patch) << c.release;
    }
}

TEST(SystemVersion, ProcessorFamily) {
    // The family comes from "cpu family" on x86 text and from "CPU architecture" on ARM text; text
    // with neither gives 0.
    EXPECT_EQ(CpuFamilyOf("processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"), 6u);
    EXPECT_EQ(CpuFamilyOf("processor\t: 0\nCPU implementer\t: 0x41\nCPU architecture: 8\n"), 8u);
    EXPECT_EQ(CpuFamilyOf("processor : 0\nmodel name : something\n"), 0u);
    EXPECT_EQ(CpuFamilyOf(""), 0u);
}

TEST(SystemVersion, ThisMachine) {
    // These checks hold for any Linux machine this test runs on.
    const TSystemVersion version = ReadSystemVersion();
    EXPECT_EQ(version.PlatformId, TPlatformId::Other);
    EXPECT_GE(version.MajorVersion, 2u); // a Linux kernel
    EXPECT_FALSE(version.ServicePack.empty());
    EXPECT_FALSE(version.Extended);
    EXPECT_FALSE(version.HasProductInfo);
    const TProcessorInfo processor = ReadProcessorInfo();
    EXPECT_NE(processor.ActiveMask, 0u); // this program runs somewhere
    EXPECT_EQ(processor.OemId, 0u);
#if defined(__x86_64__)
    EXPECT_EQ(processor.ProcessorType, 8664u);
    EXPECT_GT(processor.Level, 0u);
#endif
}

} // namespace
