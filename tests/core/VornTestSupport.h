/*
 * Gives a test its own temporary program folder with the version file beside a program path, and
 * swaps the controller-code update for one scope. Both are guards that restore global state in
 * their destructors, so they cannot be copied.
 */
#pragma once
// A program folder of the test's own with the controller-code version file beside the program,
// and a replaceable controller-code update.

#include "core/ControllerVornMotion.h"
#include "core/ProgramIdentity.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class TTempProgramFolder {
public:
    // The process id plus a per-process counter keeps folders apart across parallel test runs and
    // successive guards. The program path points into the folder, and the version file is written
    // at once.
    explicit TTempProgramFolder(const std::string& version) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quendal-vorn-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        std::filesystem::create_directories(folder_ / "vorncode");
        SetProgramFileName((folder_ / "Vantorelle6").string());
        WriteVersion(version);
    }
    // The program path is cleared first. The error_code overload keeps a failed removal from
    // throwing in the destructor.
    ~TTempProgramFolder() {
        SetProgramFileName("");
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    TTempProgramFolder(const TTempProgramFolder&) = delete;
    TTempProgramFolder& operator=(const TTempProgramFolder&) = delete;

    void WriteVersion(const std::string& text) {
        std::ofstream(folder_ / VornVersionFile, std::ios::binary) << text;
    }
    void RemoveVersion() { std::filesystem::remove(folder_ / VornVersionFile); }
    std::string VersionPath() const { return (folder_ / VornVersionFile).string(); }

private:
    static inline int count_ = 0;
    std::filesystem::path folder_;
};

class TVornCodeUpdateGuard {
public:
    // SetVornCodeUpdate hands back the update it replaces, which the destructor restores, so
    // nested guards unwind in scope order.
    explicit TVornCodeUpdateGuard(TVornCodeUpdate update) : previous_(SetVornCodeUpdate(std::move(update))) {}
    ~TVornCodeUpdateGuard() { SetVornCodeUpdate(std::move(previous_)); }
    TVornCodeUpdateGuard(const TVornCodeUpdateGuard&) = delete;
    TVornCodeUpdateGuard& operator=(const TVornCodeUpdateGuard&) = delete;

private:
    TVornCodeUpdate previous_;
};
