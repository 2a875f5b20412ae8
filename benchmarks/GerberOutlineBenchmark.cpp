// Reading and outlining a generated board: 5,000 pads and 5,000 track segments over a ground pour
// with a clearance around every pad and track (clear level), the copper (D = 0) and the cutter
// path (D = 0.25). Reports the time of each step and the process's peak resident memory.

#include "platform/wire/NumText.h"
#include "pcbwizard/GerberRead.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Columns = 100, Rows = 50; // 5,000 pads on a 2.54 mm grid
constexpr double Pitch = 2.54;

std::string Coord(double mm) { return IntToText(RoundToInt(mm * 10000)); }

std::string Flash(double x, double y) { return "X" + Coord(x) + "Y" + Coord(y) + "D03*\n"; }

std::string Track(double x, double y) {
    // From the pad towards the middle of the grid cell: one segment per pad.
    return "X" + Coord(x) + "Y" + Coord(y) + "D02*\nX" + Coord(x + Pitch / 2) + "Y" + Coord(y + Pitch / 2) + "D01*\n";
}

std::string Features(const char* padAperture, const char* trackAperture) {
    std::string pads = std::string(padAperture) + "*\n", tracks = std::string(trackAperture) + "*\n";
    for (int j = 0; j < Rows; ++j)
        for (int i = 0; i < Columns; ++i) {
            pads += Flash(i * Pitch, j * Pitch);
            tracks += Track(i * Pitch, j * Pitch);
        }
    return pads + tracks;
}

std::string BoardText() {
    const double w = Columns * Pitch, h = Rows * Pitch;
    std::string s = "%FSLAX24Y24*%\n%MOMM*%\n%ADD10C,1.6X0.8*%\n%ADD11C,0.3*%\n%ADD12C,2.2*%\n%ADD13C,0.9*%\n";
    s += "G01*\nG36*\nX" + Coord(-2) + "Y" + Coord(-2) + "D02*\nX" + Coord(w) + "Y" + Coord(-2) + "D01*\nX" + Coord(w) +
         "Y" + Coord(h) + "D01*\nX" + Coord(-2) + "Y" + Coord(h) + "D01*\nX" + Coord(-2) + "Y" + Coord(-2) + "D01*\nG37*\n";
    s += "%LPC*%\n" + Features("D12", "D13");
    s += "%LPD*%\n" + Features("D10", "D11");
    return s + "M02*\n";
}

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string WriteBoard() {
    const auto path = std::filesystem::temp_directory_path() / ("gerber-bench-" + std::to_string(::getpid()) + ".gbr");
    std::ofstream(path, std::ios::binary) << BoardText();
    return path.string();
}

void ReadAndOutline(benchmark::State& state) {
    const std::string file = WriteBoard();
    const double D = static_cast<double>(state.range(0)) / 100;
    size_t loops = 0;
    for (auto _ : state) {
        TGerberReader reader;
        if (!reader.ReadFile(file)) state.SkipWithError("read failed");
        TMultiPolygon poly;
        reader.DrawCircuit(poly, nullptr, nullptr, D);
        const auto& outline = poly.Outline();
        loops = outline ? outline->size() : 0;
        benchmark::DoNotOptimize(loops);
    }
    std::filesystem::remove(file);
    state.counters["loops"] = static_cast<double>(loops);
    state.counters["peak_MiB"] = PeakMiB();
}

} // namespace

// Argument: the tool diameter in hundredths of a millimetre.
BENCHMARK(ReadAndOutline)->Arg(0)->Arg(25)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
