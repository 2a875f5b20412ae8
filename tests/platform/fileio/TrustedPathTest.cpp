// Whether anyone but this user and root can change what a path names.

#include "platform/fileio/TrustedPath.h"

#include "tests/support/RunInChild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class TrustedPathTest : public ::testing::Test {
protected:
    // Every case starts from the tree a/b/f, with f at mode 0644.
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

// Each case checks a path from the top down: the reason names what another user could change,
// whether the file, a folder on the way, a link, or a folder a link leads into. A folder everyone
// may write still passes when it has the sticky bit.
TEST_F(TrustedPathTest, EveryStepOfTheWayIsChecked) {
    // A uid and gid that differ from this user's; the expected messages name it by its number.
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
        {"file everyone may write", [&] { return ::chmod(P("a/b/f").c_str(), 0646) == 0; }, P("a/b/f"),
         P("a/b/f") + " can be written by others"},
        {"file a group of others may write",
         [&] { return ::chown(P("a/b/f").c_str(), ::geteuid(), other) == 0 && ::chmod(P("a/b/f").c_str(), 0664) == 0; },
         P("a/b/f"), P("a/b/f") + " can be written by others"},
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
    // Each case first undoes what the previous one made: it removes both links and restores the
    // modes and owners of a, a/b and f, so a case sees only its own change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(P("l"));
        fs::remove(P("a/l"));
        ASSERT_EQ(::chmod(P("a").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(P("a/b/f").c_str(), 0644), 0);
        ASSERT_EQ(::chown(P("a/b/f").c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chown(P("a/b").c_str(), ::geteuid(), ::getegid()), 0);
        // Cases that give a file, folder or link to another owner can only be made as root;
        // elsewhere they are printed and skipped, not failed.
        if (!c.make()) {
            std::printf("not made here: %s\n", c.what);
            continue;
        }
        // Preset so the test sees that OnlyOwnerCanChange overwrites the reason and leaves it
        // empty when the path passes.
        std::string why = "stale";
        EXPECT_EQ(fileio::OnlyOwnerCanChange(c.path, why), c.why.empty());
        EXPECT_EQ(why, c.why);
    }
    // A relative path is taken from the current folder.
    ASSERT_EQ(::chmod(P("a").c_str(), 0755), 0);
    const fs::path current = fs::current_path();
    // A relative path must resolve against the current folder; from a, the path b/f names the same
    // file. The old folder is restored afterwards so later tests start where they expect.
    fs::current_path(dir / "a");
    std::string why;
    EXPECT_TRUE(fileio::OnlyOwnerCanChange("b/f", why)) << why;
    fs::current_path(current);
}

} // namespace

namespace {

// Builds a stat record in which only the owner and the mode are set, the two fields the cases
// below vary.
struct stat Owned(uid_t owner, mode_t mode) {
    struct stat info {};
    info.st_uid = owner;
    info.st_mode = mode;
    return info;
}

} // namespace

// Which links are followed: never one of another user (root's excepted); in a folder everyone may
// write and that has the sticky bit, only one of this user or of the folder's owner, as the
// kernel's protected links rule says, whether that rule is on or not.
TEST(MayFollowLink, OwnersOfTheLinkAndOfItsFolder) {
    // Three distinct owners; when the test runs as root, self is 0, which the expected text of one
    // case allows for.
    const uid_t self = ::geteuid(), other = 65534, third = 65533;
    // A link's own mode, a folder only its owner may write, one everyone may write with the sticky
    // bit (01000), and one everyone may write without it.
    const mode_t link = S_IFLNK | 0777, plain = S_IFDIR | 0755, shared = S_IFDIR | 01777, open = S_IFDIR | 0777;
    struct Case {
        const char* what;
        uid_t linkOwner;
        mode_t folderMode;
        uid_t folderOwner;
        std::string why; // empty: followed
    } cases[] = {
        {"own link", self, plain, self, ""},
        {"root's link", 0, plain, third, ""},
        {"another user's link", other, plain, self, "the link /f/l belongs to user 65534"},
        {"another user's link in her own shared folder", other, shared, other, "the link /f/l belongs to user 65534"},
        {"own link in another user's shared folder", self, shared, other, ""},
        {"root's link in root's shared folder", 0, shared, 0, ""},
        {"root's link in another user's shared folder", 0, shared, third,
         self == 0 ? "" : "the link /f/l belongs to user 0 and lies in /f, a folder everyone may write, of user 65533"},
        {"root's link in a folder everyone may write, without the sticky bit", 0, open, third, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset so a refusal is seen to write its reason; for a followed link the reason is not
        // checked.
        std::string why = "stale";
        // The link is passed as /f/l in folder /f, which is why those names appear in the expected
        // reasons.
        EXPECT_EQ(fileio::MayFollowLink("/f/l", Owned(c.linkOwner, link), "/f", Owned(c.folderOwner, c.folderMode), why),
                  c.why.empty());
        if (!c.why.empty()) {
            EXPECT_EQ(why, c.why);
        }
    }
}

namespace {

// Returns the user's name from the password database, or an empty string when the uid has no
// entry.
std::string UserNameOf(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : "";
}

} // namespace

// A user's own private group (its name, no member listed, no other user's primary group), as
// systems with the umask 002 give every user, is not "others": a folder or file it may write
// passes. Any other group that may write does not.
TEST_F(TrustedPathTest, TheUsersOwnPrivateGroupIsNotOthers) {
    const uid_t self = ::geteuid();
    const std::string user = UserNameOf(self);
    if (user.empty()) GTEST_SKIP() << "this user has no name in the password database";
    // A group id used as this user's primary group in the test's own databases; the cases vary
    // whether it counts as private.
    const gid_t group = 4242;
    // A passwd line giving this user's name and uid with that group as primary group; alice, with
    // a group of her own, is a second user the group line may list as a member.
    const std::string selfLine = user + ":x:" + std::to_string(self) + ":" + std::to_string(group) + "::/:/bin/sh\n";
    const std::string alice = "alice:x:4243:4243::/:/bin/sh\n";
    const std::string g = ":x:" + std::to_string(group) + ":";
    struct Case {
        const char* what;
        std::string passwd, group;
        bool privateGroup;
    } cases[] = {
        {"the user's private group", selfLine + alice, user + g + "\n", true},
        {"a member besides", selfLine + alice, user + g + "alice\n", false},
        {"another user's primary group", selfLine + alice + "bob:x:4244:" + std::to_string(group) + "::/:/bin/sh\n",
         user + g + "\n", false},
        {"a group of another name", selfLine + alice, "staff" + g + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Setup run in the child: take a mount namespace of its own and, when that works, put the
        // case's passwd and group text in place of the system's databases. A non-empty returned
        // string says why that failed.
        const auto databases = [&] {
            const std::string own = testchild::OwnMountNamespace();
            return own.empty() ? testchild::UseNameDatabases(dir.string(), c.passwd, c.group, group) : own;
        };
        // The check runs in the child, so the substituted databases and the owner changes stay out
        // of this process; a non-empty return is the failure reported back.
        const auto run = testchild::RunInChild(databases, [&]() -> std::string {
            if (fileio::PrivateGroupOf(group, self) != c.privateGroup) return "PrivateGroupOf is wrong";
            // A folder and a file that the group may write, on the way.
            if (::chown(P("a").c_str(), self, group) != 0 || ::chmod(P("a").c_str(), 0775) != 0 ||
                ::chown(P("a/b/f").c_str(), self, group) != 0 || ::chmod(P("a/b/f").c_str(), 0664) != 0)
                return std::string("chown: ") + std::strerror(errno);
            std::string why;
            const bool passes = fileio::OnlyOwnerCanChange(P("a/b/f"), why);
            // The path passes exactly when the group counts as the user's private one.
            if (passes != c.privateGroup) return "OnlyOwnerCanChange: " + why;
            // When it fails, the reason names folder a, the first place on the way that the group
            // may write.
            if (!passes && why != P("a") + " can be written by others") return "why: " + why;
            return {};
        });
        // Without a namespace or databases of its own the test cannot run here, so it is skipped,
        // not failed.
        if (!run.possible) GTEST_SKIP() << "a password and group database of the test's own: " << run.why;
        EXPECT_EQ(run.failure, "");
    }
}
