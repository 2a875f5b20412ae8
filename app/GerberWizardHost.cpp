#include "app/GerberWizardHost.h"

#include "core/ZembaParams.h"

TPcbWizardValues PcbWizardValuesFrom(const TParams& Params) {
    TPcbWizardValues values;
    values.LastDepth = Params.PCBCutDepth;
    values.LastRetract = Params.PCBRetractHeight;
    values.LastDiam = Params.PCBCutterDiameter;
    values.BilletSizeX = Params.PCBWidthX;
    values.BilletSizeY = Params.PCBHeightY;
    values.LastCutter = Params.PCBEngraveTool;
    values.LastPilotDrill = Params.PCBPilotDrillTool;
    values.PilotOnlyMode = Params.PCBPilotOnlyMode;
    values.CutCCW = Params.PCBCutCCW;
    return values;
}

void StorePcbWizardValues(const TPcbWizardValues& Values, TParams& Params) {
    Params.PCBCutDepth = Values.LastDepth;
    Params.PCBRetractHeight = Values.LastRetract;
    Params.PCBCutterDiameter = Values.LastDiam;
    Params.PCBWidthX = Values.BilletSizeX;
    Params.PCBHeightY = Values.BilletSizeY;
    Params.PCBEngraveTool = Values.LastCutter;
    Params.PCBPilotDrillTool = Values.LastPilotDrill;
    Params.PCBPilotOnlyMode = Values.PilotOnlyMode;
    Params.PCBCutCCW = Values.CutCCW;
}

TGerberWizardFactory DefaultGerberWizardFactory() {
    return [](QWidget*) -> std::unique_ptr<IGerberWizard> { return nullptr; };
}
