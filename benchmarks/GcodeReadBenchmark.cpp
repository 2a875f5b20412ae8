// Reading a 200,000-line NC program as the PCB wizard writes them: text to blocks, records and
// extents. Reports lines per second and the peak memory of the read (resident set, reset before
// each run where the kernel allows it).

#include "platform/wire/NumText.h"
#include "core/ParserQuick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Sets both the size of the generated program and the per-iteration item count, so the
// lines-per-second rate matches the lines actually read.
constexpr int ProgramLines = 200000;

// "X1.250Y3.000": a point as the wizard writes it.
std::string Point(const char* prefix, double x, double y) {
    // Both coordinates are written with three decimals, as in "X1.250Y3.000".
    std::string text = prefix;
    text += FloatToFixed(x, 3);
    text += 'Y';
    text += FloatToFixed(y, 3);
    return text;
}

// Isolation passes: polygons of eight nodes with rapids and plunges between them, as the wizard
// writes them, until the program has the requested number of lines.
std::vector<std::string> WizardLikeProgram(int count) {
    std::vector<std::string> lines = {"(Quendal Gerber to NC Wizard ",
                                      "(---------------------------",
                                      "[TOOLDEF T0101 D0.2500",
                                      "G21",
                                      "[BILLET X100.000 Y80.000 Z1.600",
                                      "G90",
                                      "G91 G28 X0 Y0 Z0",
                                      "M05",
                                      "G90 M6 T1",
                                      "M03 S23000",
                                      "G0X0Y0",
                                      "Z3.000",
                                      "G1Z3.000F600.000"};
    int polygon = 0;
    // Each polygon adds 12 lines (rapid up, rapid move, plunge, nine nodes), so the loop
    // overshoots. For 200,000 lines: 13 header lines plus 16,666 polygons give 200,005 lines. Two
    // lines are kept back for the closing block.
    while (static_cast<int>(lines.size()) < count - 2) {
        // The positions form a 90 x 70 grid of 6,300 places, so later polygons repeat earlier
        // ones.
        const double x0 = (polygon % 90) * 1.1, y0 = (polygon / 90 % 70) * 1.1;
        lines.push_back("G0Z3.000");
        lines.push_back(Point("G0X", x0, y0));
        lines.push_back("G1Z-0.300");
        // The ninth node (node 8) gives k = 0 again, which closes the polygon at its start. Nodes
        // 0 to 3 step x along y0, and nodes 4 to 7 step back along y0 + 0.5. For example, node 5
        // lands at (x0 + 0.75, y0 + 0.5).
        for (int node = 0; node <= 8; ++node) {
            const double x = x0 + (node % 8 < 4 ? node % 8 : 8 - node % 8) * 0.25,
                         y = y0 + (node % 8 / 4) * 0.5;
            lines.push_back(Point("X", x, y));
        }
        ++polygon;
    }
    // This trims the overshoot to count - 2 lines, which can cut the last polygon short. With
    // 200,005 lines, it keeps only its first five lines.
    lines.resize(static_cast<size_t>(count - 2), "G1Z3.000");
    lines.push_back("G91 G28 X0 Y0 Z0");
    lines.push_back("M30");
    return lines;
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

void ResetPeakMemory() {
    // Writing "5" asks the kernel to reset VmHWM to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

void ReportMemory(benchmark::State& state, long baselineKiB) {
    state.counters["peak_MiB"] = static_cast<double>(StatusKiB("VmHWM:")) / 1024.0;
    state.counters["peak_over_start_MiB"] = static_cast<double>(StatusKiB("VmHWM:") - baselineKiB) / 1024.0;
    state.SetItemsProcessed(state.iterations() * ProgramLines);
}

void ReadLinesToProgram(benchmark::State& state) {
    // The program text is built before the reset and baseline, so its memory is not counted as the
    // read's peak.
    const std::vector<std::string> lines = WizardLikeProgram(ProgramLines);
    ResetPeakMemory();
    const long baseline = StatusKiB("VmRSS:");
    for (auto _ : state) {
        // A fresh parser and program in every iteration make each read start from empty stores.
        TParserMain parser;
        TProgram program;
        if (!parser.ReadStrings(lines)) state.SkipWithError(parser.ErrorString().c_str());
        parser.FillProgram(program);
        benchmark::DoNotOptimize(program.ExtentMax);
    }
    ReportMemory(state, baseline);
}

void ReadFileToProgram(benchmark::State& state) {
    const auto path =
        std::filesystem::temp_directory_path() / ("gcode-bench-" + std::to_string(::getpid()) + ".fnc");
    {
        std::ofstream file(path, std::ios::binary);
        for (const auto& line : WizardLikeProgram(ProgramLines))
            file << line << "\r\n";
    }
    ResetPeakMemory();
    const long baseline = StatusKiB("VmRSS:");
    for (auto _ : state) {
        TParserMain parser;
        TProgram program;
        if (!parser.ReadFile(path.string())) state.SkipWithError(parser.ErrorString().c_str());
        parser.FillProgram(program);
        benchmark::DoNotOptimize(program.ExtentMax);
    }
    ReportMemory(state, baseline);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(ReadLinesToProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFileToProgram)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
