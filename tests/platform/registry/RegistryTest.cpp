#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("quendal-registry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        file = (folder / "sub" / "registry.ini").string();
        ::setenv("QUENDAL_REGISTRY", file.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder);
    }
    std::string FileText() {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder;
    std::string file;
};

TEST_F(RegistryTest, MintTimeoutValueIsCreatedAndReadBack) {
    reg::TRegistry registry(reg::THive::LocalMachine);
    EXPECT_FALSE(registry.OpenKey("\\Software\\Baldor\\MILServer\\", false));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Baldor\\MILServer\\", true));
    ASSERT_TRUE(registry.WriteInteger("ICMTimeoutBBP2", 15000));
    EXPECT_NE(FileText().find("[HKEY_LOCAL_MACHINE\\Software\\Baldor\\MILServer]\nICMTimeoutBBP2=dword:15000\n"),
              std::string::npos)
        << FileText();

    // A second object, as another process would see it; names ignore case.
    reg::TRegistry other(reg::THive::LocalMachine);
    ASSERT_TRUE(other.OpenKeyReadOnly("software\\baldor\\milserver"));
    int value = 0;
    ASSERT_TRUE(other.ReadInteger("icmtimeoutbbp2", value));
    EXPECT_EQ(value, 15000);
    EXPECT_EQ(other.GetDataType("ICMTimeoutBBP2"), reg::TDataType::Integer);
    EXPECT_FALSE(other.WriteInteger("ICMTimeoutBBP2", 1));
    std::string text;
    EXPECT_FALSE(other.ReadString("ICMTimeoutBBP2", text));

    // Hives are separate trees.
    reg::TRegistry user;
    EXPECT_FALSE(user.KeyExists("\\Software\\Baldor"));
    EXPECT_TRUE(registry.KeyExists("\\Software\\Baldor"));
}

TEST_F(RegistryTest, StringsDefaultValuesSubkeysAndDeletion) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    ASSERT_TRUE(registry.OpenKey("CLSID\\{1234}", true));
    ASSERT_TRUE(registry.WriteString("", "Kestrelway Control"));
    ASSERT_TRUE(registry.OpenKey("InprocServer32", true)); // relative to the open key
    EXPECT_EQ(registry.CurrentPath(), "CLSID\\{1234}\\InprocServer32");
    std::string odd = "C:\\path with = and \\n\r\nnext";
    ASSERT_TRUE(registry.WriteString("", odd));
    ASSERT_TRUE(registry.WriteString("ThreadingModel", "Apartment"));
    std::string value;
    ASSERT_TRUE(registry.ReadString("", value));
    EXPECT_EQ(value, odd);
    auto names = registry.GetValueNames();
    EXPECT_EQ(names, (std::vector<std::string>{"", "ThreadingModel"}));

    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey("\\CLSID", false));
    EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"{1234}"});
    EXPECT_TRUE(registry.DeleteKey("{1234}"));
    EXPECT_FALSE(registry.KeyExists("\\CLSID\\{1234}\\InprocServer32"));
    EXPECT_TRUE(registry.KeyExists("\\CLSID"));
    EXPECT_FALSE(registry.DeleteKey("{1234}"));
}

TEST_F(RegistryTest, ForeignLinesAndBadNumbersAreNotValues) {
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(file) << "stray=1\n[HKEY_CURRENT_USER\\K]\r\nA=dword:12x\r\nB=plain\r\nC=dword:-7\r\n";
    reg::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("K", false));
    int value = 0;
    EXPECT_FALSE(registry.ReadInteger("A", value));
    EXPECT_FALSE(registry.ValueExists("B"));
    ASSERT_TRUE(registry.ReadInteger("C", value));
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(registry.DeleteValue("C"));
    EXPECT_FALSE(registry.ValueExists("C"));
}

TEST_F(RegistryTest, KeyPathsOfTheFileAreReadAsLookUpsSpellThem) {
    std::filesystem::create_directories(folder / "sub");
    // Doubled and trailing backslashes, as a hand-edited file may hold them; a long run of them must
    // not make a key per backslash.
    std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\Software\\\\Baldor\\MILServer\\]\nICMTimeoutBBP2=dword:15000\n"
                        << "[HKEY_LOCAL_MACHINE\\Soft" << std::string(300, '\\') << "ware]\nx=dword:1\n";
    reg::TRegistry registry(reg::THive::LocalMachine);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Baldor\\MILServer"));
    int value = 0;
    ASSERT_TRUE(registry.ReadInteger("ICMTimeoutBBP2", value));
    EXPECT_EQ(value, 15000);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software"));
    EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"Baldor"});
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Soft"));
    EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"ware"});
}

} // namespace
