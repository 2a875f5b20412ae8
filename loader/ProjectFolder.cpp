/*
 * Finds files that a project names, allowing for differences in letter case. FindFileIgnoringCase
 * tries the exact path and then scans the folder for a case-insensitive match. FindProgramFile
 * builds the name with GetProgramFileName, and FindProjectDataFile builds it with
 * GetProjectDataFilePath; both then hand the path to that search.
 */
#include "loader/ProjectFolder.h"

#include "loader/CRuntime.h"
#include "loader/FilePath.h"
#include "loader/ProgramTypes.h"
#include "loader/QVv3ProjectFile.h"

#include <dirent.h>
#include <memory>

bool FindFileIgnoringCase(const std::string& path, std::string& found) {
    found = path;
    if (PathExists(path, PATH_FILE)) return true;
    // Without a separator the name is looked for in the current folder "."; the prefix keeps its
    // trailing separator, so prefix + candidate is a usable path.
    const auto separator = path.rfind(kPathSeparator);
    const std::string prefix = separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    const std::string name = path.substr(prefix.size());
    if (name.empty()) return false;
    const std::string folder = prefix.empty() ? std::string(".") : prefix;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return false;
    std::string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string candidate = entry->d_name;
        // Only a candidate that sorts before the best so far is checked. With both "A.BAS" and
        // "a.bas" present the result is "A.BAS", whatever order readdir gives. A folder of the
        // same name fails the PATH_FILE test.
        if (!crt::EqualNoCase(candidate, name) || (!best.empty() && candidate >= best)) continue;
        if (PathExists(prefix + candidate, PATH_FILE)) best = candidate;
    }
    if (best.empty()) return false;
    found = prefix + best;
    return true;
}

std::string GetProgramFileName(const std::string& name, int type, bool appendExtension) {
    const auto endsWith = [&](const char* ending) {
        const std::string_view end(ending);
        return name.size() >= end.size() &&
               crt::EqualNoCase(std::string_view(name).substr(name.size() - end.size()), end);
    };
    if ((type == 11 && endsWith(".hmi")) || (type == 3 && endsWith(".cam"))) return name;
    const std::string extension = GetProgramFileExtension(type);
    if (appendExtension) return name + "." + extension;
    // Without a point, rfind gives npos and substr keeps the whole name, so "MAIN" gets ".<ext>"
    // appended, while "MAIN.TXT" has ".TXT" replaced.
    const auto point = name.rfind('.');
    return name.substr(0, point) + "." + extension;
}

bool FindProgramFile(const std::string& folder, const std::string& name, int type, bool appendExtension,
                     std::string& path) {
    return FindFileIgnoringCase(folder + kPathSeparator + GetProgramFileName(name, type, appendExtension),
                                path);
}

bool FindProjectDataFile(const std::string& projectPath, std::string& path) {
    return FindFileIgnoringCase(GetProjectDataFilePath(projectPath), path);
}
