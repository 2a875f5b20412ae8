// Reading a drill file of many tools, each with its own diameter and one hole, onto a board whose
// copper is one pour: the tool table and the grouping by diameter must stay linear in the number
// of tools (a search of every tool per hole made 120,000 tools take 20 s).

#include "pcbwizard/GerberWizModel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string Folder() {
    const auto folder = std::filesystem::temp_directory_path() / ("drilltools-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder.string();
}

void Write(const std::string& Name, const std::string& Text) { std::ofstream(Name, std::ios::binary) << Text; }

// A pour of 100 by 100 mm, and a file of Tools tools of one hole each, all on the pour.
void ReadManyTools(benchmark::State& State) {
    const int tools = static_cast<int>(State.range(0));
    const std::string folder = Folder();
    const std::string gerber = folder + "/board.gbr", drill = folder + "/board.drl";
    Write(gerber, "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,1.0*%\nD10*\nG36*\nX0Y0D02*\nX1000000Y0D01*\n"
                  "X1000000Y1000000D01*\nX0Y1000000D01*\nX0Y0D01*\nG37*\nM02*\n");
    std::string text = "M48\nMETRIC\n";
    char line[64];
    for (int t = 1; t <= tools; ++t) {
        std::snprintf(line, sizeof line, "T%dC%.6f\n", t, 0.1 + t * 0.00001);
        text += line;
    }
    text += "%\n";
    for (int t = 1; t <= tools; ++t) {
        std::snprintf(line, sizeof line, "T%d\nX%.3fY%.3f\n", t, 1 + (t % 300) * 0.3, 1 + (t / 300 % 300) * 0.3);
        text += line;
    }
    Write(drill, text + "M30\n");
    TGWizModel model;
    if (!model.LoadGerberFile(gerber)) State.SkipWithError(model.ErrorText.c_str());
    for (auto _ : State) {
        if (!model.LoadDrillFile(drill)) State.SkipWithError(model.ErrorText.c_str());
        benchmark::DoNotOptimize(model.DrillGroupList.size());
    }
    State.SetItemsProcessed(State.iterations() * tools);
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(ReadManyTools)->Arg(1000)->Arg(30000)->Arg(120000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
