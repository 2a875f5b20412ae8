// An in-process server with one class, "Greeter", registered and created like any control.
#include "platform/com/ComDispatch.h"
#include "platform/com/ComRuntime.h"

using namespace com;

namespace {

// Must equal the CLSID that the runtime tests create and look up.
const CLSID CLSID_Greeter{0x5d0e8c21, 0x7f3a, 0x4b6e, {0x9a, 0x14, 0x2c, 0x61, 0x8e, 0x3b, 0x07, 0xd5}};
// Shared by every greeter and the factory. DllCanUnloadNow reports unloadable only when this count
// allows it.
TModuleCount module;

class TGreeter final : public IDispatch {
public:
    TGreeter() {
        // Each live greeter holds the module, so its library stays loaded until the object is
        // destroyed.
        module.Lock();
        table_.Add({1, "Name", VT_BSTR, {VT_BSTR}, nullptr, [this](Variant& r) { return r = Variant(name_), S_OK; },
                    [this](const Variant& v) { return name_ = v.AsString(), S_OK; }});
        table_.Add({2, "Greet", VT_BSTR, {VT_I4},
                    [this](std::vector<Variant>& args, Variant& r) {
                        std::string text;
                        // With name "mill" and a count of 2, this builds "Hello mill! Hello mill!
                        // ".
                        for (int i = 0; i < args[0].AsInt(); ++i) text += "Hello " + name_ + "! ";
                        r = Variant(text);
                        return S_OK;
                    },
                    nullptr, nullptr});
    }
    ~TGreeter() { module.Unlock(); }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        // The object deletes itself when the last reference goes, and left is read before the
        // delete.
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned* count) override { return *count = 0, S_OK; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, unsigned count, LCID, DISPID* ids) override {
        return table_.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                   unsigned* argErr) override {
        return table_.Invoke(id, flags, params, result, info, argErr);
    }

private:
    TDispatchTable table_;
    std::string name_ = "world";
    // Starts at zero; the creator's first AddRef gives the first reference.
    std::atomic<ULONG> refs_{0};
};

// AddRef, QueryInterface, Release: the count goes 0, 1, 2, 1 on success, leaving the caller the
// one reference. On a failed query it goes 0, 1, 0, and the object is deleted.
TClassFactory factory(CLSID_Greeter, module, [](const IID& iid, void** object) {
    auto* greeter = new TGreeter;
    greeter->AddRef();
    const HRESULT hr = greeter->QueryInterface(iid, object);
    greeter->Release();
    return hr;
});

} // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Only the one class is served; any other CLSID is refused before the factory is asked.
    if (!(clsid == CLSID_Greeter)) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return module.CanUnload() ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
    TClassRegistration r;
    r.clsid = CLSID_Greeter;
    r.typeName = "Greeter";
    // The server path is found from the address of a function inside this library.
    r.serverPath = ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    r.progId = "COMTEST.Greeter.1";
    r.threadingModel = "Apartment";
    return RegisterServerClass(r) ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT DllUnregisterServer() {
    // Removes both the CLSID entry and the ProgID registered above.
    return UnregisterServerClass(CLSID_Greeter, "COMTEST.Greeter.1") ? S_OK : SELFREG_E_CLASS;
}
