#pragma once
// A program folder of the test's own with the controller program beside the program file, and a
// registry file of the test's own.

#include "core/ControllerNextmove.h"
#include "core/ProgramIdentity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A program folder with the controller program beside the program file, and a registry file of
// the test's own.
class TNextMoveFolder {
public:
    TNextMoveFolder() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quendal-nextmove-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        std::filesystem::create_directories(folder_);
        SetProgramFileName((folder_ / "Orlimbrace").string());
        std::ofstream(MintFile()) << "' controller program\n";
        ::setenv("QUENDAL_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
    }
    ~TNextMoveFolder() {
        ::unsetenv("QUENDAL_REGISTRY");
        SetProgramFileName("");
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    TNextMoveFolder(const TNextMoveFolder&) = delete;
    TNextMoveFolder& operator=(const TNextMoveFolder&) = delete;

    std::string MintFile() const { return (folder_ / MintProgramFile).string(); }
    std::filesystem::path Path() const { return folder_; }

private:
    static inline int count_ = 0;
    std::filesystem::path folder_;
};
