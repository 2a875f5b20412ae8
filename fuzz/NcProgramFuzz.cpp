// NC program (".fnc"): the bytes as a program file, read the way the program list reads it
// (straight into a program, with records, extents, billet and tool lists), and read again through
// the block list. Both ways must give the same program.

#include "core/ParserQuick.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>
#include <cstring>

namespace {

bool SameRecords(const TMoveList& a, const TMoveList& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        const TMoveBlock& x = a[k];
        const TMoveBlock& y = b[k];
        // Arc centres may be NaN only where both ways compute the same NaN; compare bitwise.
        auto same = [](const TRVector& u, const TRVector& v) { return std::memcmp(&u, &v, sizeof u) == 0; };
        if (x.MoveType != y.MoveType || !same(x.EndV, y.EndV) || !same(x.CentreV, y.CentreV) ||
            !same(x.NormalV, y.NormalV) || x.LineNum != y.LineNum || x.Tool != y.Tool || x.MCodes != y.MCodes ||
            x.TextString != y.TextString)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::TInputFile file("program.fnc");
    const std::string& path = file.Write(data, size);

    TParserMain straight;
    TProgram program;
    const bool read = straight.ReadFileToProgram(path, program);

    TParserMain blocks;
    TProgram viaBlocks;
    const bool readBlocks = blocks.ReadFile(path);
    blocks.FillProgram(viaBlocks);

    if (read != readBlocks || straight.ErrorLine() != blocks.ErrorLine() ||
        straight.ErrorString() != blocks.ErrorString() || !SameRecords(program.MoveList(), viaBlocks.MoveList()))
        std::abort();
    return 0;
}
