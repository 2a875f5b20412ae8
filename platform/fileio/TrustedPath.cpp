#include "platform/fileio/TrustedPath.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

std::string Parent(const std::string& folder) {
    const std::size_t slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// One step of the way: its owner, and who may write it.
bool StepIsOurs(const std::string& path, const struct stat& info, std::string& why) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        why = path + " belongs to user " + std::to_string(info.st_uid);
        return false;
    }
    if (S_ISLNK(info.st_mode)) return true; // a link's own rights mean nothing; its owner alone may change it
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) return true;
    if ((info.st_mode & S_IWOTH) != 0 ||
        ((info.st_mode & S_IWGRP) != 0 && !PrivateGroupOf(info.st_gid, ::geteuid()))) {
        why = path + " can be written by others";
        return false;
    }
    return true;
}

// An entry of the password or group database through the system's name services, by one of the
// reentrant look-ups (getpwuid_r, getgrgid_r) with a buffer grown until the entry fits; null when
// there is none.
template <typename TEntry, typename TKey, typename TLookUp>
const TEntry* LookUp(TLookUp lookUp, TKey key, TEntry& entry, std::vector<char>& buffer) {
    buffer.resize(16384);
    TEntry* found = nullptr;
    int error = 0;
    while ((error = lookUp(key, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 22))
        buffer.resize(buffer.size() * 2);
    return error == 0 ? found : nullptr;
}

bool UserName(uid_t uid, std::string& name) {
    std::vector<char> buffer;
    passwd entry{};
    const passwd* found = LookUp(::getpwuid_r, uid, entry, buffer);
    if (!found || !found->pw_name) return false;
    name = found->pw_name;
    return true;
}

// The group's name and whether it lists any member; false when it has no entry.
bool GroupEntry(gid_t gid, std::string& name, bool& hasMembers) {
    std::vector<char> buffer;
    group entry{};
    const group* found = LookUp(::getgrgid_r, gid, entry, buffer);
    if (!found || !found->gr_name) return false;
    name = found->gr_name;
    hasMembers = found->gr_mem && found->gr_mem[0];
    return true;
}

// Whether a user other than `uid` has `gid` as primary group. The walk through the password
// database has one position for the whole process, hence the lock; an enumeration that fails
// counts as such a user, so that nothing passes on a database it could not see.
bool OtherUserHasPrimaryGroup(gid_t gid, uid_t uid) {
    static std::mutex walk;
    const std::lock_guard lock(walk);
    std::vector<char> buffer(16384);
    bool other = false;
    ::setpwent();
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 22)) {
            // The entry that did not fit is read again with the larger buffer.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == ENOENT) break; // the end of the database
        if (error != 0 || !found) {
            other = true;
            break;
        }
        if (found->pw_gid == gid && found->pw_uid != uid) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

} // namespace

void PushPathSteps(const std::string& path, std::vector<std::string>& steps) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    steps.insert(steps.end(), parts.rbegin(), parts.rend());
}

bool PrivateGroupOf(gid_t gid, uid_t uid) {
    std::string user, groupName;
    bool hasMembers = true;
    if (!UserName(uid, user) || !GroupEntry(gid, groupName, hasMembers)) return false;
    return groupName == user && !hasMembers && !OtherUserHasPrimaryGroup(gid, uid);
}

bool MayFollowLink(const std::string& link, const struct stat& linkInfo, const std::string& folder,
                   const struct stat& folderInfo, std::string& why) {
    const uid_t self = ::geteuid();
    if (linkInfo.st_uid != self && linkInfo.st_uid != 0) {
        why = "the link " + link + " belongs to user " + std::to_string(linkInfo.st_uid);
        return false;
    }
    const bool shared = (folderInfo.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
    if (shared && linkInfo.st_uid != self && linkInfo.st_uid != folderInfo.st_uid) {
        why = "the link " + link + " belongs to user " + std::to_string(linkInfo.st_uid) + " and lies in " +
              folder + ", a folder everyone may write, of user " + std::to_string(folderInfo.st_uid);
        return false;
    }
    return true;
}

bool OnlyOwnerCanChange(const std::string& path, std::string& why) {
    why.clear();
    if (path.empty()) {
        why = "no file named";
        return false;
    }
    std::string start = path;
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            why = std::string("the current folder: ") + std::strerror(errno);
            return false;
        }
        start = std::string(cwd) + "/" + path;
    }
    // Walked from the root folder, one component at a time, following each link by hand so that
    // the link, and the way to its target, are checked as well.
    std::vector<std::string> todo;
    PushPathSteps(start, todo);
    std::string at = "/";
    struct stat info {};
    if (::lstat("/", &info) != 0 || !StepIsOurs("/", info, why)) {
        if (why.empty()) why = std::string("/: ") + std::strerror(errno);
        return false;
    }
    struct stat folder = info; // the folder `at`
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".") continue;
        if (name == "..") { // every folder above `at` has been checked on the way down
            at = Parent(at);
            if (::lstat(at.c_str(), &folder) != 0) {
                why = at + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        const std::string next = at == "/" ? "/" + name : at + "/" + name;
        if (::lstat(next.c_str(), &info) != 0) {
            why = next + ": " + std::strerror(errno);
            return false;
        }
        if (!StepIsOurs(next, info, why)) return false;
        if (S_ISLNK(info.st_mode)) {
            if (!MayFollowLink(next, info, at, folder, why)) return false;
            if (++links > 40) {
                why = next + ": " + std::strerror(ELOOP);
                return false;
            }
            std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
            const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
                why = next + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
                return false;
            }
            const std::string text(target.data(), static_cast<std::size_t>(n));
            if (!text.empty() && text.front() == '/') {
                at = "/";
                if (::lstat("/", &folder) != 0) {
                    why = std::string("/: ") + std::strerror(errno);
                    return false;
                }
            }
            PushPathSteps(text, todo);
            continue;
        }
        if (!todo.empty() && !S_ISDIR(info.st_mode)) {
            why = next + ": " + std::strerror(ENOTDIR);
            return false;
        }
        at = next;
        folder = info;
    }
    return true;
}

bool MakePrivateFolders(const std::string& folder, std::string& why) {
    why.clear();
    int error = 0;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string step = folder.substr(0, slash);
        if (!step.empty() && step.back() != '/') {
            // The umask only takes rights away; a folder made here is made exactly ours.
            if (::mkdir(step.c_str(), 0700) == 0) ::chmod(step.c_str(), 0700);
            else if (errno != EEXIST && error == 0) error = errno; // the first step that failed says why
        }
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    why = std::strerror(error == 0 ? ENOTDIR : error);
    return false;
}

} // namespace fileio
