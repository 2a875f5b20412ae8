#pragma once
// The module of the project-loader control: its type library description, its two classes (the
// control and its property page) and their registration, and the exports a host and the
// registration tool look up by name.

#include "platform/typelib/KestrelwayInterface.h"
#include "platform/com/ComDispatch.h"
#include "platform/com/ComRuntime.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrelway {

// One member of a dispinterface as the type library describes it.
struct TTypeLibMember {
    com::DISPID id;
    const char* name;
    bool property; // declared readable and writable
    com::VARTYPE type;  // the property's type or the method's result
    std::vector<com::VARTYPE> args;
    std::string HelpString() const { return std::string(property ? "property " : "method ") + name; }
};

struct TTypeLibInterface {
    com::IID iid;
    const char* name;
    const char* helpString;
    std::vector<TTypeLibMember> members;
};

// The library `KestrelwayLib` as the module carries it (version 1.5).
struct TTypeLibrary {
    com::GUID libid;
    std::uint16_t major, minor;
    com::LCID lcid;
    const char* name;
    const char* helpString;
    const char* helpFile;
    std::uint32_t flags; // 2: control
    TTypeLibInterface dispatch;
    TTypeLibInterface events;
    struct {
        com::CLSID clsid;
        const char* name;
        const char* helpString;
        bool creatable, control;
    } coclass;
};
const TTypeLibrary& KestrelwayTypeLibrary();

// What registration writes through; tests put failing stand-ins in.
struct TRegistrar {
    std::function<com::HRESULT(const com::TTypeLibRegistration&)> registerTypeLib = com::RegisterTypeLib;
    std::function<com::HRESULT(const com::GUID&, std::uint16_t, std::uint16_t, com::LCID)> unregisterTypeLib =
        com::UnRegisterTypeLib;
    std::function<bool(const com::TClassRegistration&)> registerClass = com::RegisterServerClass;
    std::function<bool(const com::CLSID&, const std::string&)> unregisterClass = com::UnregisterServerClass;
};

// The entries the two classes write for a module at `modulePath`.
com::TClassRegistration ControlRegistration(const std::string& modulePath);
com::TClassRegistration PropPageRegistration(const std::string& modulePath);
// S_OK, SELFREG_E_TYPELIB (then no class is tried) or SELFREG_E_CLASS.
com::HRESULT RegisterModule(const std::string& modulePath, const TRegistrar& registrar = {});
com::HRESULT UnregisterModule(const TRegistrar& registrar = {});

// The module's live objects and server locks.
com::TModuleCount& ModuleCount();

} // namespace kestrelway

extern "C" {
com::HRESULT DllRegisterServer();
com::HRESULT DllUnregisterServer();
com::HRESULT DllGetClassObject(const com::CLSID& clsid, const com::IID& iid, void** object);
com::HRESULT DllCanUnloadNow();
}
