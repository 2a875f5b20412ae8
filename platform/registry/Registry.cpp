#include "platform/registry/Registry.h"

#include "platform/fileio/BoundedFile.h"
#include "platform/fileio/TrustedPath.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reg {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ASCII case ignored, without copies: a load compares every key with the ones before it.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// "a\\b\" -> "a\b"; blanks are part of names.
std::string CleanPath(const std::string& path) {
    std::string result;
    for (char c : path) {
        if (c == '\\' && (result.empty() || result.back() == '\\')) continue;
        result += c;
    }
    while (!result.empty() && result.back() == '\\') result.pop_back();
    return result;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char n = text[++i];
            out += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ValueKey(const std::string& name) { return name.empty() ? "@" : name; }

// Names are stored as they are, so that every registry file written before stays readable; a name
// the file form cannot hold is refused instead. A key path stands between brackets on a line of its
// own (the last ']' closes it): only a line break breaks it. A value name ends at the first '=' of
// its line, a line that starts with '[' and ends with ']' is a key, and "@" stands for the default.
bool KeyNameFits(const std::string& key, std::string& error) {
    if (key.find_first_of("\r\n") == std::string::npos) return true;
    error = "Cannot use the key \"" + Escape(key) + "\": a key name cannot hold a line break";
    return false;
}

bool ValueNameFits(const std::string& name, std::string& error) {
    if (name.find_first_of("=\r\n") == std::string::npos && name != "@" && (name.empty() || name.front() != '['))
        return true;
    error = "Cannot use the value name \"" + Escape(name) +
            "\": a value name cannot hold '=' or a line break, start with '[' or be \"@\"";
    return false;
}

// The whole file: sections (full key paths with the hive) in file order, each with its values.
struct TKeyData {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values; // name, stored text
};

struct TStore {
    std::vector<TKeyData> keys;

    TKeyData* Find(const std::string& path) {
        for (auto& key : keys)
            if (SameText(key.path, path)) return &key;
        return nullptr;
    }
    TKeyData& Create(const std::string& path) {
        // Parents exist whenever a child does.
        auto slash = path.rfind('\\');
        if (slash != std::string::npos && !Find(path.substr(0, slash))) Create(path.substr(0, slash));
        if (auto* key = Find(path)) return *key;
        keys.push_back({path, {}});
        return keys.back();
    }
};

// The effective user's home folder from the password database; empty, with the reason, when it
// has none that exists.
std::string HomeOfUser(std::string& why) {
    const uid_t uid = ::geteuid();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (std::size_t{1} << 20))
        buffer.resize(buffer.size() * 2);
    const std::string user = "user " + std::to_string(uid);
    if (!found) {
        why = user + " has no entry in the password database" +
              (error ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return {};
    }
    const std::string home = found->pw_dir ? found->pw_dir : "";
    struct stat info {};
    if (home.empty() || home.front() != '/' || ::stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = "the home folder of " + user + " (\"" + home + "\") does not exist";
        return {};
    }
    return home;
}

std::mutex processMutex;

// Holds the file lock of the registry for one load-change-save.
class TFileLock {
public:
    explicit TFileLock(const std::string& fileName) : name_(fileName + ".lock") {
        // Never through a link: a link planted there would have the lock file made elsewhere.
        fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
    }
    ~TFileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Empty when the lock is held, else why not.
    std::string Error() const {
        return error_ ? "Cannot lock " + name_ + ": " + std::strerror(error_) : std::string();
    }

private:
    std::string name_;
    int fd_ = -1;
    int error_ = 0;
};

// The folders on the way to the file, for this user alone; one that cannot be made fails the
// file's own lock or write, with the reason.
void MakeFolders(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    std::string ignored;
    if (slash != std::string::npos && slash > 0) fileio::MakePrivateFolders(fileName.substr(0, slash), ignored);
}

// The registry file as a store; a file that is not there is an empty registry. Anything that is
// not a regular file of a settings file's size is refused before it is read, with the reason in
// `error`; the store is then empty and must never be written back.
bool Load(const std::string& fileName, TStore& store, std::string& error) {
    store = TStore{};
    std::string text, why;
    switch (ReadWholeFile(fileName, text, &why, fileio::MaxSettingsFileBytes)) {
    case TReadResult::Missing:
        return true;
    case TReadResult::Failed:
        error = "Cannot read the registry " + fileName + ": " + why;
        return false;
    case TReadResult::Ok:
        break;
    }
    TKeyData* current = nullptr;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // Cleaned as every look-up is: a doubled or trailing backslash would otherwise make a
            // key no path reaches, and a chain of empty-named keys.
            current = &store.Create(CleanPath(line.substr(1, line.size() - 2)));
            continue;
        }
        auto eq = line.find('=');
        if (!current || eq == std::string::npos || eq == 0) continue; // not ours: dropped
        current->values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

bool Save(const std::string& fileName, const TStore& store, std::string& error) {
    std::string text;
    for (const auto& key : store.keys) {
        text += '[' + key.path + "]\n";
        for (const auto& [name, value] : key.values) text += name + '=' + value + '\n';
        text += '\n';
    }
    MakeFolders(fileName);
    return WriteFileAtomic(fileName, text, error, PrivateFileMode, fileio::TExistingRights::AtMostNew);
}

// Runs `change` on the loaded file and writes it back when it returns true. A file that could
// not be read is left as it is.
template <typename F>
bool Change(std::string& error, F change) {
    std::lock_guard lock(processMutex);
    std::string fileName = RegistryFileName(&error);
    if (fileName.empty()) return false;
    MakeFolders(fileName);
    TFileLock fileLock(fileName);
    error = fileLock.Error();
    if (!error.empty()) return false;
    TStore store;
    if (!Load(fileName, store, error)) return false;
    if (!change(store)) return false;
    return Save(fileName, store, error);
}

// Runs `read` on the loaded file; on an unreadable file on an empty store, with the reason in `error`.
template <typename F>
auto Read(std::string& error, F read) {
    std::lock_guard lock(processMutex);
    std::string fileName = RegistryFileName(&error);
    TStore store;
    if (fileName.empty() || !Load(fileName, store, error)) store = TStore{};
    return read(store);
}

} // namespace

const char* HiveName(THive hive) {
    switch (hive) {
    case THive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case THive::CurrentUser: return "HKEY_CURRENT_USER";
    case THive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case THive::Users: return "HKEY_USERS";
    }
    return "HKEY_CURRENT_USER";
}

std::string RegistryFileName(std::string* why) {
    if (const char* path = std::getenv("QUENDAL_REGISTRY"); path && *path) return path;
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        folder = std::string(home) + "/.config";
    } else {
        // Never a shared folder in place of the home: whoever made it first would own the registry,
        // and so which libraries are loaded.
        std::string reason;
        const std::string userHome = HomeOfUser(reason);
        if (userHome.empty()) {
            if (why) *why = "No registry: HOME is not set and " + reason + "; set HOME or QUENDAL_REGISTRY";
            return {};
        }
        folder = userHome + "/.config";
    }
    return folder + "/quendal/registry.ini";
}

void TRegistry::SetRootKey(THive root) {
    CloseKey();
    rootKey_ = root;
}

std::string TRegistry::Resolve(const std::string& key) const {
    std::string relative = !key.empty() && key.front() == '\\' ? CleanPath(key)
                           : open_ && !currentPath_.empty() ? CleanPath(currentPath_ + "\\" + key)
                                                            : CleanPath(key);
    std::string full = HiveName(rootKey_);
    if (!relative.empty()) full += "\\" + relative;
    return full;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    if (!KeyNameFits(key, lastError_)) return false;
    std::string full = Resolve(key);
    bool exists = Read(lastError_, [&](TStore& store) { return store.Find(full) != nullptr; });
    if (!exists) {
        if (!canCreate) return false;
        if (!Change(lastError_, [&](TStore& store) {
                store.Create(full);
                return true;
            }))
            return false;
    }
    size_t hive = std::strlen(HiveName(rootKey_));
    currentPath_ = full.size() > hive ? full.substr(hive + 1) : std::string();
    open_ = true;
    readOnly_ = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!OpenKey(key, false)) return false;
    readOnly_ = true;
    return true;
}

void TRegistry::CloseKey() {
    open_ = false;
    readOnly_ = false;
    currentPath_.clear();
}

bool TRegistry::KeyExists(const std::string& key) const {
    std::string full = Resolve(key);
    return Read(lastError_, [&](TStore& store) { return store.Find(full) != nullptr; });
}

bool TRegistry::CreateKey(const std::string& key) {
    if (!KeyNameFits(key, lastError_)) return false;
    std::string full = Resolve(key);
    return Change(lastError_, [&](TStore& store) {
        store.Create(full);
        return true;
    });
}

bool TRegistry::DeleteKey(const std::string& key) {
    std::string full = Lower(Resolve(key));
    bool found = false;
    bool ok = Change(lastError_, [&](TStore& store) {
        auto before = store.keys.size();
        std::erase_if(store.keys, [&](const TKeyData& k) {
            std::string path = Lower(k.path);
            return path == full || path.rfind(full + "\\", 0) == 0;
        });
        found = store.keys.size() != before;
        return found;
    });
    return ok && found;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::string full = Lower(Resolve(""));
    return Read(lastError_, [&](TStore& store) {
        std::vector<std::string> names;
        for (const auto& key : store.keys) {
            std::string path = Lower(key.path);
            if (path.rfind(full + "\\", 0) == 0 && path.find('\\', full.size() + 1) == std::string::npos)
                names.push_back(key.path.substr(full.size() + 1));
        }
        return names;
    });
}

namespace {

std::optional<std::string> FindStored(TStore& store, const std::string& path, const std::string& name) {
    auto* key = store.Find(path);
    if (!key) return std::nullopt;
    for (const auto& [n, v] : key->values)
        if (SameText(n, ValueKey(name))) return v;
    return std::nullopt;
}

} // namespace

bool TRegistry::ValueExists(const std::string& name) const { return GetDataType(name) != TDataType::None; }

TDataType TRegistry::GetDataType(const std::string& name) const {
    if (!open_) return TDataType::None;
    std::string full = Resolve("");
    auto stored = Read(lastError_, [&](TStore& store) { return FindStored(store, full, name); });
    if (!stored) return TDataType::None;
    if (stored->rfind("sz:", 0) == 0) return TDataType::String;
    if (stored->rfind("dword:", 0) == 0) return TDataType::Integer;
    return TDataType::None;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::string full = Resolve("");
    return Read(lastError_, [&](TStore& store) {
        std::vector<std::string> names;
        if (auto* key = store.Find(full))
            for (const auto& [n, v] : key->values) names.push_back(n == "@" ? std::string() : n);
        return names;
    });
}

bool TRegistry::ReadString(const std::string& name, std::string& value) const {
    if (!open_) return false;
    std::string full = Resolve("");
    auto stored = Read(lastError_, [&](TStore& store) { return FindStored(store, full, name); });
    if (!stored || stored->rfind("sz:", 0) != 0) return false;
    value = Unescape(stored->substr(3));
    return true;
}

bool TRegistry::ReadInteger(const std::string& name, int& value) const {
    if (!open_) return false;
    std::string full = Resolve("");
    auto stored = Read(lastError_, [&](TStore& store) { return FindStored(store, full, name); });
    if (!stored || stored->rfind("dword:", 0) != 0) return false;
    const char* begin = stored->data() + 6;
    const char* end = stored->data() + stored->size();
    int result = 0;
    auto [ptr, ec] = std::from_chars(begin, end, result);
    if (ec != std::errc() || ptr != end || begin == end) return false;
    value = result;
    return true;
}

bool TRegistry::WriteValue(const std::string& name, const std::string& stored) {
    if (!open_ || readOnly_) {
        lastError_ = open_ ? "key opened read-only" : "no key open";
        return false;
    }
    if (!ValueNameFits(name, lastError_)) return false;
    std::string full = Resolve("");
    return Change(lastError_, [&](TStore& store) {
        auto& key = store.Create(full);
        for (auto& [n, v] : key.values)
            if (SameText(n, ValueKey(name))) {
                v = stored;
                return true;
            }
        key.values.emplace_back(ValueKey(name), stored);
        return true;
    });
}

bool TRegistry::WriteString(const std::string& name, const std::string& value) {
    return WriteValue(name, "sz:" + Escape(value));
}

bool TRegistry::WriteInteger(const std::string& name, int value) {
    return WriteValue(name, "dword:" + std::to_string(value));
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (!open_ || readOnly_) return false;
    std::string full = Resolve("");
    bool found = false;
    bool ok = Change(lastError_, [&](TStore& store) {
        auto* key = store.Find(full);
        if (!key) return false;
        auto before = key->values.size();
        std::erase_if(key->values, [&](const auto& v) { return SameText(v.first, ValueKey(name)); });
        found = key->values.size() != before;
        return found;
    });
    return ok && found;
}

} // namespace reg
