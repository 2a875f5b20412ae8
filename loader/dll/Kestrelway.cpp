/*
 * Holds the module's exports. Registration passes the module's own file path to the registration
 * helpers. DllGetClassObject hands out one of two process-wide class factories, each built on
 * first use, chosen by class id. DllCanUnloadNow asks the shared module count, which both
 * factories and the objects they create are given.
 */
#include "loader/dll/Kestrelway.h"

#include "loader/dll/KestrelwayCtrl.h"
#include "loader/dll/KestrelwayPpg.h"

using namespace com;

namespace kestrelway {

namespace {

// The path is found from the address of an exported function, so it names the module file actually
// loaded.
std::string ThisModulePath() { return ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)); }

} // namespace

TModuleCount& ModuleCount() {
    // A function-local static is built on first call, so every caller shares one count.
    static TModuleCount count;
    return count;
}

namespace {

TClassFactory& ControlFactory() {
    static TClassFactory factory(CLSID_Kestrelway, ModuleCount(), [](const IID& iid, void** object) {
        return CKestrelwayCtrl::Create(ModuleCount(), iid, object);
    });
    return factory;
}

TClassFactory& PropPageFactory() {
    static TClassFactory factory(CLSID_KestrelwayPropPage, ModuleCount(), [](const IID& iid, void** object) {
        return CKestrelwayPropPage::Create(ModuleCount(), iid, object);
    });
    return factory;
}

} // namespace

} // namespace kestrelway

extern "C" HRESULT DllRegisterServer() { return kestrelway::RegisterModule(kestrelway::ThisModulePath()); }

extern "C" HRESULT DllUnregisterServer() { return kestrelway::UnregisterModule(); }

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    for (TClassFactory* factory : {&kestrelway::ControlFactory(), &kestrelway::PropPageFactory()})
        if (factory->ClassId() == clsid) return factory->QueryInterface(iid, object);
    // A class id matching neither factory leaves *object null and returns
    // CLASS_E_CLASSNOTAVAILABLE.
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT DllCanUnloadNow() { return kestrelway::ModuleCount().CanUnload() ? S_OK : S_FALSE; }
