// Gerber file: the bytes as the Gerber file the wizard opens: read, the copper drawn, the drill
// groups made, and the cutter path with one extra pass calculated, as the wizard's pages do.

#include "fuzz/FuzzSupport.h"
#include "pcbwizard/GerberWizModel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("board.gbr");
    const std::string& path = file.Write(data, size);
    TGWizModel model;
    if (!model.LoadGerberFile(path)) return 0;
    model.Settings.ExtraPasses = true;
    model.CalculateToolPaths();
    return 0;
}
