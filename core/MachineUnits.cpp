/*
 * Converts millimetres to motor steps and back, formats positions as text, and checks a point
 * against the travel limits. Every call reads the scales and limits from Params as they stand at
 * that moment. The helpers in the anonymous namespace do the scale checks, and the public
 * functions only choose the X/Y or the Z scale.
 */
#include "core/MachineUnits.h"

#include "platform/wire/NumText.h"
#include "core/ZembaParams.h"

#include <cmath>

namespace {

std::string StepsToText(int Steps, double Scale) {
    // The negated comparison also catches a NaN scale, so neither a division by zero nor a NaN
    // reaches the text.
    if (!(Scale > 0)) return "???";
    return RealToDimText(Steps / Scale);
}

int MMToSteps(double Value, double Scale) {
    if (!(Scale > 0)) return 0;
    return RoundToInt(Scale * Value);
}

// The excess of one axis: 0 inside, negative below the lower limit, positive above the upper one.
bool AxisOutside(double& V, double Lower, double Upper) {
    double excess = 0;
    bool outside = false;
    // NaN fails every comparison, so it is tested on its own; its excess, NaN minus Lower, stays
    // NaN. Example: V = -3 with Lower = -2 gives -1.
    if (V < Lower || std::isnan(V)) {
        excess = V - Lower;
        outside = true;
    }
    if (V > Upper) {
        excess = V - Upper;
        outside = true;
    }
    V = excess;
    return outside;
}

} // namespace

std::string StepsToTextXY(int Steps) { return StepsToText(Steps, Params->StepsPerMM); }

std::string StepsToTextZ(int Steps) { return StepsToText(Steps, Params->StepsPerMMZ); }

std::string MMToText(double Value) { return RealToDimText(Value); }

void StepsToMM(const TIVector& Steps, TRVector& MM) {
    MM = TRVector{};
    if (!(Params->StepsPerMM > 0)) return;
    MM.x = Steps.x / Params->StepsPerMM;
    MM.y = Steps.y / Params->StepsPerMM;
    if (Params->StepsPerMMZ > 0) MM.z = Steps.z / Params->StepsPerMMZ;
}

int MMToStepsXY(double Value) { return MMToSteps(Value, Params->StepsPerMM); }

int MMToStepsZ(double Value) { return MMToSteps(Value, Params->StepsPerMMZ); }

bool WithinWorkingArea(double& X, double& Y, double& Z) {
    double ex = X, ey = Y, ez = Z;
    const bool outX = AxisOutside(ex, Params->TravelXNegative, Params->TravelXPositive);
    const bool outY = AxisOutside(ey, Params->TravelYNegative, Params->TravelYPositive);
    const bool outZ = AxisOutside(ez, Params->TravelZNegative, Params->TravelZPositive);
    // The co-ordinates are written back only when some axis lies outside; a point inside leaves X,
    // Y and Z untouched.
    if (!(outX || outY || outZ)) return true;
    X = ex;
    Y = ey;
    Z = ez;
    return false;
}
