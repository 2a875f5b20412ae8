// The real module: registered with the registration tool into a temporary registry, created by
// class id as the operator program creates it, called by id and by name, and unregistered.
#include "loader/dll/Kestrelway.h"
#include "loader/dll/KestrelwayCtrl.h"
#include "platform/registry/Registry.h"
#include "platform/ui/UiService.h"
#include "tests/support/QtAppGuard.h"
#include "tools/sim/SimController.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace com;
using namespace kestrelway;

namespace {

// Each test gets its own folder named from the process id and the test name. QUENDAL_REGISTRY is
// pointed at registry.ini inside that folder, and the module is registered before the test body
// runs.
class Module : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kestrelway-module-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        file_ = (folder_ / "registry.ini").string();
        ::setenv("QUENDAL_REGISTRY", file_.c_str(), 1);
        // An empty argument registers; "-u" unregisters. -s is always passed.
        ASSERT_EQ(Regsvr(""), 0);
    }
    void TearDown() override {
        // Unused libraries are freed before the registry variable is unset and the folder removed.
        CoFreeUnusedLibraries();
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder_);
    }
    int Regsvr(const std::string& args) {
        // Builds "REGSVR_PATH -s args KESTRELWAY_PATH" and returns std::system's status, which
        // must be 0.
        return std::system((std::string(REGSVR_PATH) + " -s " + args + " " + KESTRELWAY_PATH).c_str());
    }
    std::string RegistryText() {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Created exactly as the update form creates it.
    ComPtr<IDispatch> CreateControl() {
        ComPtr<IDispatch> control;
        // Uses EXPECT rather than ASSERT so it can still return a value; callers check for a null
        // control themselves.
        EXPECT_EQ(CoCreateInstance(CLSID_Kestrelway, nullptr, IID_IDispatch, control.PutVoid()), S_OK);
        return control;
    }

    ui::TRecordingUi recorder;
    // Declared after recorder, so it is built from an already constructed recorder and destroyed
    // before it.
    ui::TUiGuard guard{recorder};
    std::filesystem::path folder_;
    std::string file_;
};

// A value of the declared type for each argument.
Variant Sample(VARTYPE type) {
    // Any type other than BSTR, BOOL or UI4 gets the integer 0.
    switch (type) {
    case VT_BSTR: return Variant("NOPE");
    case VT_BOOL: return Variant(false);
    case VT_UI4: return Variant(0u);
    default: return Variant(0);
    }
}

} // namespace

TEST_F(Module, CreatedByClassIdItAnswersEveryMemberByIdAndByName) {
    ComPtr<IDispatch> control = CreateControl();
    ASSERT_TRUE(control);
    TDispatchDriver driver(control);
    unsigned count = 0;
    EXPECT_EQ(control->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    // The defaults of a new control.
    const std::pair<const char*, std::string> defaults[] = {
        {"CommLink", ""}, {"ProjectFile", ""}, {"Timeout", "20"}, {"DisplayGaugeDuringProgramLoad", "True"},
        {"DecryptionKey", ""}, {"EncryptionType", "0"}, {"LoadWhileRunning", "False"}, {"Open", "False"}};
    // The values are compared as strings, e.g. Timeout as "20" and the booleans as "True" or
    // "False".
    for (const auto& [name, value] : defaults) {
        Variant v;
        ASSERT_EQ(driver.Get(name, v), S_OK) << name;
        EXPECT_EQ(v.AsString(), value) << name;
    }
    Variant link, code;
    ASSERT_EQ(driver.Get("CommLink", link), S_OK);
    ASSERT_EQ(driver.Call("GetLastError", {}, &code), S_OK);
    // Reading CommLink with no link set leaves code 35.
    EXPECT_EQ(code.AsInt(), 35); // no link to report

    // Every member of the library, by name and then by id, with its declared result type. Without
    // a link the controller's operations fail, but each one answers.
    for (const TTypeLibMember& member : KestrelwayTypeLibrary().dispatch.members) {
        DISPID id = 0;
        ASSERT_EQ(driver.GetId(member.name, id), S_OK) << member.name;
        EXPECT_EQ(id, member.id);
        Variant result;
        // Properties are only read; methods are called with one Sample value per declared argument
        // type.
        if (member.property) {
            ASSERT_EQ(driver.Get(id, result), S_OK) << member.name;
        } else {
            std::vector<Variant> args;
            for (VARTYPE type : member.args) args.push_back(Sample(type));
            ASSERT_EQ(driver.Call(id, args, &result), S_OK) << member.name;
        }
        EXPECT_EQ(result.Type(), member.type) << member.name;
    }
    // The control is released and unused libraries freed before unregistering.
    control.Reset();
    CoFreeUnusedLibraries();
    ASSERT_EQ(Regsvr("-u"), 0);
    // After unregistering, the registry file holds no '{' at all, so no braced class id entries
    // remain.
    EXPECT_EQ(RegistryText().find('{'), std::string::npos) << RegistryText();
    ComPtr<IDispatch> again;
    EXPECT_EQ(CoCreateInstance(CLSID_Kestrelway, nullptr, IID_IDispatch, again.PutVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(Module, CallsFromAnotherThreadAreRefused) {
    ComPtr<IDispatch> control = CreateControl();
    TDispatchDriver driver(control);
    HRESULT elsewhere = S_OK;
    // The same driver used from a second thread is refused with RPC_E_WRONG_THREAD; the same read
    // on the creating thread then succeeds.
    std::thread([&] {
        Variant value;
        elsewhere = driver.Get("Timeout", value);
    }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
    Variant value;
    EXPECT_EQ(driver.Get("Timeout", value), S_OK);
}

TEST_F(Module, ClassObjectsAndUnloading) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Kestrelway, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IUnknown> page;
    ASSERT_EQ(CoCreateInstance(CLSID_KestrelwayPropPage, nullptr, IID_IUnknown, page.PutVoid()), S_OK);
    GUID unknown = CLSID_Kestrelway;
    // Flipping the low bit of Data1 gives a class id the module does not serve.
    unknown.Data1 ^= 1;
    ComPtr<IClassFactory> none;
    EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, none.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);

    // The module stays while a factory or an object is held.
    void* handle = dlopen(KESTRELWAY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    // Unloading is refused while either the factory or the page is held, and allowed once both are
    // released.
    EXPECT_EQ(canUnload(), S_FALSE);
    factory.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    page.Reset();
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(handle);
}

namespace {

// The control over the simulated controller's command port.
class ModuleOnSim : public Module {
protected:
    void SetUp() override {
        Module::SetUp();
        TSimConfig config;
        // pcPort 0 is passed to the simulator config unchanged; only CmdPort() is used afterwards.
        config.pcPort = 0;
        sim = std::make_unique<TSimController>(config);
        std::string error;
        ASSERT_TRUE(sim->Start(error)) << error;
        control = CreateControl();
        driver = std::make_unique<TDispatchDriver>(control);
        // The link is set before Open, so opening connects to the simulator's command port.
        ASSERT_EQ(driver->Put("CommLink", Variant("Ethernet:127.0.0.1:" + std::to_string(sim->CmdPort()))), S_OK);
        ASSERT_EQ(driver->Put("Open", Variant(true)), S_OK);
    }
    void TearDown() override {
        // Released in reverse order of creation, and the simulator is stopped only after the
        // control is gone.
        driver.reset();
        control.Reset();
        sim.reset();
        Module::TearDown();
    }
    int LastError() {
        Variant code;
        EXPECT_EQ(driver->Call("GetLastError", {}, &code), S_OK);
        return code.AsInt();
    }
    std::unique_ptr<TSimController> sim;
    ComPtr<IDispatch> control;
    std::unique_ptr<TDispatchDriver> driver;
};

} // namespace

TEST_F(ModuleOnSim, OnlyClearingCallsResetTheLastError) {
    Variant value;
    // Compiling an unknown program fails and leaves a nonzero code. The Open read and the two
    // gauge calls that follow must not change that code.
    ASSERT_EQ(driver->Call("CompileProgram", {Variant("NOPE")}, &value), S_OK);
    EXPECT_EQ(value.Raw()->boolVal, VARIANT_FALSE);
    const int failure = LastError();
    ASSERT_NE(failure, 0);
    ASSERT_EQ(driver->Get("Open", value), S_OK);
    EXPECT_TRUE(value.AsBool());
    ASSERT_EQ(driver->Call("SetGaugePosition", {Variant(5), Variant(6)}), S_OK);
    ASSERT_EQ(driver->Call("ClearGaugePosition", {}), S_OK);
    EXPECT_EQ(LastError(), failure);

    // A write of a read-only property goes nowhere: no command, no change of the record.
    sim->ClearLogs();
    EXPECT_EQ(driver->Put("Locked", Variant(true)), DISP_E_EXCEPTION);
    EXPECT_EQ(driver->LastExceptionCode(), CTL_E_SETNOTSUPPORTED);
    EXPECT_TRUE(sim->RequestLines("CMD").empty());
    EXPECT_EQ(LastError(), failure);

    // A successful HaltPrograms is a clearing call, so the code drops to 0.
    ASSERT_EQ(driver->Call("HaltPrograms", {}, &value), S_OK);
    EXPECT_TRUE(value.AsBool());
    EXPECT_EQ(LastError(), 0);
}

TEST_F(ModuleOnSim, DrawsRedOnlyWhileTheLinkIsOpen) {
    TQtAppGuard<QApplication> app;
    TModuleCount module;
    // The control is built directly rather than through the class factory. The AddRef here is the
    // reference that Attach hands to ownDriver.
    auto* own = new CKestrelwayCtrl(module);
    own->AddRef();
    TDispatchDriver ownDriver(ComPtr<IDispatch>::Attach(own));
    EXPECT_EQ(own->GetMiscStatus(), 0x20491u);
    // Draws into an 8x8 image filled black and samples the centre pixel.
    auto paint = [&] {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        own->OnDraw(&painter, QRect(0, 0, 8, 8));
        painter.end();
        return image.pixelColor(4, 4);
    };
    // With no link open, the control paints the palette's Button colour.
    EXPECT_EQ(paint(), QApplication::palette().color(QPalette::Button));
    ASSERT_EQ(ownDriver.Put("CommLink", Variant("Ethernet:127.0.0.1:" + std::to_string(sim->CmdPort()))), S_OK);
    // Setting CommLink alone marks the control modified, before any Open.
    EXPECT_TRUE(own->IsModified());
    ASSERT_EQ(ownDriver.Put("Open", Variant(true)), S_OK);
    EXPECT_EQ(paint(), QColor(255, 0, 0));
    own->OnDraw(nullptr, QRect(0, 0, 8, 8)); // no painter: nothing happens
}
