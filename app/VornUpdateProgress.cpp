/*
 * Updates the controller's code through a COM dispatch control. TKestrelway wraps each dispatch id
 * in a typed call, and TfrmVornUpdateProgress::Create makes the control and then the form that
 * owns it. startUpdate runs a fixed sequence: set link, open, halt, load (retried), check,
 * compile, auto-run and close, moving a 0 to 6 progress bar. Everything runs on the calling
 * thread, and updateProgress pumps messages so the window repaints between steps.
 * InstallVornCodeUpdate registers a callback that builds the form and runs one update.
 */
#include "app/VornUpdateProgress.h"

#include "platform/wire/ControllerAddress.h"
#include "core/ControllerVornMotion.h"
#include "core/ProgramIdentity.h"
#include "platform/typelib/KestrelwayInterface.h"
#include "platform/com/ComRuntime.h"
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace com;
using namespace kestrelway;

namespace {

// Atomic, so setting the wait and reading it from different threads does not race.
std::atomic<int> openWaitMs{TfrmVornUpdateProgress::DefaultOpenWaitMs};

std::string HexCode(HRESULT hr) {
    char text[16];
    // 0x followed by eight upper-case hex digits; the unsigned cast prints failure codes by their
    // bits rather than as negative numbers.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

} // namespace

// The setters write properties by dispatch id and discard the result.
void TKestrelway::SetCommLink(const std::string& link) { driver_.Put(dispidCommLink, Variant(link)); }
void TKestrelway::SetOpen(bool open) { driver_.Put(dispidOpen, Variant(open)); }
void TKestrelway::SetProjectFile(const std::string& path) { driver_.Put(dispidProjectFile, Variant(path)); }
bool TKestrelway::HaltPrograms() { return CallBool(dispidHaltPrograms); }
bool TKestrelway::LoadProject(bool fastLoad) { return CallBool(dispidLoadProject, {Variant(fastLoad)}); }
bool TKestrelway::CheckProject() { return CallBool(dispidCheckProject); }
bool TKestrelway::CompileAll() { return CallBool(dispidCompileAll); }
bool TKestrelway::AutoRun() { return CallBool(dispidAutoRun); }

unsigned TKestrelway::GetLastError() {
    Variant code;
    // 0 when the call itself fails, which startUpdate treats the same as no recorded error.
    return driver_.Call(dispidGetLastError, {}, &code) == S_OK ? code.AsUInt() : 0;
}

std::string TKestrelway::GetLastErrorString() {
    Variant text;
    return driver_.Call(dispidGetLastErrorString, {}, &text) == S_OK ? text.AsString() : std::string();
}

bool TKestrelway::CallBool(DISPID id, const std::vector<Variant>& args) {
    Variant result;
    // False both when the call fails and when it answers false.
    return driver_.Call(id, args, &result) == S_OK && result.AsBool();
}

// exchange returns the old value, so a test can restore it.
int SetVornUpdateOpenWaitMs(int ms) { return openWaitMs.exchange(ms); }

std::string VornUpdateLinkText() {
    const TControllerEndpoint endpoint = ControllerEndpoint();
    // "ETHERNET:", then the controller's address, ":" and its command port.
    return "ETHERNET:" + endpoint.Address + ":" + std::to_string(endpoint.CmdPort);
}

std::string VornUpdateProjectFile() { return ProgramFolder() + "/vorncode/Orlimbrace.qvv3prj"; }

std::unique_ptr<TfrmVornUpdateProgress> TfrmVornUpdateProgress::Create(std::string& error) {
    ComPtr<IDispatch> control;
    // The control is asked for IDispatch, which TKestrelway needs to call by dispatch id.
    const HRESULT hr = CoCreateInstance(CLSID_Kestrelway, nullptr, IID_IDispatch, control.PutVoid());
    if (FAILED(hr)) {
        // An unregistered class gets its own wording; every failure ends with the HRESULT in hex.
        error = (hr == REGDB_E_CLASSNOTREG ? "the project loader control is not registered ("
                                           : "the project loader control could not be created (") +
                HexCode(hr) + ")";
        // The runtime knows why it refused (a library or registry file others could have chosen).
        if (hr != REGDB_E_CLASSNOTREG && !com::LastRuntimeError().empty())
            error += ": " + com::LastRuntimeError();
        return nullptr;
    }
    return std::make_unique<TfrmVornUpdateProgress>(std::move(control));
}

TfrmVornUpdateProgress::TfrmVornUpdateProgress(ComPtr<IDispatch> control)
    : QWidget(nullptr, Qt::FramelessWindowHint), Kestrelway(std::make_unique<TKestrelway>(std::move(control))) {
    setFixedSize(245, 190);
    QFont font("Tahoma");
    setFont(font);
    auto* layout = new QVBoxLayout(this);
    lblUpdatingServerCode = new QLabel("Updating Machine Code", this);
    QFont title(font);
    title.setBold(true);
    title.setPixelSize(16);
    lblUpdatingServerCode->setFont(title);
    ProgressBar1 = new QProgressBar(this);
    // Range 0 to 6 matches the seven steps of startUpdate, so the bar is full at "Closing
    // connection...".
    ProgressBar1->setRange(0, 6);
    ProgressBar1->setValue(0);
    lblProgress = new QLabel("Progress...", this);
    QFont progress(font);
    progress.setPixelSize(16);
    lblProgress->setFont(progress);
    layout->addWidget(lblUpdatingServerCode);
    layout->addWidget(ProgressBar1);
    layout->addWidget(lblProgress);
    // Centred on the primary screen when there is one.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

// The control goes with the form.
TfrmVornUpdateProgress::~TfrmVornUpdateProgress() = default;

void TfrmVornUpdateProgress::updateProgress(int step, const std::string& caption) {
    ProgressBar1->setValue(step);
    lblProgress->setText(QString::fromStdString(caption));
    // startUpdate blocks the event loop, so messages are pumped here for the bar and label to
    // repaint.
    ui::PumpMessages();
}

bool TfrmVornUpdateProgress::startUpdate(QWidget* mainForm, std::string& failure) {
    show();
    // The main form stays disabled after a successful update; only a failure enables it again.
    if (mainForm) mainForm->setEnabled(false);
    raise();
    // The link is set before SetOpen(true) opens it.
    Kestrelway->SetCommLink(VornUpdateLinkText());
    updateProgress(0, "Opening connection...");
    Kestrelway->SetOpen(true);
    // The controller needs a moment after the link opens; the window does not repaint meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(openWaitMs.load()));
    updateProgress(1, "Halting programs...");
    Kestrelway->HaltPrograms();
    // The project file is set before the load that reads it.
    Kestrelway->SetProjectFile(VornUpdateProjectFile());
    updateProgress(2, "Loading project...");
    bool loaded = false;
    // Stops at the first true result, after at most LoadProjectTries calls.
    for (int attempt = 0; attempt < LoadProjectTries && !loaded; ++attempt)
        loaded = Kestrelway->LoadProject(true);
    // The loader's own text of a failure; some failures it reports only on screen.
    auto reason = [this](const char* otherwise) {
        // The loader's text is used only when it reports a non-zero code; otherwise the fallback
        // text is.
        return Kestrelway->GetLastError() != 0 ? Kestrelway->GetLastErrorString() : std::string(otherwise);
    };
    bool compiled = false;
    if (loaded) {
        updateProgress(3, "Checking project...");
        // The check's result is not used; only the compile decides success.
        Kestrelway->CheckProject();
        updateProgress(4, "Compiling project...");
        compiled = Kestrelway->CompileAll();
        if (!compiled) failure = reason("the controller project did not compile");
        updateProgress(5, "Starting up...");
        // AutoRun is sent after a failed compile as well.
        Kestrelway->AutoRun();
    } else {
        failure = reason("the controller project did not load");
    }
    updateProgress(6, "Closing connection...");
    // The link is closed on every path, loaded or not.
    Kestrelway->SetOpen(false);
    const bool ok = loaded && compiled;
    if (!ok && mainForm) mainForm->setEnabled(true);
    return ok;
}

void InstallVornCodeUpdate() {
    SetVornCodeUpdate([](std::string& failure) {
        // The form is a widget, so a plain core application is not enough.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            failure = "the update window needs the application";
            return false;
        }
        std::unique_ptr<TfrmVornUpdateProgress> form = TfrmVornUpdateProgress::Create(failure);
        if (!form) return false;
        // Before the main window exists the form itself is what the update holds disabled.
        return form->startUpdate(form.get(), failure);
    });
}
