/*
 * Runs the COM runtime against a registry file made for each test and named by the
 * QUENDAL_REGISTRY variable. The test server library is registered and unregistered through the
 * regsvr tool. The tests cover creation by CLSID and ProgID and the keys that registration writes.
 * They also cover a missing library, refused aggregation, refusal to load a library or registry
 * that another user could change, and type-library registration with minor-version matching.
 */
#include "platform/com/ComDispatch.h"
#include "platform/com/ComRuntime.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace com;

namespace {

// This must equal the CLSID that the test server registers and serves.
const CLSID CLSID_Greeter{0x5d0e8c21, 0x7f3a, 0x4b6e, {0x9a, 0x14, 0x2c, 0x61, 0x8e, 0x3b, 0x07, 0xd5}};

// Points the registry at a fresh file for one test.
class ComRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep runs and tests from sharing a folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("comtest-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        registryFile_ = (folder_ / "registry.ini").string();
        ::setenv("QUENDAL_REGISTRY", registryFile_.c_str(), 1);
    }
    void TearDown() override {
        // Servers are released first, while the registry variable still names this test's file,
        // and only then is the folder removed.
        CoFreeUnusedLibraries();
        ::unsetenv("QUENDAL_REGISTRY");
        std::filesystem::remove_all(folder_);
    }
    int Regsvr(const std::string& args) {
        // Returns the system() status of the regsvr tool run on the test server; 0 means it
        // succeeded.
        return std::system((std::string(REGSVR_PATH) + " -s " + args + " " + TEST_SERVER_PATH).c_str());
    }
    std::filesystem::path folder_;
    std::string registryFile_;
};

} // namespace

TEST_F(ComRuntime, CreatesARegisteredClassFromItsLibraryAndForgetsItWhenUnregistered) {
    ComPtr<IDispatch> dispatch;
    // Before registration, nothing names the class.
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, dispatch.PutVoid()), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(Regsvr(""), 0);
    CLSID fromProgId;
    ASSERT_EQ(CLSIDFromProgID("COMTEST.Greeter.1", fromProgId), S_OK);
    EXPECT_EQ(fromProgId, CLSID_Greeter);
    reg::TRegistry registry(reg::THive::ClassesRoot);
    std::string model;
    // The threading model is read back from the InprocServer32 key that registration writes under
    // the CLSID.
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\CLSID\\" + GuidToString(CLSID_Greeter) + "\\InprocServer32"));
    ASSERT_TRUE(registry.ReadString("ThreadingModel", model));
    EXPECT_EQ(model, "Apartment");

    // The runtime now finds the library through the registry, loads it and asks its class object
    // for a new instance.
    ASSERT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, dispatch.PutVoid()), S_OK);
    TDispatchDriver greeter(dispatch);
    Variant text;
    ASSERT_EQ(greeter.Put("name", Variant("mill")), S_OK);
    ASSERT_EQ(greeter.Call("Greet", {Variant(2)}, &text), S_OK);
    EXPECT_EQ(text.AsString(), "Hello mill! Hello mill! ");
    ComPtr<IUnknown> unknown;
    // The object answers only for its own interfaces, so it cannot be used as its class factory.
    EXPECT_EQ(dispatch->QueryInterface(IID_IClassFactory, unknown.PutVoid()), E_NOINTERFACE);

    // Unregistering removes both the ProgID and the CLSID entry, so the lookups and creations
    // below fail.
    ASSERT_EQ(Regsvr("-u"), 0);
    EXPECT_EQ(CLSIDFromProgID("COMTEST.Greeter.1", fromProgId), REGDB_E_CLASSNOTREG);
    ComPtr<IDispatch> second;
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, second.PutVoid()), REGDB_E_CLASSNOTREG);
    // The object made before still works: its library stays loaded while it lives.
    EXPECT_EQ(greeter.Call("Greet", {Variant(1)}, &text), S_OK);
}

TEST_F(ComRuntime, ReportsAMissingLibraryAndRefusesAggregation) {
    reg::TRegistry registry(reg::THive::ClassesRoot);
    // The class key is written by hand here, without regsvr, and names a library that does not
    // exist.
    ASSERT_TRUE(registry.OpenKey("\\CLSID\\" + GuidToString(CLSID_Greeter) + "\\InprocServer32", true));
    ASSERT_TRUE(registry.WriteString("", (folder_ / "missing.so").string()));
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, dispatch.PutVoid()), CO_E_DLLNOTFOUND);

    // Real registration overwrites the entry, so the class object can be fetched.
    ASSERT_EQ(Regsvr(""), 0);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Greeter, IID_IClassFactory, factory.PutVoid()), S_OK);
    // A non-null outer unknown asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()), IID_IDispatch, dispatch.PutVoid()),
              CLASS_E_NOAGGREGATION);
    // The created object does not expose IClassFactory, so the query inside CreateInstance fails.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, dispatch.PutVoid()), E_NOINTERFACE);
}

TEST_F(ComRuntime, LoadsNoLibraryThatAnotherUserCouldHaveChosen) {
    // A registry another user can write names whatever library they like, and the library runs with
    // this user's rights (root's too): neither it nor the library may be open to others.
    ASSERT_EQ(Regsvr(""), 0);
    const std::string folder = folder_.string();
    const std::string planted = (folder_ / "planted.so").string();
    std::filesystem::copy_file(TEST_SERVER_PATH, planted);
    // Owner id used for the files that must count as belonging to someone else.
    const uid_t other = 65534;
    // Points the class's InprocServer32 default value at the given library so that a case can name
    // its own file.
    const auto Register = [](const std::string& library) {
        reg::TRegistry registry(reg::THive::ClassesRoot);
        return registry.OpenKey("\\CLSID\\" + GuidToString(CLSID_Greeter) + "\\InprocServer32", false) &&
               registry.WriteString("", library);
    };
    struct Case {
        const char* what;
        // make returns false when the change cannot be made in this environment, and the case is
        // then skipped.
        std::function<bool()> make; // false: cannot be made here (changing an owner needs root)
        std::string why;            // empty: loaded
        std::string library = TEST_SERVER_PATH;
    } cases[] = {
        {"registry writable by others", [&] { return ::chmod(registryFile_.c_str(), 0666) == 0; },
         "the registry " + registryFile_ + " is not safe from other users (" + registryFile_ +
             " can be written by others)"},
        {"registry folder writable by others", [&] { return ::chmod(folder.c_str(), 0777) == 0; },
         "the registry " + registryFile_ + " is not safe from other users (" + folder + " can be written by others)"},
        {"registry of another user", [&] { return ::chown(registryFile_.c_str(), other, other) == 0; },
         "the registry " + registryFile_ + " is not safe from other users (" + registryFile_ + " belongs to user 65534)"},
        {"registry folder of another user", [&] { return ::chown(folder.c_str(), other, other) == 0; },
         "the registry " + registryFile_ + " is not safe from other users (" + folder + " belongs to user 65534)"},
        {"registry through a link of another user",
         [&] {
             const std::string link = (folder_ / "link.ini").string();
             ::setenv("QUENDAL_REGISTRY", link.c_str(), 1);
             // The link itself, not its target, is given to the other user, and the runtime
             // reaches the registry only through it.
             return ::symlink(registryFile_.c_str(), link.c_str()) == 0 && ::lchown(link.c_str(), other, other) == 0;
         },
         "the registry " + (folder_ / "link.ini").string() + " is not safe from other users (" +
             (folder_ / "link.ini").string() + " belongs to user 65534)"},
        {"library writable by others",
         [&] { return ::chmod(planted.c_str(), 0666) == 0 && Register(planted); },
         "it is not safe from other users (" + planted + " can be written by others)", planted},
        // Looked for along the library search path, it could be anyone's.
        {"library by a bare name", [&] { return Register("libcomtestserver.so"); },
         "a library is loaded by its path only", "libcomtestserver.so"},
        // Others may make files in a sticky folder, but not replace this user's.
        {"registry in a sticky folder others may write", [&] { return ::chmod(folder.c_str(), 01777) == 0; }, ""},
    };
    // Each case changes one thing from a safe base. Failing cases must return E_ACCESSDENIED with
    // a reason that names the path at fault.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a fresh registry, as regsvr leaves it.
        std::filesystem::remove(folder_ / "link.ini");
        ::setenv("QUENDAL_REGISTRY", registryFile_.c_str(), 1);
        // The folder is given back to this user with mode 0755, since earlier cases changed its
        // owner or mode.
        ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        // Registering again undoes an earlier case that pointed the class at the planted copy or
        // at a bare name.
        ASSERT_EQ(Regsvr(""), 0);
        // A registry only its owner can read or write is the safe starting state.
        ASSERT_EQ(::chmod(registryFile_.c_str(), 0600), 0);
        if (!c.make()) {
            std::printf("not made here: %s\n", c.what);
            continue;
        }
        ComPtr<IDispatch> dispatch;
        if (c.why.empty()) {
            // The sticky folder is the one change that must still load, with no error text left
            // behind.
            EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, dispatch.PutVoid()), S_OK)
                << LastRuntimeError();
            EXPECT_EQ(LastRuntimeError(), "");
        } else {
            EXPECT_EQ(CoCreateInstance(CLSID_Greeter, nullptr, IID_IDispatch, dispatch.PutVoid()), E_ACCESSDENIED);
            // For cases about the registry, c.library keeps TEST_SERVER_PATH, the library that was
            // refused with it.
            EXPECT_EQ(LastRuntimeError(), "Not loading " + c.library + ": " + c.why + ".");
        }
        // Releasing the object and then unloading unused libraries makes the next case load the
        // library again, so its checks run afresh.
        dispatch.Reset();
        CoFreeUnusedLibraries();
    }
    ::chown(folder.c_str(), ::geteuid(), ::getegid());
    ::chmod(folder.c_str(), 0755);
}

TEST_F(ComRuntime, TypeLibraryLookupsMatchAnyLaterMinorVersion) {
    const GUID libid{0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88}};
    const IID dispatchIid{0x11112222, 0x3333, 0x4444, {0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x89}};
    TTypeLibRegistration typeLib;
    typeLib.libid = libid;
    typeLib.major = 1;
    typeLib.minor = 5;
    typeLib.lcid = 0x0409;
    typeLib.helpString = "Test library";
    typeLib.path = "/opt/test/lib.so";
    typeLib.flags = 2;
    typeLib.interfaces = {{dispatchIid, "_DTest"}};
    // Registration writes the TypeLib key and an Interface key for each listed interface.
    ASSERT_EQ(RegisterTypeLib(typeLib), S_OK);

    struct Case {
        std::uint16_t major, minor;
        HRESULT hr;
    } cases[] = {{1, 0, S_OK}, {1, 5, S_OK}, {1, 6, TYPE_E_LIBNOTREGISTERED}, {2, 0, TYPE_E_LIBNOTREGISTERED}};
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(QueryPathOfRegTypeLib(libid, c.major, c.minor, 0x0409, path), c.hr) << c.major << "." << c.minor;
        if (c.hr == S_OK) {
            EXPECT_EQ(path, "/opt/test/lib.so");
        }
    }

    reg::TRegistry registry(reg::THive::ClassesRoot);
    EXPECT_TRUE(registry.KeyExists("\\Interface\\" + GuidToString(dispatchIid)));
    // Unregistering with minor 0 matches the 1.5 registration, as lookups do, and removes its
    // Interface keys too.
    EXPECT_EQ(UnRegisterTypeLib(libid, 1, 0, 0x0409), S_OK);
    EXPECT_FALSE(registry.KeyExists("\\TypeLib\\" + GuidToString(libid)));
    EXPECT_FALSE(registry.KeyExists("\\Interface\\" + GuidToString(dispatchIid)));
    // After removal the same call finds nothing to unregister.
    EXPECT_EQ(UnRegisterTypeLib(libid, 1, 0, 0x0409), TYPE_E_LIBNOTREGISTERED);
}
