#pragma once
// Operations on the wizard's multipolygons used while the copper outline is built: thinning and
// closing region contours, their orientation, rebuilding a multipolygon from its outline (the
// union the tessellator computes) and offsetting contours sideways with rounded convex corners.

#include "pcbwizard/MultiPolygon.h"

// Contours := the outline's loops, the first as returned, every later one reversed, so that the
// area drawn so far counts once. An outline without loops empties the multipolygon; a failed
// outline leaves it unchanged (false).
bool RebuildFromOutline(TMultiPolygon& MultiPolygon);

// Nothing when Index is not a contour.
void ReverseContour(TMultiPolygon& MultiPolygon, int Index);

// Signed area below zero; the closing edge counts only when the contour is not closed already.
// False for fewer than two nodes.
bool IsContourClockwise(const TMultiPolygon& MultiPolygon, int Index);

// Deletes a node that lies within Tolerance of the node before it in x, y and z. Of a run of close
// nodes every second one goes in one call.
void RemoveCloseNodes(TMultiPolygon& MultiPolygon, double Tolerance);

// Appends a copy of the first node when the last differs from it in x or y.
void CloseContour(TContourNodes& Contour);
void CloseAllContours(TMultiPolygon& MultiPolygon);

// Moves every contour sideways: contour 0 by Offset, the others by -Offset (positive moves a
// counter-clockwise contour inward and a clockwise one outward); ExtraOffset is added on the
// clockwise outer and counter-clockwise inner contours. Convex corners are rounded about the
// original corner in segments of about 0.3 mm that lie outside the offset circle (none nearer to
// the corner than the offset); the result is rebuilt through the outline, closed, and replaces
// the contours.
void OffsetMultiPolygon(TMultiPolygon& MultiPolygon, double Offset, double ExtraOffset);
