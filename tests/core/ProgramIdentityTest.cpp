/*
 * Checks that the program's file name is kept as it was given rather than resolved through links.
 * A temporary folder holds an executable script and a symlink to it, and the current folder and
 * PATH point into it. Each argv[0] form is then set and read back: relative, with "..", bare, and
 * absolute. ProgramFolder follows the last name set.
 */
#include "core/ProgramIdentity.h"
#include "tests/support/GlobalStateGuards.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(ProgramIdentity, KeepsTheNameItWasStartedBy) {
    std::string pattern = (fs::temp_directory_path() / "quendal-ident-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable buffer and not a
    // literal.
    const fs::path dir = mkdtemp(pattern.data());
    fs::create_directory(dir / "bin");
    std::ofstream(dir / "bin/zemba") << "#!/bin/sh\n";
    // Gives the owner execute rights as well as read and write, so the script can be run like a
    // real program.
    fs::permissions(dir / "bin/zemba", fs::perms::owner_all);
    fs::create_symlink(dir / "bin/zemba", dir / "bin/Vantorelle6");

    { // the folder and PATH come back before the folder goes
        TCurrentFolderGuard folder(dir);
        TEnvironmentGuard path("PATH", (dir / "bin").string());
        struct Case {
            const char* argv0;
            fs::path expected;
        } cases[] = {
            {"bin/Vantorelle6", dir / "bin/Vantorelle6"}, // the link's name, not its target
            {"./bin/../bin/zemba", dir / "bin/zemba"},
            {"Vantorelle6", dir / "bin/Vantorelle6"}, // found in PATH
            {"/opt/q/Vantorelle6", "/opt/q/Vantorelle6"},
        };
        for (const auto& c : cases) {
            SetProgramFileName(c.argv0);
            EXPECT_EQ(ProgramFileName(), c.expected.string()) << c.argv0;
        }
        EXPECT_EQ(ProgramFolder(), "/opt/q");
    }
    fs::remove_all(dir);

    // An empty name falls back to the process's own argv[0], which here is the test binary.
    SetProgramFileName(""); // back to the process's own argv[0]
    EXPECT_EQ(fs::path(ProgramFileName()).filename(), "core_tests");
}
