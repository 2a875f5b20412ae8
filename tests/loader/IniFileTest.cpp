/*
 * Tests how CIniFile reads and rewrites settings files in a temporary folder. Reads look up
 * sections and keys without regard to letter case and take the first match. Writes rewrite the
 * file, keeping the lines ahead of the changed section byte for byte and writing the rest with
 * CRLF line ends. Caching and delayed writing keep values in memory. A file too large to read, or
 * a folder that refuses writes, leaves both the file and the cached values as they were, with
 * CLastError set.
 */
#include "loader/IniFile.h"
#include "loader/LastError.h"
#include "loader/TextFile.h"
#include "tests/support/RunInChild.h"

#include "LoaderTestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lines cover a key before any header, comments, a value holding '=', a duplicate key, numbers
// with and without trailing letters, and an empty value. They also cover a header with blanks, an
// empty header, a second section whose name differs only in case, and a quoted value.
const std::string kReadFixture = "stray=before\n"
                                 "[Programs]\n"
                                 "; comment line\n"
                                 ";x=1\n"
                                 "key = value = more\n"
                                 "dup=first\n"
                                 "dup=second\n"
                                 "num=12ab\n"
                                 "alpha=ab\n"
                                 "empty=\n"
                                 "[ Spaced ]\n"
                                 "k=v\n"
                                 "[Second]\n"
                                 "A=1\n"
                                 "[]\n"
                                 "B=2\n"
                                 "[programs]\n"
                                 "dup=third\n"
                                 "[Quoted]\n"
                                 "q=\"a b\"\n";

TEST(IniFile, ReadsSectionsKeysAndValuesWithBothLineEnds) {
    TTestFolder folder;
    // Each check runs on the LF file and on its CRLF copy, so line ends must not leak into names
    // or values.
    for (const std::string& bytes : {kReadFixture, WithCrLf(kReadFixture)}) {
        CIniFile ini(folder.Write("read.ini", bytes).c_str());
        const struct {
            const char* section;
            const char* key;
            const char* expected;
        } strings[] = {
            {"Programs", "dup", "first"}, // first key of the first section of that name
            {"PROGRAMS", "KEY", "value = more"},
            {"Programs", ";x", "1"}, // a comment line holding '=' is an entry
            {"Programs", "missing", "default"},
            {"Programs", "stray", "default"}, // lines before the first header belong nowhere
            {"spaced", "K", "v"},
            {"Second", "A", "1"},
            {"Second", "B", "default"}, // "[]" ends the section
            {"Quoted", "q", "\"a b\""},
        };
        // Key and value are split at the first '=' and trimmed, so "key = value = more" gives
        // "value = more".
        for (const auto& c : strings)
            EXPECT_EQ(ini.GetString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;

        // GetInt reads the leading digits of "12ab"; "ab" gives 0, while an empty value counts as
        // missing and yields the default.
        EXPECT_EQ(ini.GetInt("Programs", "num", 5), 12);
        EXPECT_EQ(ini.GetInt("Programs", "alpha", 5), 0);
        EXPECT_EQ(ini.GetInt("Programs", "empty", 5), 5);
        EXPECT_EQ(ini.GetInt("Programs", "missing", 5), 5);
        EXPECT_FLOAT_EQ(ini.GetFloat("Programs", "missing", 1.5f), 1.5f);
        // A null section matches nothing and gives the default.
        EXPECT_EQ(ini.GetString(nullptr, "dup", "d"), "d");

        EXPECT_TRUE(ini.KeyExists("programs", "DUP"));
        // "[]" closed Second before B, so B is not found there.
        EXPECT_FALSE(ini.KeyExists("Second", "B"));
        std::vector<std::string> names;
        ini.GetSectionNames(names);
        // Names come in file order, trimmed of the blanks inside the brackets; both "Programs" and
        // "programs" are listed, and the empty header is not.
        EXPECT_EQ(names, (std::vector<std::string>{"Programs", "Spaced", "Second", "programs", "Quoted"}));
        EXPECT_TRUE(ini.SectionExists("Second"));
        EXPECT_FALSE(ini.SectionExists("SECOND")); // exact about case, unlike reads
    }
}

TEST(IniFile, WritesKeepEveryLineOutsideTheSection) {
    TTestFolder folder;
    const std::string path =
        folder.Write("t.ini", "; head comment\n[A]\n; note\nx=1\ny=2\n\n[B]\nz=3\n[C]\nu=0\n");
    CIniFile ini(path.c_str());

    // The entry is written in the caller's case, "X=9". Lines up to the [A] header keep LF, and
    // from the changed entry on every line gets CRLF. The comment and the blank line inside [A] do
    // not come back.
    EXPECT_TRUE(ini.SetString("a", "X", "9"));
    EXPECT_EQ(folder.Read("t.ini"), "; head comment\n[A]\nX=9\r\ny=2\r\n[B]\r\nz=3\r\n[C]\r\nu=0\r\n");

    EXPECT_TRUE(ini.SetString("B", "w", "4"));
    // A key new to a section is added at the section's end, before the next header; an unknown
    // section is appended at the end of the file.
    EXPECT_TRUE(ini.SetString("New", "k", "v"));
    EXPECT_EQ(folder.Read("t.ini"),
              "; head comment\n[A]\nX=9\r\ny=2\r\n[B]\r\nz=3\r\nw=4\r\n[C]\r\nu=0\r\n[New]\r\nk=v\r\n");
    EXPECT_TRUE(ini.SetFloat("C", "f", 1.5f));
    EXPECT_TRUE(ini.SetInt("C", "i", -7));
    // SetFloat writes nine decimal places.
    EXPECT_EQ(ini.GetString("C", "f", ""), "1.500000000");
    EXPECT_EQ(ini.GetInt("C", "i", 0), -7);
    EXPECT_EQ(ini.GetString("C", "u", ""), "0");

    // Nothing but the file itself is left in its folder: the rewrite went through a renamed temporary.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"t.ini"});
}

TEST(IniFile, AnEqualValueLeavesTheFileUntouched) {
    TTestFolder folder;
    const std::string path = folder.Write("t.ini", "[A]\n; kept\nx=Value\n");
    // Setting the time back an hour makes any rewrite show, even on a coarse file clock.
    const auto old = fs::last_write_time(path) - std::chrono::hours(1);
    fs::last_write_time(path, old);
    CIniFile ini(path.c_str());
    EXPECT_TRUE(ini.SetString("A", "x", "Value"));
    // An equal value leaves both the file and its time alone.
    EXPECT_EQ(fs::last_write_time(path), old);
    EXPECT_EQ(folder.Read("t.ini"), "[A]\n; kept\nx=Value\n");
}

TEST(IniFile, AChangeOfLetterCaseAloneIsWritten) {
    TTestFolder folder;
    // Runs with and without caching, so a cached "value" must not hide the change to "VALUE".
    for (const bool caching : {false, true}) {
        const std::string path = folder.Write("t.ini", "[A]\nx=value\n");
        CIniFile ini(path.c_str());
        ini.SetCaching(caching);
        EXPECT_EQ(ini.GetString("A", "x", ""), "value");
        EXPECT_TRUE(ini.SetString("A", "x", "VALUE"));
        // The header before the changed entry keeps its LF.
        EXPECT_EQ(folder.Read("t.ini"), "[A]\nx=VALUE\r\n") << caching;
    }
}

TEST(IniFile, AppendedSectionsStartOnALineOfTheirOwn) {
    TTestFolder folder;
    struct Case {
        const char* before;
        const char* section;
        const char* after;
    } cases[] = {
        {"[A]\nx=1", "B", "[A]\nx=1\r\n[B]\r\nk=v\r\n"}, // no final line end
        {"[A]", "A", "[A]\r\nk=v\r\n"},                  // the header is the last line
        {"", "B", "[B]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        const std::string path = folder.Write("t.ini", c.before);
        CIniFile ini(path.c_str());
        // A missing final line end is added before the new header, so "x=1" and "[B]" never share
        // a line.
        EXPECT_TRUE(ini.SetString(c.section, "k", "v"));
        EXPECT_EQ(folder.Read("t.ini"), c.after) << c.before;
    }
    // A file that does not exist yet is created.
    CIniFile fresh(folder.Path("new.ini").c_str());
    EXPECT_TRUE(fresh.SetString("S", "k", "v"));
    EXPECT_EQ(folder.Read("new.ini"), "[S]\r\nk=v\r\n");
}

TEST(IniFile, RewriteKeepsPermissionsAndLinks) {
    TTestFolder folder;
    const std::string target = folder.Write("target.ini", "[A]\nx=1\n");
    // Owner read and write only, so a rewrite that fell back to default permissions would show.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, folder.Path("link.ini"));
    CIniFile ini(folder.Path("link.ini").c_str());
    // Writing through the link must change the target and leave link.ini a symbolic link rather
    // than a plain file.
    EXPECT_TRUE(ini.SetString("A", "x", "2"));
    EXPECT_TRUE(fs::is_symlink(folder.Path("link.ini")));
    EXPECT_EQ(folder.Read("target.ini"), "[A]\nx=2\r\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(IniFile, DeletesSectionsAndKeys) {
    TTestFolder folder;
    const std::string path = folder.Write("t.ini", "[ A ]\nx=1\n[b] trailing\ny=2\n[C]\nz=3\n");
    CIniFile ini(path.c_str());
    // Reads trim the blanks inside the brackets ("spaced" above), but deletion compares the raw
    // name, so "[ A ]" is not matched.
    EXPECT_FALSE(ini.DeleteSection("A")); // blanks inside the brackets hide it from deletion
    // "[b] trailing" is matched case-insensitively despite the text after the bracket. The whole
    // section with y=2 goes, and unlike SetString this rewrite gives every line CRLF.
    EXPECT_TRUE(ini.DeleteSection("B"));
    EXPECT_EQ(folder.Read("t.ini"), "[ A ]\r\nx=1\r\n[C]\r\nz=3\r\n");
    EXPECT_TRUE(ini.DeleteKey("c", "Z"));
    // The key is already gone, so the second delete reports false.
    EXPECT_FALSE(ini.DeleteKey("C", "z"));
    EXPECT_EQ(folder.Read("t.ini"), "[ A ]\r\nx=1\r\n[C]\r\n");
}

TEST(IniFile, NumberedKeys) {
    TTestFolder folder;
    const std::string path =
        folder.Write("t.ini", "[L]\nk0=a\nk1=b\nk3=d\n[M]\nk0=a\nk1=b\nk2=c\nk3=d\nk4=e\n[N]\nn=1\n");
    CIniFile ini(path.c_str());
    // Counting starts at k0 and stops at the first gap, so k3, after the missing k2, is not
    // counted.
    EXPECT_EQ(ini.CountNumberedKeys("L", "k"), 2);
    std::vector<std::string> values;
    ini.GetNumberedValues("L", "k", values);
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b"}));

    // The list replaces all the numbered keys of M: k2 to k4 are removed and k1 gets the new
    // value, while [L] before it is left as it was.
    ini.SetNumberedValues("M", "k", {"a", "B"});
    EXPECT_EQ(folder.Read("t.ini"), "[L]\nk0=a\nk1=b\nk3=d\n[M]\nk0=a\r\nk1=B\r\n[N]\r\nn=1\r\n");
}

TEST(IniFile, DelayedWriteHoldsChangesUntilFlushed) {
    TTestFolder folder;
    const std::string path = folder.Write("t.ini", "[A]\nx=1\n[B]\ny=2\n");
    {
        CIniFile ini(path.c_str());
        ini.SetDelayedWrite(true);
        // Delayed writing turns caching on.
        EXPECT_TRUE(ini.IsCaching());
        EXPECT_EQ(ini.GetString("A", "x", ""), "1");
        EXPECT_TRUE(ini.SetString("A", "x", "5"));
        EXPECT_TRUE(ini.SetString("A", "w", "6"));
        EXPECT_EQ(ini.GetString("a", "X", ""), "5");
        // Both changes are held in memory, and the file still holds the old text.
        EXPECT_EQ(folder.Read("t.ini"), "[A]\nx=1\n[B]\ny=2\n");
        // Moving to another section writes the pending one back.
        EXPECT_EQ(ini.GetString("B", "y", ""), "2");
        EXPECT_EQ(folder.Read("t.ini"), "[A]\nx=5\r\nw=6\r\n[B]\r\ny=2\r\n");
        EXPECT_TRUE(ini.SetString("B", "y", "3"));
        // Reload drops the pending y=3, so the file's 2 is read again.
        ini.Reload();
        EXPECT_EQ(ini.GetString("B", "y", ""), "2");
        EXPECT_TRUE(ini.SetString("B", "y", "4"));
    }
    // The destructor writes what is still pending.
    EXPECT_EQ(folder.Read("t.ini"), "[A]\nx=5\r\nw=6\r\n[B]\r\ny=4\r\n");
}

TEST(IniFile, MissingFileGivesDefaultsAndTruncateEmpties) {
    TTestFolder folder;
    CIniFile missing(folder.Path("none.ini").c_str());
    EXPECT_EQ(missing.GetString("A", "x", "d"), "d");
    EXPECT_FALSE(missing.KeyExists("A", "x"));
    // Deleting from a missing file must not create it.
    missing.DeleteSection("A");
    EXPECT_FALSE(fs::exists(folder.Path("none.ini")));

    CIniFile ini(folder.Write("t.ini", "[A]\nx=1\n").c_str());
    ini.Truncate();
    EXPECT_EQ(folder.Read("t.ini"), "");
}

TEST(IniFile, AFileTooLargeToReadIsNeverRewrittenAndKeepsWhatWasRead) {
    TTestFolder folder;
    const std::string path = folder.Write("t.ini", "[A]\nx=1\n");
    CIniFile cached(path.c_str());
    // With caching on, the file is read here, before it grows.
    cached.SetCaching(true);
    EXPECT_EQ(cached.GetString("A", "x", ""), "1");
    // The file grows past what a settings file may be.
    const std::string large = "[A]\nx=1\n[Filler]\n" + std::string(MaxLoaderTextFileBytes, ';') + "\n";
    // The filler alone is MaxLoaderTextFileBytes long, so the file exceeds the limit.
    folder.Write("t.ini", large);
    cached.Reload();
    // The cached copy survives a Reload that cannot read the file.
    EXPECT_EQ(cached.GetString("A", "x", ""), "1");
    CIniFile plain(path.c_str());
    // An uncached reader gets no values from the oversized file.
    EXPECT_EQ(plain.GetString("A", "x", "default"), "default");
    for (CIniFile* ini : {&plain, &cached}) {
        CLastError::Clear();
        // Both readers refuse to rewrite a file they could not read in full.
        EXPECT_FALSE(ini->SetString("A", "y", "2"));
        EXPECT_EQ(CLastError::GetCode(), 2); // "Error opening file"
        EXPECT_NE(CLastError::GetDetail().find(path), std::string::npos) << CLastError::GetDetail();
    }
    EXPECT_FALSE(plain.DeleteSection("A"));
    // EXPECT_TRUE on the comparison keeps a failure from printing both large strings.
    EXPECT_TRUE(folder.Read("t.ini") == large);
}

// A write that fails (a read-only folder, here even for root) is reported as "Error wtiting to
// file" with the path, for values, key deletions and section deletions alike, and the file and the
// cache keep what the file holds.
TEST(IniFile, AWriteThatFailsIsReportedAndNotCached) {
    TTestFolder folder;
    const std::string content = "[A]\r\nx=1\r\ny=2\r\n[B]\r\nz=3\r\n";
    const std::string path = folder.Write("t.ini", content);
    // The first callable prepares the child: a non-empty text from OwnMountNamespace is passed
    // back as is, and otherwise the folder is bound read-only. The second runs the checks and
    // returns the first broken expectation, or an empty text when all hold.
    const auto run = testchild::RunInChild(
        [&] {
            const std::string own = testchild::OwnMountNamespace();
            return own.empty() ? testchild::BindReadOnly(folder.Folder()) : own;
        },
        [&]() -> std::string {
            auto refused = [&](const char* what) -> std::string {
                // Each refusal must set code 26 with exactly the file's path as detail.
                if (CLastError::GetCode() != 26 || CLastError::GetDetail() != path)
                    return std::string(what) + ": last error: " + CLastError::GetErrorString();
                return {};
            };
            for (const bool caching : {false, true}) {
                CIniFile ini(path.c_str());
                ini.SetCaching(caching);
                CLastError::Clear();
                if (ini.SetString("A", "x", "2")) return "a write to a read-only folder succeeded";
                if (const std::string why = refused("SetString"); !why.empty()) return why;
                // The failed value is not cached, so the read gives the file's 1 in both modes.
                if (ini.GetString("A", "x", "") != "1") return "the unwritten value was kept";
                // Writing the value the file already holds succeeds without writing, since an
                // equal value leaves the file untouched.
                if (ini.SetString("A", "x", "1") != true) return "the value the file holds was refused";

                CLastError::Clear();
                if (ini.DeleteKey("A", "y")) return "a key was deleted in a read-only folder";
                if (const std::string why = refused("DeleteKey"); !why.empty()) return why;
                if (!ini.KeyExists("A", "y")) return "the key the file still holds was forgotten";
                CLastError::Clear();
                // Only the error it reports is checked; the return value is not.
                ini.DeleteSection("B");
                if (const std::string why = refused("DeleteSection"); !why.empty()) return why;
            }
            // Held back, the change stays pending; written at once, its failure is still told.
            CIniFile delayed(path.c_str());
            delayed.SetDelayedWrite(true);
            if (delayed.WriteValueToFile("A", "x", "2")) return "a delayed write-back to a read-only folder succeeded";
            return {};
        });
    // Without a way to make the folder read-only, the test is skipped with the child's reason.
    if (!run.possible) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.failure, "");
    // The parent sees the file unchanged by any of the child's attempts.
    EXPECT_EQ(folder.Read("t.ini"), content);
}

} // namespace
