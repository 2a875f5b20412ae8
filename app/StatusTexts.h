#pragma once
// Texts of the status display that need no window: the mode badge and the feed-override caption.

#include "core/VectorsNet.h"

#include <string>

// "Mode: " then " Stationary " (white on red) when no axis moved since the last poll, else
// " In Motion: " with the letters of the axes that moved, in X, Y, Z order (on green). A machine
// whose controller has not reported its axes at rest after a stop is never shown stationary:
// " In Motion " then, with the letters of the axes seen to move.
std::string ModeText(const TIVector& positionInSteps, const TIVector& lastPositionInSteps, bool notAtRest = false);
// Without a link nothing is known of the axes: "Mode: " then " Not Connected " (white on grey).
std::string DisconnectedModeText();
// "Feed Override " + the percentage left-aligned in four places + "%" ("Feed Override 80  %").
std::string FeedOverrideCaption(double percent);
