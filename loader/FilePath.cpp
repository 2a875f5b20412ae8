/*
 * Splits paths into folder, title and extension, tests with stat whether entries exist, and makes
 * temporary names or files. CFilePath joins its parts back together with the separator and a
 * point, while PathExists and the temporary-file helpers work on plain strings.
 */
#include "loader/FilePath.h"

#include "loader/CRuntime.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

CFilePath::CFilePath(const std::string& path) {
    // For example, "/a/b.c.txt" gives folder "/a", title "b.c" and extension "txt", and
    // "/a/.profile" gives an empty title and the extension "profile".
    const auto separator = path.rfind(kPathSeparator);
    if (separator == std::string::npos) return;
    const auto point = path.rfind('.');
    std::string rest = path;
    // A point before the last separator belongs to a folder, so "/a.b/c" has no extension.
    if (point != std::string::npos && point > separator) {
        m_strExtension = path.substr(point + 1);
        rest = path.substr(0, point);
    }
    m_strTitle = rest.substr(separator + 1);
    m_strFolder = rest.substr(0, separator);
}

std::string CFilePath::GetPath() const { return GetPathWithoutExtension() + "." + m_strExtension; }

// With every part empty this yields "/" alone.
std::string CFilePath::GetPathWithoutExtension() const { return m_strFolder + kPathSeparator + m_strTitle; }

bool CFilePath::SetDirectory(const std::string& folder) {
    // For example, "/a/b//" becomes "/a/b", and "/" becomes empty, so GetPath then starts at the
    // root.
    const auto last = folder.find_last_not_of(kPathSeparator);
    m_strFolder = last == std::string::npos ? std::string() : folder.substr(0, last + 1);
    return true;
}

bool CFilePath::SetExtension(const std::string& extension) {
    if (extension.find(kPathSeparator) != std::string::npos) return false;
    m_strExtension = extension;
    return true;
}

bool CFilePath::SetFileName(const std::string& name) {
    if (name.find(kPathSeparator) != std::string::npos) return false;
    // "a.b.c" gives title "a.b" and extension "c"; without a point, substr takes the whole name as
    // the title.
    const auto point = name.rfind('.');
    m_strTitle = name.substr(0, point);
    m_strExtension = point == std::string::npos ? std::string() : name.substr(point + 1);
    return true;
}

bool CFilePath::Exists() const {
    struct stat info {};
    // stat follows links and succeeds for any kind of entry.
    return ::stat(GetPath().c_str(), &info) == 0;
}

bool PathExists(const std::string& path, int mode, bool* readOnly) {
    bool found = false;
    bool writeProtected = true;
    std::string search = path;
    // For example, "/a/" is tested as "/a", while a three-character path keeps its separator.
    if (path.size() > 3 && path.back() == kPathSeparator) search.pop_back();
    struct stat info {};
    if (path.size() > 3 || (path.size() == 3 && mode != PATH_FOLDER)) {
        if (::stat(search.c_str(), &info) == 0) {
            const bool folder = S_ISDIR(info.st_mode);
            found = (mode == PATH_FILE && !folder) || (mode == PATH_FOLDER && folder);
            // Only the permission bits are read: a write bit for user, group or others counts as
            // writable, whoever the caller is.
            if (found) writeProtected = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        }
    }
    if (readOnly) *readOnly = writeProtected;
    return found;
}

std::string GetTempFolder() {
    std::string folder;
    // The first variable set to non-empty text wins.
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            folder = value;
            break;
        }
    }
    if (folder.empty()) folder = "/tmp";
    if (folder.back() != kPathSeparator) folder += kPathSeparator;
    return folder;
}

std::string MakeTempFileName(const char* prefix) {
    const std::string folder = GetTempFolder();
    for (unsigned i = 0;; ++i) {
        std::string candidate = crt::Format("%s%s%u.tmp", folder.c_str(), prefix ? prefix : "", i);
        // The largest index tried ends the loop, so the function always returns.
        if (!PathExists(candidate, PATH_FILE) || i == 0xFFFFFFFEu) return candidate;
    }
}

bool CreateTempFile(const std::string& folder, const std::string& prefix, std::string& path) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != kPathSeparator) pattern += kPathSeparator;
    pattern += prefix + "XXXXXX";
    // mkstemp rewrites the X characters in place, so it needs a writable, nul-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return false;
    ::close(fd);
    path = buffer.data();
    return true;
}
