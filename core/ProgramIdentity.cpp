/*
 * Finds and keeps the absolute file name this program was started by, behind one mutex so any
 * thread may ask for it. SetProgramFileName stores a name made absolute, and ProgramFileName falls
 * back to the process's own first command-line argument while nothing is stored; ProgramFolder and
 * IsVornProgramName work from such names.
 */
#include "core/ProgramIdentity.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::mutex nameMutex;
std::string programFileName;

std::string FromPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "";
    while (!folders.empty()) {
        const size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
        // An empty PATH entry means the current folder. The first entry holding an executable that
        // is not a folder wins; when none does, the bare name comes back unchanged.
        if (folder.empty()) folder = ".";
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
    }
    return name;
}

// Absolute and with "." and ".." removed, but links left as they are.
std::string MakeAbsolute(const std::string& argv0) {
    if (argv0.empty()) return "";
    const std::string found = argv0.find('/') == std::string::npos ? FromPath(argv0) : argv0;
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(found), error);
    return error ? found : path.lexically_normal().string();
}

std::string FirstArgumentOfThisProcess() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first;
    // The arguments in this file are separated by NUL bytes, so reading up to the first gives
    // argv[0]; an unreadable file gives "".
    std::getline(in, first, '\0');
    return first;
}

} // namespace

void SetProgramFileName(const std::string& argv0) {
    const std::string name = MakeAbsolute(argv0);
    std::lock_guard lock(nameMutex);
    programFileName = name;
}

std::string ProgramFileName() {
    {
        std::lock_guard lock(nameMutex);
        if (!programFileName.empty()) return programFileName;
    }
    // The lock is released first because SetProgramFileName takes the same non-recursive mutex. A
    // name that stays empty is looked up again on every call.
    SetProgramFileName(FirstArgumentOfThisProcess());
    std::lock_guard lock(nameMutex);
    return programFileName;
}

std::string ProgramFolder() { return fs::path(ProgramFileName()).parent_path().string(); }

bool IsVornProgramName(const std::string& fileName) {
    // stem drops the folder and only the last extension: "a/Vantorelle6.exe" gives "Vantorelle6".
    std::string stem = fs::path(fileName).stem().string();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A'); // ASCII only, whatever the locale
    return stem == "VANTORELLE6";
}
