// Whether anyone but this user and root can change what a path names.

#include "platform/fileio/TrustedPath.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TrustedPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trustedpathXXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        fs::create_directories(dir / "a" / "b");
        std::ofstream(dir / "a" / "b" / "f");
        ASSERT_EQ(::chmod((dir / "a" / "b" / "f").c_str(), 0644), 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(TrustedPathTest, EveryStepOfTheWayIsChecked) {
    const uid_t other = 65534;
    struct Case {
        const char* what;
        std::function<bool()> make; // false: cannot be made here (changing an owner needs root)
        std::string path;
        std::string why; // empty: only this user and root can change it
    } cases[] = {
        {"own file", [] { return true; }, P("a/b/f"), ""},
        {"through a link and back up", [&] { return ::symlink("b", P("a/l").c_str()) == 0; }, P("a/l/../b/./f"), ""},
        {"missing", [] { return true; }, P("a/none"), P("a/none") + ": No such file or directory"},
        {"file others may write", [&] { return ::chmod(P("a/b/f").c_str(), 0664) == 0; }, P("a/b/f"),
         P("a/b/f") + " can be written by others"},
        {"folder others may write", [&] { return ::chmod(P("a").c_str(), 0777) == 0; }, P("a/b/f"),
         P("a") + " can be written by others"},
        {"sticky folder others may write", [&] { return ::chmod(P("a").c_str(), 01777) == 0; }, P("a/b/f"), ""},
        {"folder of another user", [&] { return ::chown(P("a/b").c_str(), other, other) == 0; }, P("a/b/f"),
         P("a/b") + " belongs to user 65534"},
        {"link of another user",
         [&] { return ::symlink(P("a/b/f").c_str(), P("l").c_str()) == 0 && ::lchown(P("l").c_str(), other, other) == 0; },
         P("l"), P("l") + " belongs to user 65534"},
        {"link to a folder others may write",
         [&] { return ::symlink(P("a").c_str(), P("l").c_str()) == 0 && ::chmod(P("a").c_str(), 0777) == 0; },
         P("l/b/f"), P("a") + " can be written by others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(P("l"));
        fs::remove(P("a/l"));
        ASSERT_EQ(::chmod(P("a").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(P("a/b/f").c_str(), 0644), 0);
        ASSERT_EQ(::chown(P("a/b").c_str(), ::geteuid(), ::getegid()), 0);
        if (!c.make()) {
            std::printf("not made here: %s\n", c.what);
            continue;
        }
        std::string why = "stale";
        EXPECT_EQ(fileio::OnlyOwnerCanChange(c.path, why), c.why.empty());
        EXPECT_EQ(why, c.why);
    }
    // A relative path is taken from the current folder.
    ASSERT_EQ(::chmod(P("a").c_str(), 0755), 0);
    const fs::path current = fs::current_path();
    fs::current_path(dir / "a");
    std::string why;
    EXPECT_TRUE(fileio::OnlyOwnerCanChange("b/f", why)) << why;
    fs::current_path(current);
}

} // namespace
