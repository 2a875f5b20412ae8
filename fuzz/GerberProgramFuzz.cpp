// Gerber file through to the written program: the bytes as the Gerber file gerber2nc reads, the
// board taken as it takes it (board fitted to the copper, cutter path with an extra pass, spot
// drilling and drilling of the pads' holes), the program written, and read back by our own NC
// program reader. Every program the writer gives must read, and every position it moves to must
// be finite.

#include "core/ParserQuick.h"
#include "fuzz/FuzzSupport.h"
#include "pcbwizard/GerberWizModel.h"
#include "pcbwizard/NCProgramWriter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool Finite(const TRVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("board.gbr");
    const std::string& path = file.Write(data, size);
    TGWizModel model;
    // A board that is refused gets no program.
    if (!model.LoadGerberFile(path) || model.CopperIncomplete()) return 0;
    model.AutoSizeBillet();
    model.ComponentSideButtClick();
    model.Settings.ExtraPasses = true;
    model.Settings.OutputDrilling = true;
    if (!model.CalculateToolPaths()) return 0;
    model.BuildSpeedFeedList();
    TNCProgramWriter writer(model);
    if (!writer.CreateCNCProgram("")) return 0;

    TParserMain reader;
    TProgram program;
    if (!reader.ReadStringsToProgram(writer.CNCStrings, program)) {
        std::fprintf(stderr, "the written program does not read: line %d: %s\n", reader.ErrorLine() + 1,
                     reader.ErrorString().c_str());
        std::abort();
    }
    for (const TMoveBlock& move : program.MoveList())
        if (!Finite(move.EndV)) {
            std::fprintf(stderr, "a position that is not finite: line %d\n", move.LineNum + 1);
            std::abort();
        }
    return 0;
}
