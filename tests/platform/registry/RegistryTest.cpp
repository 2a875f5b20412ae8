/*
 * Tests reg::TRegistry against a settings file named by QUENDAL_REGISTRY, which SetUp points at a
 * fresh per-test folder, so every test starts without a file. Each test opens keys through one or
 * more TRegistry objects, writes and reads values, and often compares the raw file through
 * FileText. A second object opened on the same file shows what a separate reader would see. Tests
 * that need their own mount namespace or another user id run their steps through
 * testchild::RunInChild and are skipped when it reports that this is not possible.
 */
#include "platform/registry/Registry.h"

#include "platform/fileio/BoundedFile.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests from sharing a
        // folder; remove_all clears whatever an earlier, aborted run left there.
        folder = std::filesystem::temp_directory_path() /
                 ("quendal-registry-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        // The "sub" folder does not exist yet, so the first write that succeeds shows the registry
        // making the file's folder as well as the file.
        file = (folder / "sub" / "registry.ini").string();
        ::setenv("QUENDAL_REGISTRY", file.c_str(), 1);
    }
    // The variable is cleared so that later tests in this process never reach a file in a folder
    // that has just been deleted.
    void TearDown() override {
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder);
    }
    // Gives the whole file as one string; when the file does not exist, the stream reads nothing
    // and the result is "".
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
    // With nothing created yet, opening without create fails; the leading backslash makes the path
    // absolute within the hive.
    EXPECT_FALSE(registry.OpenKey("\\Software\\Baldor\\MILServer\\", false));
    ASSERT_TRUE(registry.OpenKey("\\Software\\Baldor\\MILServer\\", true));
    ASSERT_TRUE(registry.WriteInteger("ICMTimeoutBBP2", 15000));
    // The header drops the trailing backslash of the path, and an integer is stored in the form
    // "name=dword:<decimal>".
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
    // A key opened read-only refuses writes even though the value exists.
    EXPECT_FALSE(other.WriteInteger("ICMTimeoutBBP2", 1));
    std::string text;
    // An integer value is not readable as a string: reads check the stored type.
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
    // A path without a leading backslash is taken relative to the open key, giving the path
    // checked below, which is written without a leading backslash.
    ASSERT_TRUE(registry.OpenKey("InprocServer32", true)); // relative to the open key
    EXPECT_EQ(registry.CurrentPath(), "CLSID\\{1234}\\InprocServer32");
    // The '=', the literal backslash-n and the real CR LF would break an "name=value" line if
    // stored as given, so they must round-trip exactly through the file form.
    std::string odd = "C:\\path with = and \\n\r\nnext";
    ASSERT_TRUE(registry.WriteString("", odd));
    ASSERT_TRUE(registry.WriteString("ThreadingModel", "Apartment"));
    std::string value;
    ASSERT_TRUE(registry.ReadString("", value));
    EXPECT_EQ(value, odd);
    auto names = registry.GetValueNames();
    // The default value is listed under the empty name.
    EXPECT_EQ(names, (std::vector<std::string>{"", "ThreadingModel"}));

    registry.CloseKey();
    // After CloseKey the path is taken from the hive root again.
    ASSERT_TRUE(registry.OpenKey("\\CLSID", false));
    EXPECT_EQ(registry.GetKeyNames(), std::vector<std::string>{"{1234}"});
    // DeleteKey removes the whole subtree, InprocServer32 included, and keeps the parent; a second
    // delete of the same key fails.
    EXPECT_TRUE(registry.DeleteKey("{1234}"));
    EXPECT_FALSE(registry.KeyExists("\\CLSID\\{1234}\\InprocServer32"));
    EXPECT_TRUE(registry.KeyExists("\\CLSID"));
    EXPECT_FALSE(registry.DeleteKey("{1234}"));
}

TEST_F(RegistryTest, ForeignLinesAndBadNumbersAreNotValues) {
    std::filesystem::create_directories(folder / "sub");
    // The "stray" line before any section belongs to no key and is ignored; CR LF line ends are
    // accepted as line ends.
    std::ofstream(file) << "stray=1\n[HKEY_CURRENT_USER\\K]\r\nA=dword:12x\r\nB=plain\r\nC=dword:-7\r\n";
    reg::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("K", false));
    int value = 0;
    // "12x" is not a whole number, so the read fails instead of yielding 12.
    EXPECT_FALSE(registry.ReadInteger("A", value));
    // A line without a type prefix is not a value at all, not even a string.
    EXPECT_FALSE(registry.ValueExists("B"));
    // A negative dword is read as a signed int.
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

// For each case a symbolic link is planted beside the file, pointing at a victim file, before a
// write; the victim must keep its text and the link must stay a link.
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
            // The lock link is pointed at a path that does not exist, so following it would create
            // absent.txt, which the check below rules out.
            ASSERT_EQ(::symlink(absent.c_str(), c.link.c_str()), 0);
        }

        reg::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("K", false));
        EXPECT_EQ(registry.WriteInteger("B", 2), c.written) << registry.LastError();
        // When the write goes in, the rewritten file gains an empty hive section first:
        // "[HKEY_CURRENT_USER\K]\nA=dword:1\n\n" becomes
        // "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\K]\nA=dword:1\nB=dword:2\n\n".
        EXPECT_EQ(FileText(), c.written ? "[HKEY_CURRENT_USER]\n\n" + before.substr(0, before.size() - 1) + "B=dword:2\n\n"
                                        : before);
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
        // The file is replaced by a regular file, never by the planted link.
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        EXPECT_FALSE(std::filesystem::exists(absent));
        if (!c.written) {
            // A lock link makes the write fail with an error that starts with the lock file's
            // name.
            EXPECT_EQ(registry.LastError().rfind("Cannot lock " + file + ".lock: ", 0), 0u);
        }
    }
}

// Another user's link in place of the file, in a folder everyone may write: the change is refused
// naming the link and its owner, and the file the link leads to stays as it was.
TEST_F(RegistryTest, AnotherUsersLinkInPlaceOfTheFileIsNotFollowed) {
    // Giving a link to another owner with lchown needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link can only be made as root";
    std::filesystem::create_directories(folder / "sub");
    // 01777 makes the folder writable by everyone, with the sticky bit set.
    ASSERT_EQ(::chmod((folder / "sub").c_str(), 01777), 0);
    const std::string victim = (folder / "victim.ini").string();
    std::ofstream(victim) << "[HKEY_CURRENT_USER\\K]\nA=dword:1\n\n";
    ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    // The link now belongs to user 65534, not to the user running the test.
    ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
    reg::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("K", false));
    EXPECT_FALSE(registry.WriteInteger("B", 2));
    // The refusal names both the file and the owner of the link.
    EXPECT_EQ(registry.LastError(), "Cannot write " + file + ": the link " + file + " belongs to user 65534");
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[HKEY_CURRENT_USER\\K]\nA=dword:1\n\n");
    EXPECT_TRUE(std::filesystem::is_symlink(file));
}

// The registry reads only a regular file no larger than fileio::MaxSettingsFileBytes, and gives
// the reason in LastError.
TEST_F(RegistryTest, OnlyARegularFileOfASettingsFilesSizeIsRead) {
    std::filesystem::create_directories(folder / "sub");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"larger than a settings file",
         [&] {
             // The header and the value push the file past MaxSettingsFileBytes, even though the
             // padding alone is exactly that size.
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
        // The size is recorded to prove that the failed opens below leave the file as it was; a
        // named pipe counts as 0.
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

// In a child with its own mount namespace, the folder becomes a 64 KiB file system filled to
// within 8192 bytes, so a 32 KiB value cannot be written.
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
            // Returns "" when every check passes, otherwise the first check that failed, which the
            // test reads from run.failure.
            reg::TRegistry registry;
            if (!registry.OpenKey("K", false)) return "no key: " + registry.LastError();
            if (registry.WriteString("Long", std::string(32 * 1024, 'x'))) return "written";
            // The error must carry the system's own text for a full disk.
            if (registry.LastError() != "Cannot write " + file + ": No space left on device")
                return "error: " + registry.LastError();
            if (FileText() != before) return "the old file changed";
            // A partly written new file must be removed: only the registry file and its lock may
            // remain.
            for (const auto& entry : std::filesystem::directory_iterator(folder / "sub"))
                if (entry.path() != file && entry.path() != file + ".lock")
                    return "left behind: " + entry.path().string();
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

// For each case, opening the key with create must succeed exactly when keyFits, and writing the
// value "v]" exactly when nameFits; a fresh object then checks what was stored.
TEST_F(RegistryTest, NamesReadBackAsWrittenOrAreRefused) {
    // Names are kept as they are, so every older file reads as before; what the file form cannot hold
    // is refused. A key path is closed by the last ']' of its line: brackets and '=' in it are fine.
    struct Case {
        std::string key, name;
        bool keyFits, nameFits;
    } cases[] = {
        {"a]b", "v]", true, true},
        {"x]", "[x]y", true, false}, // with a value ending in ']' the line would be read as a key
        {"k=1", "p q", true, true},
        {"[k]", "a=b", true, false},
        {"k", "a\nb", true, false},
        {"k", "a\r", true, false},
        {"k", "@", true, false}, // stands for the default value
        {"line\nbreak", "v", false, false},
        {"cr\r", "v", false, false},
    };
    reg::TRegistry first;
    ASSERT_TRUE(first.OpenKey("Before", true));
    ASSERT_TRUE(first.WriteString("Kept", "yes"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " / " + c.name);
        reg::TRegistry registry;
        // A key containing CR or LF is refused, and CreateKey refuses it the same way.
        ASSERT_EQ(registry.OpenKey("\\" + c.key, true), c.keyFits) << registry.LastError();
        if (!c.keyFits) {
            EXPECT_EQ(registry.LastError().rfind("Cannot use the key \"", 0), 0u) << registry.LastError();
            EXPECT_FALSE(registry.CreateKey("\\" + c.key));
            continue;
        }
        // The value "v]" ends in ']', so a line badly written here would be read back as a key
        // header.
        EXPECT_EQ(registry.WriteString(c.name, "v]"), c.nameFits) << registry.LastError();
        if (!c.nameFits) {
            EXPECT_EQ(registry.LastError().rfind("Cannot use the value name \"", 0), 0u) << registry.LastError();
        }
        reg::TRegistry other;
        ASSERT_TRUE(other.OpenKeyReadOnly("\\" + c.key));
        std::string value;
        // A refused name leaves no value behind: the read fails and the key has no value names.
        EXPECT_EQ(other.ReadString(c.name, value), c.nameFits);
        EXPECT_EQ(value, c.nameFits ? "v]" : "");
        EXPECT_EQ(other.GetValueNames(), c.nameFits ? std::vector<std::string>{c.name} : std::vector<std::string>{});
    }
    // Nothing written made another key or value out of a line, nor lost one.
    reg::TRegistry root;
    ASSERT_TRUE(root.OpenKeyReadOnly("\\"));
    // Keys are listed in the order they were created, not sorted, and "k", used by several cases,
    // appears once; sorted, "[k]" would come before "a]b".
    EXPECT_EQ(root.GetKeyNames(), (std::vector<std::string>{"Before", "a]b", "x]", "k=1", "[k]", "k"}));
    ASSERT_TRUE(root.OpenKeyReadOnly("\\Before"));
    std::string kept;
    EXPECT_TRUE(root.ReadString("Kept", kept));
    EXPECT_EQ(kept, "yes");
}

TEST_F(RegistryTest, TheFileIsTheUsersAlone) {
    // It names the libraries that get loaded: written for its owner only, and an older, wider file
    // is narrowed at its next change.
    const mode_t mask = ::umask(0);
    reg::TRegistry registry;
    ASSERT_TRUE(registry.OpenKey("K", true)) << registry.LastError();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "new file";
    // The file is widened by hand, and the next write must bring it back to 0600.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(registry.WriteInteger("A", 1)) << registry.LastError();
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "file written 0644 before";
    ::umask(mask);
}

TEST_F(RegistryTest, WithoutHomeTheFileLiesInTheHomeOfThePasswordDatabase) {
    // With QUENDAL_REGISTRY, XDG_CONFIG_HOME and HOME all unset, RegistryFileName falls back to
    // the home folder from the password database.
    const TEnvironmentGuard named("QUENDAL_REGISTRY", std::nullopt);
    const TEnvironmentGuard config("XDG_CONFIG_HOME", std::nullopt);
    const TEnvironmentGuard home("HOME", std::nullopt);
    // Never a folder under the shared temporary folder, which anyone could have made first.
    const passwd* entry = ::getpwuid(::geteuid());
    if (!entry || !std::filesystem::is_directory(entry->pw_dir)) GTEST_SKIP() << "this user has no home folder";
    EXPECT_EQ(reg::RegistryFileName(), std::string(entry->pw_dir) + "/.config/quendal/registry.ini");

    // A user without one has no registry, and is told so.
    uid_t stranger = 2147480000;
    while (::getpwuid(stranger)) ++stranger;
    const auto run = testchild::RunInChild(
        [&]() -> std::string {
            // The child drops its supplementary groups and takes that uid and gid everywhere,
            // which needs privilege; an error here comes back as the reason the test is skipped.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(stranger, stranger, stranger) != 0 ||
                ::setresuid(stranger, stranger, stranger) != 0)
                return std::string("cannot become a user without an entry: ") + std::strerror(errno);
            return {};
        },
        [&]() -> std::string {
            const std::string expected = "No registry: HOME is not set and user " + std::to_string(stranger) +
                                         " has no entry in the password database; set HOME or QUENDAL_REGISTRY";
            std::string why;
            // With no file name, why carries the reason, and the same text becomes LastError for
            // every later call.
            if (!reg::RegistryFileName(&why).empty()) return "a registry file: " + reg::RegistryFileName();
            if (why != expected) return "why: " + why;
            reg::TRegistry registry;
            if (registry.OpenKey("K", true)) return "a key was made";
            if (registry.LastError() != expected) return "error: " + registry.LastError();
            // A plain lookup fails as well and gives the same error.
            if (registry.KeyExists("K") || registry.LastError() != expected) return "read: " + registry.LastError();
            return {};
        });
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
}

} // namespace
