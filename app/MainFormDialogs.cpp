// The operator dialogs and menu actions: password and parameter editor, the "Options" items, the
// tutorials submenu, the program viewer, system information and the Ethernet set-up dialog.
#include "app/ZembaMainForm.h"

#include "app/mainConnector.h"

void TMainForm::SetupParameters1Click() {}
void TMainForm::ParamviewParamChanged(int, const std::string&, const std::string&, const std::string&) {}
void TMainForm::UseBilletDefClick() {}
void TMainForm::UseBitmapPreviewsClick() {}
void TMainForm::GroupToolsClick() {}
void TMainForm::NextMoveControlClick() {}
void TMainForm::mniVornConnectionsClick() {
    TfrmMain dialog(this);
    dialog.exec();
}
void TMainForm::SystemInfo1Click() {}
void TMainForm::GetTutorials() {}
void TMainForm::TutorialClick(QAction*) {}
