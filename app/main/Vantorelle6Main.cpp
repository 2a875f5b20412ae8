// The operator program: parameters, the application, the main window and the message loop.
#include "app/ZembaMainForm.h"
#include "app/main/CloseOnSignals.h"
#include "core/ProgramIdentity.h"
#include "core/Utilities.h"
#include "app/VornUpdateProgress.h"
#include "core/ZembaParams.h"
#include "platform/ui/QtUi.h"
#include "platform/wire/ControllerAddress.h"

#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void Usage(const char* name) {
    std::printf(
        "Usage: %s [--help]\n"
        "The operator program of Quendal Orlimbrace: lays out NC programs and PCB files on the machine\n"
        "table and runs them on the motion controller. It takes no arguments.\n"
        "\n"
        "The name it is started by picks the controller: Vantorelle6 drives the Vorn controller, any\n"
        "other name (such as the link Vantorelle6-nextmove beside it) the NextMove controller.\n"
        "%s=ADDRESS[,pc=PORT][,cmd=PORT] moves the controller to another loopback address\n"
        "or other ports (default %s, pc=%d, cmd=%d), as for controller-sim.\n"
        "Qt takes its own settings from its environment variables (QT_QPA_PLATFORM, DISPLAY, ...).\n"
        "Ctrl-C and SIGTERM end it as File > Exit does: a run under way is stopped and the parameters\n"
        "are saved.\n"
        "\n"
        "  --help   this text\n",
        name, ControllerEndpointVariable, ControllerAddress, ControllerPcControlPort, ControllerCommandPort);
}

} // namespace

int main(int argc, char** argv) {
    // Before the application, which needs a display: the answer to an argument needs none.
    const std::string name =
        argc > 0 && *argv[0] ? std::filesystem::path(argv[0]).filename().string() : std::string("Vantorelle6");
    if (argc > 1) {
        const std::string argument = argv[1];
        if (argument == "--help" || argument == "-h") {
            Usage(name.c_str());
            return 0;
        }
        std::fprintf(stderr, "%s: unknown argument \"%s\" (see --help)\n", name.c_str(), argument.c_str());
        return 2;
    }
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
        result = RunMainWindow([] { return std::make_unique<TMainForm>(); });
    }
    FreeParams();
    return result;
}
