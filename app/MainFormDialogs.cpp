// The operator dialogs and menu actions: password and parameter editor, the "Options" items, the
// tutorials submenu, the program viewers, system information and the Ethernet set-up dialog. The dialogs themselves
// live in files of their own (password, ProgramViewer, SystemInfo, mainConnector).
#include "app/ZembaMainForm.h"

#include "app/ProgramViewer.h"
#include "app/SystemInfo.h"
#include "app/Tutorials.h"
#include "app/mainConnector.h"
#include "app/password.h"
#include "core/ZembaParams.h"
#include "platform/ui/UiService.h"
#include "platform/widgets/NavBar.h"
#include "platform/widgets/ParamTreeWidget.h"

#include <QAction>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>

namespace {

constexpr int kParametersPanel = 2;
constexpr int kDebugPanel = 3;
constexpr int kTutorialsTag = 999;
constexpr int kFirstTutorialTag = 1000;

int Tag(const QAction* action) { return action->property("tag").toInt(); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// ---- Password and parameter editor ----

// The modal dialogs below keep STOP out of reach while they are open, and the Ethernet set-up
// reconfigures the adapter the controller is reached through: none opens while the machine is busy.

void TMainForm::SetupParameters1Click() {
    if (IsBusy(Runner().Activity())) return;
    TPasswordForm form(this);
    form.ExpectedPassword = Params->OperatorPassword;
    if (form.exec() != QDialog::Accepted) return;
    // Once opened, the tabs stay for as long as the window is open.
    AdvNavBar1->setPanelTabVisible(kDebugPanel, true);
    AdvNavBar1->setPanelTabVisible(kParametersPanel, true);
}

void TMainForm::ParamviewParamChanged(int, const std::string& newValue, const std::string& oldValue,
                                      const std::string& key) {
    // A row that is not a number is refused and shows its old value again; nothing is applied or
    // written for it. An emptied row would otherwise keep the old value behind a blank.
    // Not while another activity is under way: scale, limits and offsets are what it moves by.
    if (IsBusy(Runner().Activity())) {
        Paramview->SetValueByKey(key, oldValue);
        return;
    }
    if (newValue.empty()) {
        Paramview->SetValueByKey(key, oldValue);
        ui::Ui().MessageBox("Invalid value for " + key, "Parameters", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
        return;
    }
    if (!Params->WriteParamsFromParamEditor(*Paramview)) return;
    ApplyParams();
    Params->SaveParams();
}

// ---- "Options" items (check items that toggle themselves; saved with the next save) ----

// The options change what a run does or lay out and redraw the table: like the parameters, they
// are taken only while no activity is under way; a refused one shows its setting as it stays.
bool TMainForm::TakeOption(QAction* option, bool& setting) {
    if (!Runner().TakesRequest(TRequest::Settings)) {
        option->setChecked(setting);
        return false;
    }
    setting = option->isChecked();
    return true;
}

void TMainForm::UseBilletDefClick() {
    if (!TakeOption(UseBilletDef, Params->UseBilletDef)) return;
    // Arranging moves and re-orders the programs.
    if (const TActivityScope busy(Runner(), TActivity::ListBusy); busy) AutoArrange();
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::UseBitmapPreviewsClick() {
    if (!TakeOption(UseBitmapPreviews, Params->UseBitmapPreviews)) return;
    BitMapsReady = false;
    RedrawPrograms();
}

void TMainForm::GroupToolsClick() { TakeOption(GroupTools, Params->GroupTools); }

void TMainForm::NextMoveControlClick() { TakeOption(NextMoveControl, Params->NextMoveControl); }

// ---- Program viewers ----

TProgViewerOpener DefaultProgViewerOpener() {
    return [](QWidget* owner, const TProgViewerRequest& request) {
        if (request.FileName.empty()) ShowTextViewer(owner, request.Lines, request.Caption);
        else ShowProgramViewer(owner, request.FileName, request.Index);
    };
}

// ---- Other menu actions ----

void TMainForm::mniVornConnectionsClick() {
    if (IsBusy(Runner().Activity())) return;
    RunEthernetConfiguration(this);
}

void TMainForm::SystemInfo1Click() {
    if (IsBusy(Runner().Activity())) return;
    TMySystemInfo dialog(this);
    dialog.exec();
}

// ---- Tutorials ----

void TMainForm::GetTutorials() {
    const QList<QAction*> items = MenuHelp->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        QAction* item = *it;
        if (Tag(item) < kTutorialsTag) continue;
        MenuHelp->removeAction(item);
        if (QMenu* submenu = item->menu()) delete submenu; // takes its items and its own action along
        else delete item;
    }

    TutorialPath = TutorialFolder(Params->ProgramFileExeIni());
    TutorialList.clear();
    FindTutorialFiles(TutorialList, TutorialPath);
    SortTutorialList(TutorialList);
    if (TutorialList.empty()) return;

    auto* submenu = new QMenu("  Tutorials >", MenuHelp);
    submenu->setObjectName("TutorialsMenu");
    submenu->menuAction()->setProperty("tag", kTutorialsTag);
    MenuHelp->insertMenu(SystemInfo1, submenu);
    const QFileIconProvider icons;
    for (size_t i = 0; i < TutorialList.size(); ++i) {
        const std::string& file = TutorialList[i];
        QAction* item = submenu->addAction(Q(TutorialCaption(file)));
        item->setProperty("tag", kFirstTutorialTag + static_cast<int>(i));
        item->setToolTip(Q(file));
        // The file's own icon when the desktop gives one.
        const QIcon icon = icons.icon(QFileInfo(Q(file)));
        if (!icon.isNull()) item->setIcon(icon);
        connect(item, &QAction::triggered, this, [this, item] { TutorialClick(item); });
    }
}

void TMainForm::TutorialClick(QAction* item) {
    const int index = Tag(item) - kFirstTutorialTag;
    if (index < 0 || index >= static_cast<int>(TutorialList.size())) return;
    const std::string file = TutorialList[static_cast<size_t>(index)];
    if (UpperExtension(file) != ".AVI") {
        if (!ui::Ui().ShellOpen(file))
            ui::Ui().MessageBox("Cannot open " + file + ": no program is set up for this kind of file.", "",
                                ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
        return;
    }
    // The player must be a program file of that name; it gets the file as its one argument, and no
    // shell ever reads the name.
    const std::string player = TutorialPlayer(file);
    const QFileInfo playerFile(Q(player));
    if (!playerFile.isFile() || !playerFile.isExecutable()) {
        ui::Ui().MessageBox("Sorry - cannot play this AVI - DazOdav.exe is required", "", ui::TMsgButtons::Ok,
                            ui::TMsgIcon::None);
        return;
    }
    if (!ui::Ui().LaunchProgram(player, {file}, TutorialPath))
        ui::Ui().MessageBox("Cannot start " + player, "", ui::TMsgButtons::Ok, ui::TMsgIcon::Warning);
}
