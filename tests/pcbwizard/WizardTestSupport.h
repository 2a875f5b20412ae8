/*
 * Gives the wizard model tests area and loop counts of multipolygon outlines, rectangle contours
 * and their reversal, point-to-segment distance, and a temporary folder. ReadGerberText and
 * ReadDrillText write the text into a fresh TTempDir and hand its path to TGerberReader. The
 * folder is removed as the helper returns, so the reader must be done with the file within the
 * call. Folder names join the process id and a per-process counter, so tests in one run get
 * separate folders.
 */
#pragma once
// Shared helpers of the wizard model tests: polygon measures and files in a temporary folder.

#include "pcbwizard/GerberRead.h"
#include "pcbwizard/MultiPolygon.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wiztest {

inline double SignedArea(const TContourNodes& loop) { return ContourArea(loop); }

// Exteriors count positive, holes negative.
inline double OutlineArea(const TOutline& outline) {
    double s = 0;
    for (const auto& loop : outline) s += SignedArea(loop);
    return s;
}

inline double OutlineArea(const TMultiPolygon& mp) {
    const auto& outline = mp.Outline();
    // NaN when there is no outline, so every comparison with an expected area fails instead of
    // passing as 0.
    return outline ? OutlineArea(*outline) : std::nan("");
}

inline int LoopCount(const TMultiPolygon& mp) {
    const auto& outline = mp.Outline();
    // -1 keeps "no outline" apart from an outline with zero loops.
    return outline ? static_cast<int>(outline->size()) : -1;
}

inline TContourNodes Rect(double x0, double y0, double x1, double y1) {
    return {{float(x0), float(y0), 0}, {float(x1), float(y0), 0}, {float(x1), float(y1), 0}, {float(x0), float(y1), 0}};
}

inline TContourNodes Reversed(TContourNodes c) {
    std::reverse(c.begin(), c.end());
    return c;
}

inline double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // Projection of p onto ab as a fraction of its length; a zero-length segment measures from a.
    double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    // Clamping measures to the nearer end: p (-4,3) on (0,0)-(10,0) gives t 0 and distance 5,
    // while p (5,3) gives t 0.5 and distance 3.
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A folder of its own per test, removed afterwards.
class TTempDir {
public:
    TTempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("wizgeo-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(path_);
    }
    ~TTempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const auto p = path_ / name;
        // Binary mode writes line endings exactly as the text holds them.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
    static inline int counter_ = 0;
};

// Reads a Gerber text through a file, as the wizard does.
inline bool ReadGerberText(TGerberReader& reader, const std::string& text) {
    TTempDir dir;
    return reader.ReadFile(dir.Write("board.gbr", text));
}

inline bool ReadDrillText(TGerberReader& reader, const std::string& text) {
    TTempDir dir;
    return reader.ReadDrillFile(dir.Write("board.drl", text));
}

} // namespace wiztest
