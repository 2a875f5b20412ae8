#pragma once
// The registry: a tree of keys under a few hives, each key holding named string and integer
// values, kept in one INI-style text file. The file's path comes from the environment variable
// QUENDAL_REGISTRY, else "registry.ini" in the user's configuration folder
// ($XDG_CONFIG_HOME/quendal, or ~/.config/quendal, where ~ is $HOME or else the home folder of the
// password database; with neither there is no registry). Key paths and value names compare without
// ASCII case; the empty value name is the key's default value. Every change is written out at
// once, atomically, for the user alone (0600), under a lock that other processes respect too. The
// file is read only when it is a regular file of a settings file's size (4 MiB); one that cannot be
// read is never written over. No Qt here: the COM layer uses it.
//
// File form:
//   [HKEY_LOCAL_MACHINE\Software\Baldor\MILServer]
//   ICMTimeoutBBP2=dword:15000
//   @=sz:a default value
// In string values a backslash, CR and LF are written as \\, \r and \n. Names are written as they
// are; a key name with a line break, or a value name with '=' or a line break, starting with '[' or
// being "@", is refused (LastError says why).

#include <string>
#include <vector>

namespace reg {

enum class THive { ClassesRoot, CurrentUser, LocalMachine, Users };
enum class TDataType { None, String, Integer };

const char* HiveName(THive hive);
// The registry file's path; empty when there is none (no home folder), with the reason in `why`.
std::string RegistryFileName(std::string* why = nullptr);

class TRegistry {
public:
    // The root key starts at the current user's hive, as the platform's registry object did.
    TRegistry() = default;
    explicit TRegistry(THive root) : rootKey_(root) {}

    THive RootKey() const { return rootKey_; }
    void SetRootKey(THive root);

    // A key starting with a backslash is taken from the root, any other from the open key.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    const std::string& CurrentPath() const { return currentPath_; }

    bool KeyExists(const std::string& key) const;
    bool CreateKey(const std::string& key);
    // Removes the key with its subkeys and values.
    bool DeleteKey(const std::string& key);
    std::vector<std::string> GetKeyNames() const;

    bool ValueExists(const std::string& name) const;
    TDataType GetDataType(const std::string& name) const;
    std::vector<std::string> GetValueNames() const;
    bool ReadString(const std::string& name, std::string& value) const;
    bool ReadInteger(const std::string& name, int& value) const;
    bool WriteString(const std::string& name, const std::string& value);
    bool WriteInteger(const std::string& name, int value);
    bool DeleteValue(const std::string& name);

    // The reason of the last failure: a change that could not be written, a registry file that
    // could not be read (too large, not a regular file, no rights: reads then find nothing and
    // changes write nothing), no registry file at all (no home folder), a name the file cannot
    // hold, no key open.
    const std::string& LastError() const { return lastError_; }

private:
    std::string Resolve(const std::string& key) const;
    bool WriteValue(const std::string& name, const std::string& stored);

    THive rootKey_ = THive::CurrentUser;
    std::string currentPath_; // relative to the root, without leading backslash
    bool open_ = false;
    bool readOnly_ = false;
    mutable std::string lastError_; // reads that meet an unreadable file say why too
};

} // namespace reg
