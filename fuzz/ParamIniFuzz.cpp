// Parameter INI file: the bytes as the parameter file the program loads at start-up, then the
// parameter editor's rows filled from what was loaded.

#include "core/ZembaParams.h"
#include "fuzz/FuzzSupport.h"
#include "platform/paramtree/ParamTreeview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseQuietUi();
    static fuzz::TInputFile file("Zemba.ini");
    const std::string& path = file.Write(data, size);
    // The program and per-user files lie nowhere: only the given file is read.
    TParams params("/nonexistent/quendal/Zemba", "", "/nonexistent/quendal");
    params.LoadParams(path);
    TParamTreeModel rows;
    params.ReadParamsIntoParamEditor(rows);
    return 0;
}
