/*
 * Tests the form that updates the machine code by driving a scripted loader control through a
 * fixed sequence: set the link, open, halt, set the project file, load, check, compile, autorun
 * and close. `ScriptedControl` logs every property put and method call together with the progress
 * bar value and label showing at that moment. The tests can therefore check both the order of the
 * calls and the progress reported before each one. The fixture sets the global program file name,
 * controller endpoint and open wait, and restores them in `TearDown`.
 */
#include "app/VornUpdateProgress.h"

#include "platform/wire/ControllerAddress.h"
#include "core/ProgramIdentity.h"
#include "platform/ui/UiService.h"
#include "tests/support/GlobalStateGuards.h"
#include "tests/support/QtAppGuard.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

using namespace com;

namespace {

// The loader control as the form sees it: each call is logged with the progress shown meanwhile.
class ScriptedControl final : public IDispatch {
public:
    // Registers each property and method under its DISPID in the dispatch table: a property logs
    // "name=value" when it is put, and a method logs its name followed by its arguments and
    // returns a `VT_BOOL` result.
    ScriptedControl() {
        auto put = [this](DISPID id, const char* name, VARTYPE type) {
            table.Add({id, name, type, {type}, nullptr, [](Variant&) { return S_OK; }, [this, name](const Variant& v) {
                           return Log(std::string(name) + "=" + v.AsString()), S_OK;
                       }});
        };
        auto call = [this](DISPID id, const char* name, std::vector<VARTYPE> args) {
            table.Add({id, name, VT_BOOL, args,
                       [this, name](std::vector<Variant>& a, Variant& r) {
                           std::string line = name;
                           for (auto& arg : a) line += " " + arg.AsString();
                           Log(line);
                           bool ok = true;
                           // The count is compared before it is decremented, so with
                           // `loadFailures` 2 the first two loads return false and the third
                           // returns true (0 <= 0).
                           if (std::string(name) == "LoadProject") ok = loadFailures-- <= 0;
                           if (std::string(name) == "CompileAll") ok = compiles;
                           return r = Variant(ok), S_OK;
                       },
                       nullptr, nullptr});
        };
        put(4, "CommLink", VT_BSTR);
        put(7, "ProjectFile", VT_BSTR);
        put(25, "Open", VT_BOOL);
        call(8, "LoadProject", {VT_BOOL});
        call(9, "CheckProject", {});
        call(12, "HaltPrograms", {});
        call(17, "AutoRun", {});
        call(19, "CompileAll", {});
        // The retry test pairs a zero code with the form's own failure text and a nonzero code
        // with `GetLastErrorString`'s text.
        table.Add({20, "GetLastError", VT_UI4, {},
                   [this](std::vector<Variant>&, Variant& r) { return r = Variant(errorCode), S_OK; }, nullptr,
                   nullptr});
        table.Add({21, "GetLastErrorString", VT_BSTR, {},
                   [](std::vector<Variant>&, Variant& r) { return r = Variant("Fast load failed"), S_OK; }, nullptr,
                   nullptr});
    }
    HRESULT QueryInterface(const IID& iid, void** object) override {
        // Only `IUnknown` and `IDispatch` are offered; any other IID clears the out pointer and
        // returns `E_NOINTERFACE`.
        if (!(iid == IID_IUnknown || iid == IID_IDispatch)) return *object = nullptr, E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; } // lives on the test's stack
    HRESULT GetTypeInfoCount(unsigned* count) override { return *count = 1, S_OK; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const* names, unsigned count, LCID, DISPID* ids) override {
        return table.GetIDsOfNames(names, count, ids);
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                   unsigned* argErr) override {
        return table.Invoke(id, flags, params, result, info, argErr);
    }
    // The `AddRef` before `Attach` gives the returned `ComPtr` a reference of its own to release,
    // so the count stays balanced.
    ComPtr<IDispatch> Ref() {
        AddRef();
        return ComPtr<IDispatch>::Attach(this);
    }
    void Log(const std::string& line) {
        std::string shown;
        // `form` is set only after the form is built, so calls made before that are logged without
        // the bracketed progress.
        if (form) shown = " [" + std::to_string(form->ProgressBar1->value()) + " " +
                          form->lblProgress->text().toStdString() + "]";
        calls.push_back(line + shown);
    }

    TDispatchTable table;
    std::vector<std::string> calls;
    TfrmVornUpdateProgress* form = nullptr;
    int loadFailures = 0;
    bool compiles = true;
    std::uint32_t errorCode = 31;
    std::atomic<ULONG> refs{0};
};

class VornUpdateForm : public ::testing::Test {
protected:
    void SetUp() override {
        mainForm = std::make_unique<QWidget>();
        // A zero wait keeps the sequence from pausing after opening; the returned previous value
        // is restored in `TearDown`.
        previousWait = SetVornUpdateOpenWaitMs(0);
        SetProgramFileName("/opt/quendal/Vantorelle6");
        SetControllerEndpoint({"127.0.0.9", 4000, 2300});
        form = std::make_unique<TfrmVornUpdateProgress>(control.Ref());
        control.form = form.get();
    }
    void TearDown() override {
        // The form goes first, while the endpoint and program file name it was built with are
        // still set.
        form.reset();
        mainForm.reset();
        ClearControllerEndpoint();
        SetProgramFileName("");
        SetVornUpdateOpenWaitMs(previousWait);
    }

    // Declared first so the application exists before any widget and is destroyed after them all.
    TQtAppGuard<QApplication> app; // the form needs a widget application
    ui::TRecordingUi recorder;
    ui::TUiGuard guard{recorder};
    ScriptedControl control;
    std::unique_ptr<TfrmVornUpdateProgress> form;
    std::unique_ptr<QWidget> mainForm;
    int previousWait = 0;
};

} // namespace

TEST_F(VornUpdateForm, DrivesTheControlThroughTheWholeSequence) {
    EXPECT_EQ(form->lblUpdatingServerCode->text(), "Updating Machine Code");
    EXPECT_EQ(form->lblProgress->text(), "Progress...");
    std::string failure;
    ASSERT_TRUE(form->startUpdate(mainForm.get(), failure)) << failure;
    // Each bracket shows the step set just before the call; `ProjectFile` is put while the bar
    // still shows step 1.
    const std::vector<std::string> expected = {
        "CommLink=ETHERNET:127.0.0.9:2300 [0 Progress...]",
        "Open=True [0 Opening connection...]",
        "HaltPrograms [1 Halting programs...]",
        "ProjectFile=/opt/quendal/vorncode/Orlimbrace.qvv3prj [1 Halting programs...]",
        "LoadProject True [2 Loading project...]",
        "CheckProject [3 Checking project...]",
        "CompileAll [4 Compiling project...]",
        "AutoRun [5 Starting up...]",
        "Open=False [6 Closing connection...]",
    };
    EXPECT_EQ(control.calls, expected);
    EXPECT_EQ(form->ProgressBar1->value(), 6);
    EXPECT_EQ(form->lblProgress->text(), "Closing connection...");
    EXPECT_FALSE(mainForm->isEnabled()); // the application ends after a successful update
}

TEST_F(VornUpdateForm, Screenshot) {
    // Half-way through, as the operator sees it while the project loads.
    form->show();
    form->updateProgress(2, "Loading project...");
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(245, 190));
    for (QWidget* child : {static_cast<QWidget*>(form->lblUpdatingServerCode), static_cast<QWidget*>(form->lblProgress)})
        EXPECT_LE(child->sizeHint().width(), child->width()) << "cut off: " << child->objectName().toStdString();
    const std::string file = std::string(SCREENSHOT_DIR) + "/vorn-update-progress.png";
    EXPECT_TRUE(form->grab().save(QString::fromStdString(file))) << file;
}

TEST_F(VornUpdateForm, RetriesTheLoadAFewTimesThenFailsWithTheLoadersText) {
    // For example, {3, true, 3, false, 31, ...}: all three loads fail, so nothing is compiled and
    // the failure is the loader's text. With code 0 instead, the form reports its own message.
    struct Case {
        int loadFailures;
        bool compiles;
        int loads;
        bool ok;
        std::uint32_t errorCode;
        const char* failure;
    } cases[] = {{1, true, 2, true, 31, ""},
                 {2, true, 3, true, 31, ""},
                 {3, true, 3, false, 31, "Fast load failed"},
                 {100, true, 3, false, 0, "the controller project did not load"},
                 {0, false, 1, false, 21, "Fast load failed"},
                 {0, false, 1, false, 0, "the controller project did not compile"}};
    for (const Case& c : cases) {
        control.calls.clear();
        control.loadFailures = c.loadFailures;
        control.compiles = c.compiles;
        control.errorCode = c.errorCode;
        // Re-enabled because a successful case leaves the main form disabled.
        mainForm->setEnabled(true);
        std::string failure;
        EXPECT_EQ(form->startUpdate(mainForm.get(), failure), c.ok) << c.loadFailures;
        EXPECT_EQ(std::count(control.calls.begin(), control.calls.end(), "LoadProject True [2 Loading project...]"),
                  c.loads)
            << c.loadFailures;
        // The connection is closed on every path, failed loads and failed compiles included.
        EXPECT_EQ(control.calls.back(), "Open=False [6 Closing connection...]");
        EXPECT_EQ(failure, c.failure) << c.loadFailures;
        EXPECT_EQ(mainForm->isEnabled(), !c.ok) << c.loadFailures;
        const bool compiled = std::find(control.calls.begin(), control.calls.end(),
                                        "CompileAll [4 Compiling project...]") != control.calls.end();
        // `CompileAll` is reached whenever a load succeeded within the three tries, even if the
        // compile then fails.
        EXPECT_EQ(compiled, c.loads < 3 || c.ok) << c.loadFailures;
    }
}

// Points the registry at a file that does not exist, so the control cannot be found. `Create` must
// then return null with the text in `error` rather than throw.
TEST(VornUpdateFormCreation, AnUnregisteredControlIsReportedNotThrown) {
    // The process id keeps concurrent test runs from sharing the folder.
    const auto folder = std::filesystem::temp_directory_path() / ("quendal-noreg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    {
        TEnvironmentGuard registry("QUENDAL_REGISTRY", (folder / "registry.ini").string());
        std::string error;
        EXPECT_EQ(TfrmVornUpdateProgress::Create(error), nullptr);
        EXPECT_EQ(error, "the project loader control is not registered (0x80040154)");
    }
    // Removed after the guard's scope has closed, so the environment variable is restored before
    // its file's folder disappears.
    std::filesystem::remove_all(folder);
}
