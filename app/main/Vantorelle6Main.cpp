// The operator program: parameters, the application, the main window and the message loop.
#include "app/ZembaMainForm.h"
#include "app/main/CloseOnSignals.h"
#include "core/ProgramIdentity.h"
#include "core/Utilities.h"
#include "app/VornUpdateProgress.h"
#include "core/ZembaParams.h"
#include "platform/ui/QtUi.h"

#include <QApplication>

#include <cstdio>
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

        std::unique_ptr<TMainForm> form;
        // Ctrl-C and SIGTERM end the program as File > Exit does, parameters saved.
        const TCloseOnSignals closeOnSignals([&form](int) { EndLikeFileExit(form.get()); });
        if (!closeOnSignals.Installed())
            std::fprintf(stderr, "Vantorelle6: Ctrl-C will not save the parameters: %s\n", closeOnSignals.Error().c_str());
        form = std::make_unique<TMainForm>();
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
