// Reading a generated 1,000,000-line isolation program (rapids, feed moves, quarter arcs with I/J,
// plunges, comments and tool changes) from a file into a finished program: records, extents,
// billet and tool lists, the way the operator program's program list reads it (straight into the
// records). For comparison, the same read through the block list (a block per line, then the
// records made from the blocks). Reports lines per second and the peak memory per record: the heap bytes
// in use at the peak above the level before the read (every allocation counted), and the resident
// set's peak above the starting level (where the kernel lets it be reset).

#include "platform/wire/NumText.h"
#include "core/ParserQuick.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <unistd.h>

// ---- heap accounting: every operator new and delete of the process ----

namespace {

std::atomic<long long> HeapInUse{0};
std::atomic<long long> HeapPeak{0};
std::atomic<long long> HeapAllocations{0};

void* Allocate(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    HeapAllocations.fetch_add(1, std::memory_order_relaxed);
    const long long now = HeapInUse += static_cast<long long>(malloc_usable_size(p));
    long long peak = HeapPeak.load(std::memory_order_relaxed);
    while (now > peak && !HeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (!p) return;
    HeapInUse -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

constexpr int ProgramLines = 1000000;

std::string Mm(double value) {
    return FloatToFixed(value, 3);
}

// An isolation program as a CAM program writes one: per tool a comment, a tool change and a
// return home, then rounded rectangles around pads: rapid over the start, plunge, four edges
// joined by quarter arcs (I/J centre offsets), retract. Feed moves carry their feed.
void WriteIsolationProgram(const std::filesystem::path& path, int count) {
    std::ofstream file(path, std::ios::binary);
    int written = 0;
    auto line = [&](const std::string& text) {
        file << text << "\r\n";
        ++written;
    };
    line("(ISOLATION ROUTING, GENERATED)");
    line("[BILLET X160.000 Y100.000 Z1.600");
    line("[TOOLDEF T0101 D0.2000");
    line("[TOOLDEF T0202 D0.3000");
    line("G21 G90 G17");
    int shape = 0;
    const double r = 0.2;
    while (written < count - 3) {
        if (shape % 20000 == 0) {
            const int tool = shape / 20000 % 2 + 1;
            line("(TOOL " + std::to_string(tool) + " PASS)");
            line("G91 G28 X0 Y0 Z0");
            line("G90 M6 T" + std::to_string(tool));
            line("M03 S24000");
        }
        const double x = 1 + (shape % 150) * 1.05, y = 1 + (shape / 150 % 95) * 1.05;
        const double w = 0.6 + (shape % 7) * 0.05, h = 0.4 + (shape % 5) * 0.05;
        line("G0 Z1.000");
        line("G0 X" + Mm(x + r) + " Y" + Mm(y));
        line("G1 Z-0.100 F120.0");
        line("G1 X" + Mm(x + w - r) + " Y" + Mm(y) + " F400.0");
        line("G3 X" + Mm(x + w) + " Y" + Mm(y + r) + " I0.000 J" + Mm(r));
        line("G1 X" + Mm(x + w) + " Y" + Mm(y + h - r) + " F400.0");
        line("G3 X" + Mm(x + w - r) + " Y" + Mm(y + h) + " I" + Mm(-r) + " J0.000");
        line("G1 X" + Mm(x + r) + " Y" + Mm(y + h) + " F400.0");
        line("G3 X" + Mm(x) + " Y" + Mm(y + h - r) + " I0.000 J" + Mm(-r));
        line("G1 X" + Mm(x) + " Y" + Mm(y + r) + " F400.0");
        line("G3 X" + Mm(x + r) + " Y" + Mm(y) + " I" + Mm(r) + " J0.000");
        ++shape;
    }
    while (written < count - 2)
        line("G0 Z1.000");
    line("G91 G28 X0 Y0 Z0");
    line("M30");
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return 0;
}

// How the program is read: straight into its records, or through the block list.
enum TReadWay { Straight, ThroughBlocks };

bool ReadProgram(TReadWay way, TParserMain& parser, const std::string& path, TProgram& program) {
    if (way == Straight) return parser.ReadFileToProgram(path, program);
    const bool read = parser.ReadFile(path);
    parser.FillProgram(program);
    parser.ClearList();
    return read;
}

void ReadIsolationProgram(benchmark::State& state, TReadWay way) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("isolation-bench-" + std::to_string(::getpid()) + ".fnc");
    WriteIsolationProgram(path, ProgramLines);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the resident peak where allowed
    const long startKiB = StatusKiB("VmRSS:");
    long long heapOverStart = 0;
    size_t records = 0;
    const long long allocationsBefore = HeapAllocations.load();
    for (auto _ : state) {
        const long long before = HeapInUse.load();
        HeapPeak = before;
        {
            TParserMain parser;
            TProgram program;
            if (!ReadProgram(way, parser, path.string(), program))
                state.SkipWithError(parser.ErrorString().c_str());
            benchmark::DoNotOptimize(program.ExtentMax);
            records = program.MoveList().size();
        }
        heapOverStart = std::max(heapOverStart, HeapPeak.load() - before);
    }
    const double allocations = static_cast<double>(HeapAllocations.load() - allocationsBefore);
    std::filesystem::remove(path);
    const double moves = static_cast<double>(records ? records : 1);
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(ProgramLines), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["records"] = static_cast<double>(records);
    state.counters["allocations_per_line"] =
        allocations / static_cast<double>(state.iterations()) / static_cast<double>(ProgramLines);
    state.counters["peak_heap_B_per_record"] = static_cast<double>(heapOverStart) / moves;
    state.counters["peak_rss_B_per_record"] =
        static_cast<double>(StatusKiB("VmHWM:") - startKiB) * 1024.0 / moves;
}

} // namespace

BENCHMARK_CAPTURE(ReadIsolationProgram, ProgramList, Straight)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(ReadIsolationProgram, ThroughBlocks, ThroughBlocks)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
