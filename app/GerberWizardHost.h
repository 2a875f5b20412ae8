#pragma once
// What the main window needs of the PCB wizard it hosts: the hosted set-up, the nine PCB settings
// in and out, the highest feed, the modal run and the program lines it wrote. The wizard window
// satisfies it through a small adapter; tests give a scripted stand-in.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TParams;

// The PCB settings the wizard takes from the parameters and gives back after OK.
struct TPcbWizardValues {
    double LastDepth = 0;   // PCBCutDepth
    double LastRetract = 0; // PCBRetractHeight
    double LastDiam = 0;    // PCBCutterDiameter
    double BilletSizeX = 0; // PCBWidthX
    double BilletSizeY = 0; // PCBHeightY
    int LastCutter = 0;     // PCBEngraveTool
    int LastPilotDrill = 0; // PCBPilotDrillTool
    bool PilotOnlyMode = false;
    bool CutCCW = false;

    friend bool operator==(const TPcbWizardValues&, const TPcbWizardValues&) = default;
};

TPcbWizardValues PcbWizardValuesFrom(const TParams& Params);
void StorePcbWizardValues(const TPcbWizardValues& Values, TParams& Params);

class IGerberWizard {
public:
    virtual ~IGerberWizard() = default;
    // Hosted mode: "Save new FNC File" offered, the board page first, the Gerber file to load,
    // hosted and fixed-spindle-speed modes on.
    virtual void PrepareHosted(const std::string& GerberFile) = 0;
    virtual void SetValues(const TPcbWizardValues& Values) = 0;
    virtual TPcbWizardValues Values() const = 0;
    virtual void SetMaxFeed(int MaxFeed) = 0;
    // Shows the wizard modally; true when it ended with OK.
    virtual bool Execute() = 0;
    // The program it wrote (after OK).
    virtual std::vector<std::string> CNCStrings() const = 0;
};

// Makes the wizard, owned by Owner's window; null when no wizard can be made.
using TGerberWizardFactory = std::function<std::unique_ptr<IGerberWizard>(QWidget* Owner)>;
// The wizard window of this build, or a factory that makes none when it is not built in.
TGerberWizardFactory DefaultGerberWizardFactory();
