/*
 * Describes the control's automation surface as one type library built in memory, and registers or
 * unregisters the module. Registration writes the type library first, then the control's class,
 * then the property page's class. It stops at the first failure, returning SELFREG_E_TYPELIB or
 * SELFREG_E_CLASS. Unregistration removes the same items in the same order.
 */
#include "loader/dll/Kestrelway.h"

#include "loader/ModuleStrings.h"

using namespace com;

namespace kestrelway {

namespace {

// Property always passes true and an empty argument list. Method passes false, its result type and
// its argument types in the order given.
TTypeLibMember Property(DISPID id, const char* name, VARTYPE type) { return {id, name, true, type, {}}; }
TTypeLibMember Method(DISPID id, const char* name, VARTYPE result, std::vector<VARTYPE> args = {}) {
    return {id, name, false, result, std::move(args)};
}

} // namespace

// The function-local static is built on the first call; concurrent first calls wait for it. After
// that, every caller gets the same object by reference.
const TTypeLibrary& KestrelwayTypeLibrary() {
    // Each dispatch member carries its own dispid, so the order of this list assigns no ids. The
    // event interface declares no members.
    static const TTypeLibrary library{
        LIBID_KestrelwayLib,
        TypeLibMajor,
        TypeLibMinor,
        TypeLibLcid,
        "KestrelwayLib",
        "Kestrelway ActiveX Control module",
        "Kestrelway.hlp",
        2,
        {DIID__DKestrelway,
         "_DKestrelway",
         "Dispatch interface for Kestrelway Control",
         {
             Property(dispidControllerType, "ControllerType", VT_UI4),
             Property(dispidControllerSystemVersion, "ControllerSystemVersion", VT_R8),
             Property(dispidLocked, "Locked", VT_BOOL),
             Property(dispidCommLink, "CommLink", VT_BSTR),
             Method(dispidLock, "Lock", VT_BOOL, {VT_UI4}),
             Method(dispidUnlock, "Unlock", VT_BOOL, {VT_UI4}),
             Property(dispidProjectFile, "ProjectFile", VT_BSTR),
             Method(dispidLoadProject, "LoadProject", VT_BOOL, {VT_BOOL}),
             Method(dispidCheckProject, "CheckProject", VT_BOOL),
             Method(dispidLoadProgram, "LoadProgram", VT_BOOL, {VT_BSTR, VT_BOOL}),
             Property(dispidRunFromEPROM, "RunFromEPROM", VT_BOOL),
             Method(dispidHaltPrograms, "HaltPrograms", VT_BOOL),
             Method(dispidDeleteTable, "DeleteTable", VT_BOOL),
             Method(dispidDeleteAll, "DeleteAll", VT_BOOL),
             Method(dispidLoadTable, "LoadTable", VT_BOOL, {VT_BSTR}),
             Property(dispidTimeout, "Timeout", VT_UI4),
             Method(dispidAutoRun, "AutoRun", VT_BOOL),
             Method(dispidCompileProgram, "CompileProgram", VT_BOOL, {VT_BSTR}),
             Method(dispidCompileAll, "CompileAll", VT_BOOL),
             Method(dispidGetLastError, "GetLastError", VT_UI4),
             Method(dispidGetLastErrorString, "GetLastErrorString", VT_BSTR),
             Property(dispidDisplayGaugeDuringProgramLoad, "DisplayGaugeDuringProgramLoad", VT_BOOL),
             Property(dispidDecryptionKey, "DecryptionKey", VT_BSTR),
             Method(dispidStoreInEPROM, "StoreInEPROM", VT_BOOL),
             Property(dispidOpen, "Open", VT_BOOL),
             Method(dispidSetGaugePosition, "SetGaugePosition", VT_EMPTY, {VT_I4, VT_I4}),
             Method(dispidClearGaugePosition, "ClearGaugePosition", VT_EMPTY),
             Method(dispidFastLoadProgram, "FastLoadProgram", VT_BOOL, {VT_BSTR, VT_BOOL}),
             Method(dispidDeleteProgram, "DeleteProgram", VT_BOOL, {VT_BSTR}),
             Property(dispidLoadWhileRunning, "LoadWhileRunning", VT_BOOL),
             Property(dispidEncryptionType, "EncryptionType", VT_UI4),
         }},
        {DIID__DKestrelwayEvents, "_DKestrelwayEvents", "Event interface for Kestrelway Control", {}},
        {CLSID_Kestrelway, "Kestrelway", "Kestrelway Control", true, true},
    };
    return library;
}

TClassRegistration ControlRegistration(const std::string& modulePath) {
    TClassRegistration r;
    r.clsid = CLSID_Kestrelway;
    // The type name is read from the module's string resources each time a registration is built.
    r.typeName = LoadModuleString(IDS_CONTROL_TYPE_NAME);
    r.serverPath = modulePath;
    r.progId = ProgIdControl;
    r.threadingModel = "Apartment";
    r.control = true;
    r.insertable = false;
    r.miscStatus = ControlMiscStatus;
    // The toolbox bitmap is the module path followed by resource index 1, as in "x.dll, 1".
    r.toolboxBitmap = modulePath + ", 1";
    r.typeLib = LIBID_KestrelwayLib;
    // The version text uses TypeLibNamedMinor, not the library's minor; for example, major 1 and
    // named minor 2 give "1.2". UnregisterModule passes the same pair.
    r.typeLibVersion = std::to_string(TypeLibMajor) + "." + std::to_string(TypeLibNamedMinor);
    return r;
}

// The page gets only its clsid, type name and server; every other field keeps TClassRegistration's
// default.
TClassRegistration PropPageRegistration(const std::string& modulePath) {
    TClassRegistration r;
    r.clsid = CLSID_KestrelwayPropPage;
    r.typeName = LoadModuleString(IDS_PROPPAGE_TYPE_NAME);
    r.serverPath = modulePath;
    return r;
}

HRESULT RegisterModule(const std::string& modulePath, const TRegistrar& registrar) {
    const TTypeLibrary& library = KestrelwayTypeLibrary();
    TTypeLibRegistration typeLib;
    typeLib.libid = library.libid;
    typeLib.major = library.major;
    typeLib.minor = library.minor;
    typeLib.lcid = library.lcid;
    typeLib.helpString = library.helpString;
    typeLib.path = modulePath;
    typeLib.flags = library.flags;
    // Only the iid and name of the dispatch and event interfaces are registered, not their
    // members.
    typeLib.interfaces = {{library.dispatch.iid, library.dispatch.name}, {library.events.iid, library.events.name}};
    // When the type library cannot be registered, no class is written.
    if (FAILED(registrar.registerTypeLib(typeLib))) return SELFREG_E_TYPELIB;
    // The control is registered before the page; if the control fails, the page is never
    // attempted.
    for (const TClassRegistration& r : {ControlRegistration(modulePath), PropPageRegistration(modulePath)})
        if (!registrar.registerClass(r)) return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT UnregisterModule(const TRegistrar& registrar) {
    // A failure here returns before either class is touched.
    if (FAILED(registrar.unregisterTypeLib(LIBID_KestrelwayLib, TypeLibMajor, TypeLibNamedMinor, TypeLibLcid)))
        return SELFREG_E_TYPELIB;
    // The page's ProgID was never written, so only the control's goes.
    if (!registrar.unregisterClass(CLSID_Kestrelway, ProgIdControl) ||
        !registrar.unregisterClass(CLSID_KestrelwayPropPage, ""))
        return SELFREG_E_CLASS;
    // S_OK only when the type library and both classes were all removed.
    return S_OK;
}

} // namespace kestrelway
