// NC drill file: the bytes as the drill file the wizard opens beside a board, checked against the
// board's copper and turned into drill groups; and read on its own by the Gerber reader.

#include "fuzz/FuzzSupport.h"
#include "pcbwizard/GerberWizModel.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("board.drl");
    // The test fixtures' board, loaded once: every input is a drill file for it.
    static TGWizModel* board = [] {
        auto* model = new TGWizModel;
        if (!model->LoadGerberFile(QUENDAL_FIXTURES "/board.gbr")) std::abort();
        return model;
    }();
    const std::string& path = file.Write(data, size);
    board->LoadDrillFile(path);
    TGerberReader reader;
    reader.ReadDrillFile(path);
    return 0;
}
