#pragma once
// Millimetres and motor steps with the axis scales of Params (StepsPerMM for X and Y,
// StepsPerMMZ for Z), position text for the status display, and the working-area check against
// the travel limits. Everything reads Params at the moment of the call.

#include "core/VectorsNet.h"

#include <string>

// Steps / scale as dimension text; "???" when the scale is not above 0.
std::string StepsToTextXY(int Steps);
std::string StepsToTextZ(int Steps);
// Dimension text, the same as RealToDimText.
std::string MMToText(double Value);
// (0, 0, 0) unless StepsPerMM is above 0; z stays 0 unless StepsPerMMZ is above 0 too.
void StepsToMM(const TIVector& Steps, TRVector& MM);
// Scale x Value to the nearest step, halves to even, saturating at the int range (NaN gives 0);
// 0 when the scale is not above 0. These values go into controller cells as they are.
int MMToStepsXY(double Value);
int MMToStepsZ(double Value);
// True when the machine point lies within the travel limits (limits included). Otherwise false,
// and X, Y, Z become the amount by which each axis lies outside: negative below the lower limit,
// positive above the upper one, 0 for an axis inside. A NaN co-ordinate is outside.
bool WithinWorkingArea(double& X, double& Y, double& Z);
