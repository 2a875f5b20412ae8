/*
 * Builds the HTML-like status texts from step positions and the override percentage, colouring
 * them through HTMLTextOnColour and HTMLColouredText.
 */
#include "app/StatusTexts.h"

#include "platform/wire/NumText.h"
#include "core/UiUtilities.h"

namespace {
constexpr TColor StationaryColour = 0x1030FF; // #FF3010
constexpr TColor MotionColour = 0x75F075;     // #75F075
constexpr TColor UnknownColour = 0x808080;    // #808080
} // namespace

std::string ModeText(const TIVector& positionInSteps, const TIVector& lastPositionInSteps, bool notAtRest) {
    std::string axes;
    const char letters[] = {'X', 'Y', 'Z'};
    // Each axis whose step count changed since the last poll adds its letter, so a change in X and
    // Z gives "XZ".
    for (int axis = 0; axis < 3; ++axis)
        if (positionInSteps[axis] != lastPositionInSteps[axis]) axes += letters[axis];
    const std::string mode = "<FONT face=\"Arial\">Mode: </FONT>";
    if (axes.empty() && notAtRest) return mode + HTMLTextOnColour(" In Motion ", MotionColour);
    if (axes.empty()) return mode + HTMLColouredText(" Stationary ", clWhite, StationaryColour);
    return mode + HTMLTextOnColour(" In Motion: " + axes + " ", MotionColour);
}

std::string DisconnectedModeText() {
    return "<FONT face=\"Arial\">Mode: </FONT>" + HTMLColouredText(" Not Connected ", clWhite, UnknownColour);
}

std::string FeedOverrideCaption(double percent) {
    std::string number = FloatToFixed(percent, 0);
    // Shorter numbers are padded with spaces to four characters: "80" becomes "80  " and "100"
    // becomes "100 ". Longer ones stay as they are.
    if (number.size() < 4) number.resize(4, ' ');
    return "Feed Override " + number + "%";
}
