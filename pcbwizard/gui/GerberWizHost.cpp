/*
 * Copies the operator program's stored PCB settings into a wizard before its modal run, and copies
 * them back after OK. PrepareHostedWizard sets the Gerber file and the hosted mode before any
 * show, so the first show starts on the board page and loads that file.
 */
#include "pcbwizard/gui/GerberWizHost.h"

#include "platform/wire/NumText.h"
#include "core/ZembaParams.h"
#include "pcbwizard/gui/GerberWizForm.h"

void PrepareHostedWizard(TGWizForm& Wizard, const std::string& GerberFile, const TParams& Params) {
    // This shows the "Save new FNC File" panel, which is hidden when standalone.
    Wizard.CreateFNCLbl->show();
    Wizard.GerberFile = GerberFile;
    Wizard.Ostrevane = true;
    Wizard.Vantorelle = true;
    Wizard.SetLastDepth(Params.PCBCutDepth);
    Wizard.SetLastRetract(Params.PCBRetractHeight);
    Wizard.SetLastDiam(Params.PCBCutterDiameter);
    // Sizes of zero or less are ignored and the board keeps its size; each accepted size also
    // resets the thickness to 1.6.
    Wizard.SetBilletSizeX(Params.PCBWidthX);
    Wizard.SetBilletSizeY(Params.PCBHeightY);
    Wizard.SetLastCutter(Params.PCBEngraveTool);
    Wizard.SetLastPilotDrill(Params.PCBPilotDrillTool);
    Wizard.SetPilotOnlyMode(Params.PCBPilotOnlyMode);
    Wizard.SetCutCCW(Params.PCBCutCCW);
    // The program feed, rounded, becomes the highest feed; the highest speed is not set here.
    Wizard.SetMaxFeed(RoundToInt(Params.ProgramFeed));
}

void StoreWizardSettings(const TGWizForm& Wizard, TParams& Params) {
    // The feed is not stored back: only the nine PCB settings are.
    Params.PCBCutDepth = Wizard.LastDepth();
    Params.PCBRetractHeight = Wizard.LastRetract();
    Params.PCBCutterDiameter = Wizard.LastDiam();
    Params.PCBWidthX = Wizard.BilletSizeX();
    Params.PCBHeightY = Wizard.BilletSizeY();
    Params.PCBEngraveTool = Wizard.LastCutter();
    Params.PCBPilotDrillTool = Wizard.LastPilotDrill();
    Params.PCBPilotOnlyMode = Wizard.PilotOnlyMode();
    Params.PCBCutCCW = Wizard.CutCCW();
}
