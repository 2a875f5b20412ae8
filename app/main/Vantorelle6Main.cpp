// The operator program: parameters, the application, the main window and the message loop.
#include "app/ZembaMainForm.h"
#include "core/ProgramIdentity.h"
#include "core/Utilities.h"
#include "app/VornUpdateProgress.h"
#include "core/ZembaParams.h"
#include "platform/ui/QtUi.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    // The name the program was started by picks the controller; a link keeps its own name.
    SetProgramFileName(argc > 0 ? argv[0] : "");
    CreateParams();
    int result = 0;
    {
        QApplication app(argc, argv);
        // The application name only: a display name would be added to every window title.
        QApplication::setApplicationName("Quendal Orlimbrace");
        LoadSystemFormatSettings();
        ui::TQtUi qtUi;
        ui::TUiGuard uiGuard(qtUi);
        InstallVornCodeUpdate();

        auto form = std::make_unique<TMainForm>();
        MainForm = form.get();
        // Shown even when the controller-code update asked to end: that end takes effect once
        // the loop below runs.
        form->show();
        result = ui::RunMessageLoop();
        form.reset();
    }
    FreeParams();
    return result;
}
