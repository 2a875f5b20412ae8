#pragma once
// Set-up of the 2D drawing control for the machine table: its colours and parameters, its zoom
// menu, and emptying it.

class TVecad;

// Colour indices of the table drawing.
namespace VecadColour {
constexpr int Background = 0;
constexpr int Rapid = 1;
constexpr int Arc = 3;
constexpr int Feed = 5;
constexpr int Default = 7;
constexpr int Billet = 32;
} // namespace VecadColour

// The palette, the current colour and the numbered parameters.
void SetupVecad(TVecad& VeCad);
// The context menu: "Zoom Extents", "Zoom Window", "Zoom Previous".
void SetVecadZoomMenu(TVecad& VeCad);
// Erases every entity of every layer, purges and regenerates.
void ClearVecadDrawing(TVecad& VeCad);
