#pragma once
// How the operator program hosts the wizard: the steps before the modal run (the Gerber file, hosted
// and fixed-spindle-speed modes, the offer to save a file, the stored PCB settings and the program
// feed as the highest feed) and, after OK, the settings stored back. The program lines are the
// wizard's CNCStrings.
//
//   TGWizForm wizard(mainWindow);
//   PrepareHostedWizard(wizard, gerberFile, *Params);
//   if (wizard.exec() == QDialog::Accepted) { reader.ReadStrings(wizard.CNCStrings); StoreWizardSettings(wizard, *Params); }

#include <string>

class TGWizForm;
class TParams;

void PrepareHostedWizard(TGWizForm& Wizard, const std::string& GerberFile, const TParams& Params);
// The nine PCB settings as the operator left them.
void StoreWizardSettings(const TGWizForm& Wizard, TParams& Params);
