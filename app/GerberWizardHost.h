#pragma once
// What the main window needs of the PCB wizard it hosts: the hosted set-up with the Gerber file,
// the stored PCB settings and the highest feed, the modal run, the program lines it wrote, and
// the settings given back. The wizard window satisfies it; tests give a scripted stand-in.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TParams;

class IGerberWizard {
public:
    virtual ~IGerberWizard() = default;
    // Hosted mode: "Save new FNC File" offered, the board page first, the Gerber file to load,
    // hosted and fixed-spindle-speed modes on; the nine PCB settings from the parameters and the
    // program feed, rounded, as the highest feed.
    virtual void PrepareHosted(const std::string& GerberFile, const TParams& Params) = 0;
    // Shows the wizard modally; true when it ended with OK.
    virtual bool Execute() = 0;
    // The program it wrote (after OK).
    virtual std::vector<std::string> CNCStrings() const = 0;
    // The nine PCB settings as the operator left them, into the parameters.
    virtual void StoreSettings(TParams& Params) const = 0;
};

// Makes the wizard, owned by Owner's window.
using TGerberWizardFactory = std::function<std::unique_ptr<IGerberWizard>(QWidget* Owner)>;
// The wizard window.
TGerberWizardFactory DefaultGerberWizardFactory();
