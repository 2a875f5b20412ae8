/*
 * Finds classes and type libraries in the ClassesRoot hive, loads in-process server libraries by
 * path with dlopen and hands out their class factories. CoGetClassObject reads the InprocServer32
 * path, checks the library and the registry file it came from with CheckServer, loads it once with
 * LoadServer and calls its DllGetClassObject. Loaded handles are shared process-wide in a map
 * guarded by librariesMutex and are closed only by CoFreeUnusedLibraries. Failure reasons go into
 * a per-thread lastError that LastRuntimeError returns. The registration functions write and
 * delete the keys that these lookups read.
 */
#include "platform/com/ComRuntime.h"

#include "platform/fileio/TrustedPath.h"
#include "platform/registry/Registry.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <map>
#include <mutex>

namespace com {

namespace {

std::mutex librariesMutex;
// A function-local static, so the map exists before any caller uses it regardless of static
// initialisation order.
std::map<std::string, void*>& Libraries() {
    static std::map<std::string, void*> libraries;
    return libraries;
}

std::string ClassKey(const CLSID& clsid) { return "\\CLSID\\" + GuidToString(clsid); }

// Lower-case hex with no padding, e.g. 1.10 gives "1.a".
std::string HexVersion(std::uint16_t major, std::uint16_t minor) {
    static const char* digits = "0123456789abcdef";
    auto hex = [](std::uint16_t v) {
        std::string out;
        do {
            out.insert(out.begin(), digits[v % 16]);
            v /= 16;
        } while (v);
        return out;
    };
    return hex(major) + "." + hex(minor);
}

bool ParseHexVersion(const std::string& text, std::uint16_t& major, std::uint16_t& minor) {
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= text.size()) return false;
    auto parse = [](const std::string& part, std::uint16_t& value) {
        unsigned long v = 0;
        for (char c : part) {
            int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            // Refusing a further digit once v exceeds 0xFFF keeps the result within 16 bits: 0xFFF
            // * 16 + 15 = 0xFFFF.
            if (d < 0 || v > 0xFFF) return false;
            v = v * 16 + static_cast<unsigned long>(d);
        }
        value = static_cast<std::uint16_t>(v);
        return true;
    };
    // A second dot lands in the minor part and fails as a non-digit, so "1.2.3" is rejected.
    return parse(text.substr(0, dot), major) && parse(text.substr(dot + 1), minor);
}

// The registered version key of a type library that meets a request for major.minor.
bool FindTypeLibVersion(const GUID& libid, std::uint16_t major, std::uint16_t minor, std::string& versionKey) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    if (!registry.OpenKeyReadOnly("\\TypeLib\\" + GuidToString(libid))) return false;
    bool found = false;
    std::uint16_t bestMinor = 0;
    for (const std::string& name : registry.GetKeyNames()) {
        std::uint16_t ma = 0, mi = 0;
        // Only the requested major version qualifies, with a minor at least as high as requested.
        if (!ParseHexVersion(name, ma, mi) || ma != major || mi < minor) continue;
        // The highest qualifying minor wins: asking for 1.0 with keys "1.0", "1.2" and "2.0" picks
        // "1.2".
        if (!found || mi > bestMinor) {
            found = true;
            bestMinor = mi;
            versionKey = name;
        }
    }
    return found;
}

// Per thread, so concurrent loads on different threads do not overwrite each other's reason.
thread_local std::string lastError;

HRESULT Failed(HRESULT hr, std::string why) {
    lastError = std::move(why);
    return hr;
}

// Loading a library runs its code with this user's rights: it is loaded only when nobody else can
// have chosen it, neither by writing the registry that names it nor by replacing the library.
HRESULT CheckServer(const std::string& registryFile, const std::string& path) {
    // A bare name would be looked for along the library search path.
    if (path.find('/') == std::string::npos)
        return Failed(E_ACCESSDENIED, "Not loading " + path + ": a library is loaded by its path only.");
    // The file's existence is tested first so a missing library is reported with the system's
    // error text before any ownership check.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return Failed(CO_E_DLLNOTFOUND, "Cannot load " + path + ": " + std::strerror(errno));
    std::string why;
    if (!fileio::OnlyOwnerCanChange(registryFile, why))
        return Failed(E_ACCESSDENIED, "Not loading " + path + ": the registry " + registryFile +
                                          " is not safe from other users (" + why + ").");
    if (!fileio::OnlyOwnerCanChange(path, why))
        return Failed(E_ACCESSDENIED, "Not loading " + path + ": it is not safe from other users (" + why + ").");
    return S_OK;
}

void* LoadServer(const std::string& path, HRESULT& hr) {
    std::lock_guard lock(librariesMutex);
    auto& libraries = Libraries();
    // A path loaded before reuses its handle without another dlopen.
    if (auto it = libraries.find(path); it != libraries.end()) return it->second;
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than at a later call; RTLD_LOCAL keeps its symbols from resolving other libraries'
    // references.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        hr = Failed(CO_E_DLLNOTFOUND, "Cannot load " + path + ": " + (why ? why : "unknown reason"));
        return nullptr;
    }
    libraries[path] = handle;
    return handle;
}

} // namespace

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    // Cleared on entry so LastRuntimeError describes only this call.
    lastError.clear();
    if (!object) return E_POINTER;
    *object = nullptr;
    std::string registryFile, why;
    registryFile = reg::RegistryFileName(&why);
    if (registryFile.empty()) return Failed(REGDB_E_CLASSNOTREG, why);
    reg::TRegistry registry(reg::THive::ClassesRoot);
    std::string path;
    // The class's library path is the default value of its InprocServer32 key; a missing or empty
    // value means the class is not registered.
    if (!registry.OpenKeyReadOnly(ClassKey(clsid) + "\\InprocServer32") || !registry.ReadString("", path) ||
        path.empty())
        return Failed(REGDB_E_CLASSNOTREG, registry.LastError().empty()
                                               ? "Class " + GuidToString(clsid) + " is not registered."
                                               : registry.LastError());
    // A library loaded before was checked then.
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(librariesMutex);
        if (!Libraries().count(path)) hr = CheckServer(registryFile, path);
    }
    // Refusals are also printed so the user sees why a control did not load.
    if (hr == E_ACCESSDENIED) std::fprintf(stderr, "%s\n", lastError.c_str());
    if (FAILED(hr)) return hr;
    void* library = LoadServer(path, hr);
    if (!library) return hr;
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(library, "DllGetClassObject"));
    if (!getClassObject) return Failed(CO_E_ERRORINDLL, path + " has no DllGetClassObject.");
    // The library's own entry point decides which classes and interfaces it serves.
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object) {
    lastError.clear();
    if (!object) return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    // The factory is released when this function returns; any object it created holds its own
    // reference.
    HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, object);
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID& clsid) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    std::string text;
    // A backslash would let the ProgID name a key path, so it is refused.
    if (progId.empty() || progId.find('\\') != std::string::npos ||
        !registry.OpenKeyReadOnly("\\" + progId + "\\CLSID") || !registry.ReadString("", text) ||
        !GuidFromString(text, clsid))
        return REGDB_E_CLASSNOTREG;
    return S_OK;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(librariesMutex);
    auto& libraries = Libraries();
    for (auto it = libraries.begin(); it != libraries.end();) {
        // A library without DllCanUnloadNow, or that does not answer S_OK, stays loaded.
        auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(it->second, "DllCanUnloadNow"));
        if (canUnload && canUnload() == S_OK) {
            dlclose(it->second);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

bool RegisterServerClass(const TClassRegistration& r) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    const std::string key = ClassKey(r.clsid);
    // Each step runs only if every earlier one succeeded, so the first failure stops the writes
    // and leaves what was already written.
    bool ok = registry.OpenKey(key, true) && registry.WriteString("", r.typeName);
    ok = ok && registry.OpenKey(key + "\\InprocServer32", true) && registry.WriteString("", r.serverPath);
    // Written as a value of the InprocServer32 key, which is still the open key here.
    if (ok && !r.threadingModel.empty()) ok = registry.WriteString("ThreadingModel", r.threadingModel);
    if (ok && !r.progId.empty()) {
        ok = registry.OpenKey(key + "\\ProgID", true) && registry.WriteString("", r.progId) &&
             registry.OpenKey("\\" + r.progId, true) && registry.WriteString("", r.typeName) &&
             registry.OpenKey("\\" + r.progId + "\\CLSID", true) && registry.WriteString("", GuidToString(r.clsid));
    }
    if (ok && r.control) {
        // A control gets an empty Control key and a MiscStatus key whose subkey 1 holds the status
        // bits in decimal.
        ok = registry.CreateKey(key + "\\Control") && registry.OpenKey(key + "\\MiscStatus", true) &&
             registry.WriteString("", "0") && registry.OpenKey(key + "\\MiscStatus\\1", true) &&
             registry.WriteString("", std::to_string(r.miscStatus));
    }
    if (ok && r.insertable) ok = registry.CreateKey(key + "\\Insertable");
    if (ok && !r.toolboxBitmap.empty())
        ok = registry.OpenKey(key + "\\ToolboxBitmap32", true) && registry.WriteString("", r.toolboxBitmap);
    if (ok && !(r.typeLib == IID_NULL)) {
        ok = registry.OpenKey(key + "\\TypeLib", true) && registry.WriteString("", GuidToString(r.typeLib));
        if (ok && !r.typeLibVersion.empty())
            ok = registry.OpenKey(key + "\\Version", true) && registry.WriteString("", r.typeLibVersion);
    }
    return ok;
}

bool UnregisterServerClass(const CLSID& clsid, const std::string& progId) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    bool ok = true;
    // Keys that do not exist count as removed, so unregistering twice succeeds.
    if (registry.KeyExists(ClassKey(clsid))) ok = registry.DeleteKey(ClassKey(clsid));
    if (!progId.empty() && progId.find('\\') == std::string::npos && registry.KeyExists("\\" + progId))
        ok = registry.DeleteKey("\\" + progId) && ok;
    return ok;
}

HRESULT RegisterTypeLib(const TTypeLibRegistration& t) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    const std::string lib = GuidToString(t.libid);
    const std::string key = "\\TypeLib\\" + lib + "\\" + HexVersion(t.major, t.minor);
    // The library path goes under major.minor, then the locale id, then linux64, which
    // QueryPathOfRegTypeLib reads back.
    bool ok = registry.OpenKey(key, true) && registry.WriteString("", t.helpString) &&
              registry.OpenKey(key + "\\FLAGS", true) && registry.WriteString("", std::to_string(t.flags)) &&
              registry.OpenKey(key + "\\" + std::to_string(t.lcid) + "\\linux64", true) &&
              registry.WriteString("", t.path);
    if (ok && !t.helpDir.empty()) ok = registry.OpenKey(key + "\\HELPDIR", true) && registry.WriteString("", t.helpDir);
    for (const auto& itf : t.interfaces) {
        if (!ok) break;
        const std::string ikey = "\\Interface\\" + GuidToString(itf.iid);
        // Each interface records its library and version so UnRegisterTypeLib can tell which
        // interfaces belong to which version.
        ok = registry.OpenKey(ikey, true) && registry.WriteString("", itf.name) &&
             registry.OpenKey(ikey + "\\TypeLib", true) && registry.WriteString("", lib) &&
             registry.WriteString("Version", HexVersion(t.major, t.minor));
    }
    return ok ? S_OK : E_FAIL;
}

HRESULT QueryPathOfRegTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID lcid,
                              std::string& path) {
    std::string version;
    // The version found may have a higher minor than requested, as FindTypeLibVersion chooses.
    if (!FindTypeLibVersion(libid, major, minor, version)) return TYPE_E_LIBNOTREGISTERED;
    reg::TRegistry registry(reg::THive::ClassesRoot);
    const std::string key = "\\TypeLib\\" + GuidToString(libid) + "\\" + version + "\\";
    // The exact locale is tried first, then the neutral locale "0".
    for (const std::string& locale : {std::to_string(lcid), std::string("0")}) {
        if (registry.OpenKeyReadOnly(key + locale + "\\linux64") && registry.ReadString("", path)) return S_OK;
    }
    return TYPE_E_LIBNOTREGISTERED;
}

HRESULT UnRegisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor, LCID) {
    std::string version;
    // The locale is not used: the whole matched version key is removed, all locales included.
    if (!FindTypeLibVersion(libid, major, minor, version)) return TYPE_E_LIBNOTREGISTERED;
    reg::TRegistry registry(reg::THive::ClassesRoot);
    const std::string lib = GuidToString(libid);
    bool ok = true;
    // The interfaces that this version of the library registered go with it.
    if (registry.OpenKeyReadOnly("\\Interface")) {
        for (const std::string& iid : registry.GetKeyNames()) {
            reg::TRegistry entry(reg::THive::ClassesRoot);
            std::string owner, ownerVersion;
            if (entry.OpenKeyReadOnly("\\Interface\\" + iid + "\\TypeLib") && entry.ReadString("", owner) &&
                owner == lib && entry.ReadString("Version", ownerVersion) && ownerVersion == version)
                ok = entry.DeleteKey("\\Interface\\" + iid) && ok;
        }
    }
    const std::string libKey = "\\TypeLib\\" + lib;
    ok = registry.DeleteKey(libKey + "\\" + version) && ok;
    // The library's key goes only once no version remains under it.
    if (registry.OpenKeyReadOnly(libKey) && registry.GetKeyNames().empty()) ok = registry.DeleteKey(libKey) && ok;
    return ok ? S_OK : E_FAIL;
}

const std::string& LastRuntimeError() { return lastError; }

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    // Empty when the address lies in no loaded module.
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

HRESULT TClassFactory::QueryInterface(const IID& iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The factory is a static of its library: references only keep the library loaded.
ULONG TClassFactory::AddRef() {
    module_.Lock();
    return ++refs_;
}

ULONG TClassFactory::Release() {
    module_.Unlock();
    // The count only tracks references; reaching zero deletes nothing.
    return --refs_;
}

HRESULT TClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    // create_ builds the object and queries it for the requested interface.
    return create_(iid, object);
}

HRESULT TClassFactory::LockServer(bool lock) {
    if (lock)
        module_.Lock();
    else
        module_.Unlock();
    return S_OK;
}

} // namespace com
