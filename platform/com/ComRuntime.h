#pragma once
// Creation of objects by class id through the registry, registration of servers and their type
// libraries, and the small pieces every in-process server needs (module lock count, class factory).

#include "platform/com/ComBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace com {

// The exports an in-process server library offers, looked up by name after dlopen.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// Client side. The class's InprocServer32 entry names the shared library; it is loaded once and
// stays loaded until CoFreeUnusedLibraries finds that it can be unloaded. A library is loaded only
// when the registry file that names it and the library itself are safe from other users (they and
// the folders on their way belong to this user or root, and nobody else may write them): otherwise
// E_ACCESSDENIED, with the reason on standard error and in LastRuntimeError.
HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object);
// Why the last CoGetClassObject or CoCreateInstance of this thread failed, for the operator; empty
// after a success or a failure inside the object's own code.
const std::string& LastRuntimeError();
HRESULT CLSIDFromProgID(const std::string& progId, CLSID& clsid);
void CoFreeUnusedLibraries();

// Server side: what a class writes about itself (under HKEY_CLASSES_ROOT).
struct TClassRegistration {
    CLSID clsid;
    std::string typeName;       // default value of the class key
    std::string serverPath;     // the library's absolute path
    std::string progId;         // empty: none written
    std::string threadingModel; // empty: none written
    bool control = false;       // writes the "Control" marker key
    bool insertable = false;
    std::uint32_t miscStatus = 0; // written when control is set
    std::string toolboxBitmap;    // "path, id"; empty: none written
    GUID typeLib{};               // written when not null
    std::string typeLibVersion;   // "major.minor" under the class
};
bool RegisterServerClass(const TClassRegistration& registration);
bool UnregisterServerClass(const CLSID& clsid, const std::string& progId);

// A type library as registered: versions are "major.minor" in hex, as the platform keeps them.
struct TTypeLibRegistration {
    GUID libid;
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    LCID lcid = 0;
    std::string helpString;
    std::string path;
    std::string helpDir;
    std::uint32_t flags = 0; // 2: control
    struct TInterface {
        IID iid;
        std::string name;
    };
    std::vector<TInterface> interfaces; // the dispinterfaces it describes
};
HRESULT RegisterTypeLib(const TTypeLibRegistration& typeLib);
// Version matching: a request for major.minor is met by a registration of the same major version
// whose minor version is at least the one asked for.
HRESULT QueryPathOfRegTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID lcid,
                              std::string& path);
HRESULT UnRegisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID lcid);

// The file name of the shared library (or program) that holds `address`.
std::string ModulePathOf(const void* address);

// Counts live objects and server locks of one library, for DllCanUnloadNow.
class TModuleCount {
public:
    void Lock() { ++count_; }
    void Unlock() { --count_; }
    bool CanUnload() const { return count_.load() == 0; }

private:
    std::atomic<long> count_{0};
};

// A class factory over a creation function; it lives as a static of its library.
class TClassFactory : public IClassFactory {
public:
    using TCreate = std::function<HRESULT(const IID& iid, void** object)>;
    TClassFactory(const CLSID& clsid, TModuleCount& module, TCreate create)
        : clsid_(clsid), module_(module), create_(std::move(create)) {}
    const CLSID& ClassId() const { return clsid_; }

    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(bool lock) override;

private:
    CLSID clsid_;
    TModuleCount& module_;
    TCreate create_;
    std::atomic<ULONG> refs_{0};
};

} // namespace com
