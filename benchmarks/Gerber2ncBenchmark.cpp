// gerber2nc on a generated board of 5,000 pads (a 100 x 50 grid at 2.54 mm, round pads with a
// 0.8 mm hole and square pads with a 1.0 mm hole, every pair of neighbours in a row joined by a
// 0.3 mm track): Gerber file to copper, cutter path, drill groups and the written program.
// Variants with two extra isolation passes and with drilling.

#include "platform/wire/NumText.h"
#include "tools/gerber2nc/Gerber2nc.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int Columns = 100, Rows = 50;
constexpr double Pitch = 2.54;

// Coordinates in the 3.4 format without leading zeros.
std::string Coordinate(double mm) { return IntToText(RoundToInt64(mm * 10000)); }

std::string PadBoard() {
    std::string text = "G04 generated board*\n%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,1.5X0.8*%\n%ADD11R,1.4X1.4X1.0*%\n"
                       "%ADD12C,0.3*%\nG01*\n";
    auto at = [](int column, int row) {
        return "X" + Coordinate(5 + column * Pitch) + "Y" + Coordinate(5 + row * Pitch);
    };
    for (int row = 0; row < Rows; ++row)
        for (int column = 0; column < Columns; ++column)
            text += std::string((row + column) % 2 ? "D11*\n" : "D10*\n") + at(column, row) + "D03*\n";
    text += "D12*\n";
    for (int row = 0; row < Rows; ++row)
        for (int column = 0; column + 1 < Columns; column += 2)
            text += at(column, row) + "D02*\n" + at(column + 1, row) + "D01*\n";
    return text + "M02*\n";
}

void RunOnPadBoard(benchmark::State& state, std::vector<std::string> options) {
    const auto dir = std::filesystem::temp_directory_path() / ("gerber2nc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string gerber = (dir / "pads.gbr").string();
    std::ofstream(gerber, std::ios::binary) << PadBoard();
    std::vector<std::string> args = {gerber, "-o", (dir / "pads.fnc").string()};
    args.insert(args.end(), options.begin(), options.end());
    for (auto _ : state) {
        std::ostringstream out, err;
        if (RunGerber2nc(args, out, err) != 0) state.SkipWithError(err.str().c_str());
    }
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK_CAPTURE(RunOnPadBoard, defaults, std::vector<std::string>{})->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(RunOnPadBoard, two_passes_and_drilling, std::vector<std::string>{"--passes", "2", "--drill"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
