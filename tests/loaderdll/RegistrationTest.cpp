/*
 * Tests module self-registration against a registry held in a file. Each test points
 * QUENDAL_REGISTRY at a fresh file and registers the module. It reads back the ClassesRoot keys of
 * the control, the property page, the type library and the dispatch interface, then unregisters
 * and checks that nothing is left. A second test swaps the registrar's callbacks to show that
 * RegisterModule stops at the first failing step and returns that step's SELFREG code.
 */
#include "loader/dll/Kestrelway.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace com;
using namespace kestrelway;

namespace {

// Points the registry at a fresh file for one test.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests from sharing a registry file.
        folder_ = std::filesystem::temp_directory_path() /
                  ("kestrelway-reg-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        file_ = (folder_ / "registry.ini").string();
        ::setenv("QUENDAL_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder_);
    }
    std::string Value(const std::string& key, const std::string& name = "") {
        reg::TRegistry registry(reg::THive::ClassesRoot);
        std::string value;
        if (!registry.OpenKeyReadOnly(key) || !registry.ReadString(name, value)) return "<none>";
        return value;
    }
    bool Exists(const std::string& key) { return reg::TRegistry(reg::THive::ClassesRoot).KeyExists(key); }
    // The raw file text lets the last check search for any '{' that outlived unregistration.
    std::string RegistryText() {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder_;
    std::string file_;
};

const std::string Module = "/opt/quendal/libKestrelway.so";
const std::string Control = "\\CLSID\\" + GuidToString(CLSID_Kestrelway);
const std::string Page = "\\CLSID\\" + GuidToString(CLSID_KestrelwayPropPage);

} // namespace

TEST_F(Registration, WritesTheLibraryAndBothClassesAndRemovesThemAgain) {
    ASSERT_EQ(RegisterModule(Module), S_OK);
    EXPECT_EQ(Value(Control), "Kestrelway Control");
    EXPECT_EQ(Value(Control + "\\InprocServer32"), Module);
    EXPECT_EQ(Value(Control + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(Control + "\\ProgID"), "KESTRELWAY.KestrelwayCtrl.1");
    EXPECT_EQ(Value("\\KESTRELWAY.KestrelwayCtrl.1\\CLSID"), GuidToString(CLSID_Kestrelway));
    EXPECT_EQ(Value(Control + "\\MiscStatus\\1"), "132241");
    EXPECT_TRUE(Exists(Control + "\\Control"));
    EXPECT_FALSE(Exists(Control + "\\Insertable"));
    EXPECT_EQ(Value(Control + "\\ToolboxBitmap32"), Module + ", 1");
    EXPECT_EQ(Value(Control + "\\TypeLib"), GuidToString(LIBID_KestrelwayLib));
    EXPECT_EQ(Value(Control + "\\Version"), "1.0");
    EXPECT_EQ(Value(Page), "Kestrelway Property Page");
    EXPECT_EQ(Value(Page + "\\InprocServer32"), Module);
    EXPECT_FALSE(Exists(Page + "\\ProgID"));
    // Only the control gets a threading model; the page's server key has no such value.
    EXPECT_EQ(Value(Page + "\\InprocServer32", "ThreadingModel"), "<none>");
    EXPECT_FALSE(Exists("\\KESTRELWAY.KestrelwayPropPage.1"));
    // The library is 1.5 itself; a lookup for 1.0, as the control makes, finds it.
    const std::string lib = "\\TypeLib\\" + GuidToString(LIBID_KestrelwayLib);
    EXPECT_EQ(Value(lib + "\\1.5"), "Kestrelway ActiveX Control module");
    EXPECT_EQ(Value(lib + "\\1.5\\FLAGS"), "2");
    std::string path;
    // Asking for version 1.0 still finds the library registered as 1.5 and returns the module's
    // path.
    EXPECT_EQ(QueryPathOfRegTypeLib(LIBID_KestrelwayLib, 1, 0, TypeLibLcid, path), S_OK);
    EXPECT_EQ(path, Module);
    EXPECT_EQ(Value("\\Interface\\" + GuidToString(DIID__DKestrelway)), "_DKestrelway");

    ASSERT_EQ(UnregisterModule(), S_OK);
    EXPECT_FALSE(Exists(Control));
    EXPECT_FALSE(Exists(Page));
    EXPECT_FALSE(Exists("\\KESTRELWAY.KestrelwayCtrl.1"));
    EXPECT_FALSE(Exists(lib));
    EXPECT_FALSE(Exists("\\Interface\\" + GuidToString(DIID__DKestrelway)));
    EXPECT_EQ(RegistryText().find('{'), std::string::npos) << RegistryText();
}

TEST_F(Registration, StopsAtTheFirstFailureWithItsOwnCode) {
    TRegistrar typeLibFails;
    // Only the type library step fails; classesTried staying 0 shows that the library is
    // registered before any class.
    typeLibFails.registerTypeLib = [](const TTypeLibRegistration&) { return E_FAIL; };
    int classesTried = 0;
    // The comma operator counts the call, then reports success.
    typeLibFails.registerClass = [&](const TClassRegistration&) { return ++classesTried, true; };
    EXPECT_EQ(RegisterModule(Module, typeLibFails), SELFREG_E_TYPELIB);
    EXPECT_EQ(classesTried, 0);

    TRegistrar pageFails;
    pageFails.registerClass = [](const TClassRegistration& r) {
        // The page fails while every other class is really written. The control, written first,
        // stays behind after SELFREG_E_CLASS.
        return !(r.clsid == CLSID_KestrelwayPropPage) && RegisterServerClass(r);
    };
    EXPECT_EQ(RegisterModule(Module, pageFails), SELFREG_E_CLASS);
    EXPECT_TRUE(Exists(Control));

    // This removes what the partial registration left, so the second call finds no library.
    ASSERT_EQ(UnregisterModule(), S_OK);
    // Nothing registered: the library is not there to remove.
    EXPECT_EQ(UnregisterModule(), SELFREG_E_TYPELIB);
}
