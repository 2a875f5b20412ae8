/*
 * Keeps one folder per process for input files, under /dev/shm when that is a directory and
 * otherwise the temp directory, named by process id. It is created on the first InputFolder call
 * and removed by the static's destructor at normal exit. TInputFile rewrites one fixed-name file
 * there for each input.
 */
#include "fuzz/FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fuzz {

namespace {

struct TFolder {
    std::string path;
    TFolder() {
        std::error_code error;
        const std::filesystem::path shm = "/dev/shm";
        const std::filesystem::path base =
            std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
        path = (base / ("quendal-fuzz-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(path, error);
    }
    ~TFolder() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

} // namespace

const std::string& InputFolder() {
    // A function-local static, so the folder is made on first use and goes at exit.
    static TFolder folder;
    return folder.path;
}

TInputFile::TInputFile(const std::string& name) : folder_(InputFolder()), path_(folder_ + "/" + name) {}

TInputFile::~TInputFile() {
    std::error_code error;
    std::filesystem::remove(path_, error);
}

const std::string& TInputFile::Write(const uint8_t* data, size_t size) {
    // Truncating keeps no tail of a longer earlier input.
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path_;
}

void UseQuietUi() {
    static ui::TRecordingUi quiet;
    quiet.Clear();
    ui::SetUi(&quiet);
}

std::pair<std::string_view, std::string_view> SplitAt(std::string_view bytes, std::string_view separator) {
    const size_t at = bytes.find(separator);
    // "a|b|c" split at "|" gives "a" and "b|c".
    if (at == std::string_view::npos) return {bytes, {}};
    return {bytes.substr(0, at), bytes.substr(at + separator.size())};
}

} // namespace fuzz
