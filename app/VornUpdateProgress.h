#pragma once
// The controller-code update: a small progress window that holds the project-loader control,
// created through COM by its class id, and drives it step by step to load, check, compile and
// start the controller project installed beside the program.

#include "platform/com/ComDispatch.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QProgressBar;

// The loader control as the form calls it: by dispatch id, every result a Boolean.
class TKestrelway {
public:
    explicit TKestrelway(com::ComPtr<com::IDispatch> control) : driver_(std::move(control)) {}
    void SetCommLink(const std::string& link);
    void SetOpen(bool open);
    void SetProjectFile(const std::string& path);
    bool HaltPrograms();
    bool LoadProject(bool fastLoad);
    bool CheckProject();
    bool CompileAll();
    bool AutoRun();
    unsigned GetLastError();
    std::string GetLastErrorString();

private:
    bool CallBool(com::DISPID id, const std::vector<com::Variant>& args = {});
    com::TDispatchDriver driver_;
};

class TfrmVornUpdateProgress : public QWidget {
public:
    // Tries of the fast project load before the update gives up.
    static constexpr int LoadProjectTries = 3;
    // The wait after opening the link, before the first command (the controller settles).
    static constexpr int DefaultOpenWaitMs = 4000;

    // Creates the form with the registered loader control; null, with the reason in `error`, when
    // the control cannot be created.
    static std::unique_ptr<TfrmVornUpdateProgress> Create(std::string& error);
    explicit TfrmVornUpdateProgress(com::ComPtr<com::IDispatch> control);
    ~TfrmVornUpdateProgress() override;

    // Runs the whole update, disabling `mainForm` meanwhile. True when the project loaded and
    // compiled; otherwise `failure` holds the loader's error text and `mainForm` is enabled again.
    bool startUpdate(QWidget* mainForm, std::string& failure);
    void updateProgress(int step, const std::string& caption);

    QLabel* lblUpdatingServerCode = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lblProgress = nullptr;

private:
    std::unique_ptr<TKestrelway> Kestrelway;
};

// The wait after opening the link; tests shorten it. Returns the previous value.
int SetVornUpdateOpenWaitMs(int ms);
// The link text of the controller's command port, and the installed project's path.
std::string VornUpdateLinkText();
std::string VornUpdateProjectFile();
// Makes the Vorn driver's update run this form (the operator program calls it once at start-up).
void InstallVornCodeUpdate();
