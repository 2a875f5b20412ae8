#pragma once
// The positive-winding union behind TMultiPolygon's outline, on integer nodes (nanometres).
// Used by MultiPolygon.cpp only: it speaks the clipper's own types.
//
// A board's union is computed piece by piece:
// - Groups: paths whose edges meet (cross or touch, tested exactly) join one group. A group's
//   edges then lie in one face of all other edges, so the other groups wind a constant number of
//   times around it (its offset), and its union is computed on its own with that offset stood in
//   for by a frame around it.
// - Strips: a group with many nodes is cut along vertical lines that no node lies on; each strip
//   is united on its own and the loops are joined again where they cross a cut line. Cut points
//   are rounded once per edge and line, so both strips see the same points.
// Time and memory then grow with the pieces rather than with the board, and the clipper never
// works on more than one piece at a time.

#include "pcbwizard/MultiPolygon.h"

#include <clipper.hpp>

#include <functional>

namespace outlineunion {

// Receives each loop of a union as soon as its piece is done (it may take the points).
using TLoopSink = std::function<void(ClipperLib::Path& Loop)>;

// The loops of the union of Paths (the positive fill rule), one by one to Sink; the paths are
// consumed. False when the clipper failed.
bool UnitePaths(ClipperLib::Paths& Paths, const TOutlinePieces& Pieces, const TLoopSink& Sink);

} // namespace outlineunion
