#pragma once
// A program folder of the benchmark's own, with what the drivers look for beside the program: the
// installed controller-code version (so that the Vorn driver finds the controller's code current)
// and the NextMove controller program.

#include "core/ControllerNextmove.h"
#include "core/ControllerVornMotion.h"
#include "core/ProgramIdentity.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class TControllerProgramFolder {
public:
    explicit TControllerProgramFolder(const std::string& version) {
        folder_ = std::filesystem::temp_directory_path() / ("quendal-benchmark-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "vorncode");
        std::ofstream(folder_ / VornVersionFile) << version << "\n";
        std::ofstream(folder_ / MintProgramFile) << "REM controller program\n";
        SetProgramFileName((folder_ / "Vantorelle6").string());
    }
    ~TControllerProgramFolder() {
        SetProgramFileName("");
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    TControllerProgramFolder(const TControllerProgramFolder&) = delete;
    TControllerProgramFolder& operator=(const TControllerProgramFolder&) = delete;

private:
    std::filesystem::path folder_;
};
