#pragma once
// Generated boards for the outline and gerber2nc benchmarks: a grid of pads on a 2.54 mm pitch,
// round pads (1.6 mm, 0.8 mm hole) and square pads (1.4 mm, 1.0 mm hole) alternating, and one
// 0.3 mm track per pad towards the middle of its grid cell. With a ground pour, a region covers
// the board and every pad and track gets a clearance on a clear level before it is drawn.
// Also the process's peak resident memory, which can be reset between measurements, and its count
// of pages touched for the first time.

#include "platform/wire/NumText.h"

#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <string>

namespace benchboard {

inline constexpr double Pitch = 2.54;

// Columns x rows for a pad count: twice as wide as high where the count allows.
struct TGrid {
    int columns, rows;
};

inline TGrid GridFor(int pads) {
    switch (pads) {
    case 500: return {25, 20};
    case 2000: return {50, 40};
    case 5000: return {100, 50};
    case 10000: return {125, 80};
    case 20000: return {200, 100};
    default: {
        int rows = 1;
        while (2 * (rows + 1) * (rows + 1) <= pads) ++rows;
        return {pads / rows, rows};
    }
    }
}

// Format 3.4, millimetres, leading zeros omitted.
inline std::string Coord(double mm) { return IntToText(RoundToInt64(mm * 10000)); }

inline std::string At(double x, double y) { return "X" + Coord(x) + "Y" + Coord(y); }

// Pads (flashes) and tracks of the grid with the given apertures.
inline std::string Features(TGrid g, const char* roundPad, const char* squarePad, const char* track) {
    std::string pads, tracks = std::string(track) + "*\n";
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            const double x = 5 + i * Pitch, y = 5 + j * Pitch;
            pads += std::string((i + j) % 2 ? squarePad : roundPad) + "*\n" + At(x, y) + "D03*\n";
            tracks += At(x, y) + "D02*\n" + At(x + Pitch / 2, y + Pitch / 2) + "D01*\n";
        }
    return pads + tracks;
}

inline std::string BoardText(int padCount, bool pour) {
    const TGrid g = GridFor(padCount);
    std::string s = "G04 generated board*\n%FSLAX34Y34*%\n%MOMM*%\n"
                    "%ADD10C,1.6X0.8*%\n%ADD11R,1.4X1.4X1.0*%\n%ADD12C,0.3*%\n"
                    "%ADD13C,2.2*%\n%ADD14R,2.0X2.0*%\n%ADD15C,0.9*%\nG01*\n";
    if (pour) {
        const double w = 10 + g.columns * Pitch, h = 10 + g.rows * Pitch;
        s += "G36*\n" + At(0, 0) + "D02*\n" + At(w, 0) + "D01*\n" + At(w, h) + "D01*\n" + At(0, h) + "D01*\n" +
             At(0, 0) + "D01*\nG37*\n%LPC*%\n" + Features(g, "D13", "D14", "D15") + "%LPD*%\n";
    }
    return s + Features(g, "D10", "D11", "D12") + "M02*\n";
}

inline void WriteBoard(const std::string& path, int padCount, bool pour) {
    std::ofstream(path, std::ios::binary) << BoardText(padCount, pour);
}

// A dense cluster in a large board: Side x Side round pads of 0.2 mm on a 0.25 mm pitch, none
// touching another, inside a 1,000 mm square outline drawn as a 0.1 mm track. The outline's grid
// then has cells far larger than a pad, each crowded with pads that are groups of their own.
inline std::string ClusteredBoardText(int Side) {
    std::string s = "G04 generated clustered board*\n%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,0.2*%\n%ADD11C,0.1*%\nG01*\nD11*\n" +
                    At(0, 0) + "D02*\n" + At(1000, 0) + "D01*\n" + At(1000, 1000) + "D01*\n" + At(0, 1000) + "D01*\n" +
                    At(0, 0) + "D01*\nD10*\n";
    for (int j = 0; j < Side; ++j)
        for (int i = 0; i < Side; ++i) s += At(5 + i * 0.25, 5 + j * 0.25) + "D03*\n";
    return s + "M02*\n";
}

// Peak resident memory of the process in MiB since the last ResetPeakMemory.
inline double PeakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) {
            std::string kib = line.substr(6);
            kib = kib.substr(0, kib.find("kB"));
            return TextToFloatDef(kib, 0) / 1024.0;
        }
    return 0;
}

// Freed memory goes back to the system first, so that the next peak is that run's own.
inline void ResetPeakMemory() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Pages the process has touched for the first time so far (minor page faults). On a virtual
// machine each can cost tens of microseconds, which shows in the CPU time of a run.
inline double MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

} // namespace benchboard
