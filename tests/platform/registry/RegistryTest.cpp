#include "platform/registry/Registry.h"

#include "platform/fileio/BoundedFile.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(RegistryTest, LinksPlantedBesideTheFileAreNeverFollowed) {
    const std::string before = "[HKEY_CURRENT_USER\\K]\nA=dword:1\n\n";
    const std::string victim = (folder / "victim.txt").string();
    struct Case {
        const char* what;
        std::string link;  // planted beside the registry file
        bool written;      // the change still goes in
    } cases[] = {
        // The temporary file once had a fixed name; the link there must not be written through.
        {"at the old temporary name", file + ".tmp", true},
        // The lock file: opening it through a link would make a file wherever the link points.
        {"at the lock file", file + ".lock", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(file) << before;
        std::ofstream(victim) << "precious";
        ASSERT_EQ(::symlink(victim.c_str(), c.link.c_str()), 0);
        const std::string absent = (folder / "absent.txt").string();
        if (!c.written) {
            std::filesystem::remove(c.link);
            ASSERT_EQ(::symlink(absent.c_str(), c.link.c_str()), 0);
        }

        reg::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("K", false));
        EXPECT_EQ(registry.WriteInteger("B", 2), c.written) << registry.LastError();
        EXPECT_EQ(FileText(), c.written ? "[HKEY_CURRENT_USER]\n\n" + before.substr(0, before.size() - 1) + "B=dword:2\n\n"
                                        : before);
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        EXPECT_FALSE(std::filesystem::exists(absent));
        if (!c.written) {
            EXPECT_EQ(registry.LastError().rfind("Cannot lock " + file + ".lock: ", 0), 0u);
        }
    }
}

TEST_F(RegistryTest, OnlyARegularFileOfASettingsFilesSizeIsRead) {
    std::filesystem::create_directories(folder / "sub");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"larger than a settings file",
         [&] {
             std::ofstream(file) << "[HKEY_CURRENT_USER\\K]\nA=dword:1\n"
                                 << std::string(fileio::MaxSettingsFileBytes, '\n');
         },
         "larger than 4 MiB, the largest file of this kind"},
        // A reader that opened it would wait for a writer forever.
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        c.make();
        const auto size = std::filesystem::is_regular_file(file) ? std::filesystem::file_size(file) : 0;
        reg::TRegistry registry;
        EXPECT_FALSE(registry.OpenKeyReadOnly("K"));
        EXPECT_EQ(registry.LastError(), "Cannot read the registry " + file + ": " + c.why);
        // Nothing is written over a file that could not be read.
        EXPECT_FALSE(registry.OpenKey("K", true));
        EXPECT_EQ(registry.LastError(), "Cannot read the registry " + file + ": " + c.why);
        EXPECT_EQ(std::filesystem::is_regular_file(file) ? std::filesystem::file_size(file) : 0, size);
    }
}

TEST_F(RegistryTest, AFullDiskIsReportedAsSuchAndKeepsTheFile) {
    const std::string before = "[HKEY_CURRENT_USER\\K]\nA=dword:1\n\n";
    const auto run = testchild::RunInChild(
        [&] {
            std::filesystem::create_directories(folder);
            std::string error = testchild::OwnMountNamespace();
            if (error.empty()) error = testchild::MountTinyFileSystem(folder.string(), 64 * 1024);
            if (error.empty()) {
                std::filesystem::create_directories(folder / "sub");
                std::ofstream(file) << before;
                // Made before the disk fills, as by every earlier change.
                std::ofstream(file + ".lock");
            }
            // Room for part of the new file only: its first write succeeds, the next one fails.
            return error.empty() ? testchild::FillFileSystem(folder.string(), 8192) : error;
        },
        [&]() -> std::string {
            reg::TRegistry registry;
            if (!registry.OpenKey("K", false)) return "no key: " + registry.LastError();
            if (registry.WriteString("Long", std::string(32 * 1024, 'x'))) return "written";
            if (registry.LastError() != "Cannot write " + file + ": No space left on device")
                return "error: " + registry.LastError();
            if (FileText() != before) return "the old file changed";
            for (const auto& entry : std::filesystem::directory_iterator(folder / "sub"))
                if (entry.path() != file && entry.path() != file + ".lock")
                    return "left behind: " + entry.path().string();
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

} // namespace
