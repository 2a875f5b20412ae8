#pragma once
// Which controller driver the program drives, chosen by the name the program was started by, and
// the factory that makes it. The window takes the factory as a parameter so that tests can give it
// a recording controller instead of a real driver.

#include "core/ControllerBasic.h"

#include <functional>
#include <memory>
#include <string>

enum class TControllerKind { NextMove, Vorn };

// Vorn for a program file named "Vantorelle6" (any folder, case and extension), NextMove for every
// other name.
TControllerKind ControllerKindFor(const std::string& programFileName);

using TControllerFactory = std::function<std::unique_ptr<TControllerBasic>(TControllerKind)>;
// The real drivers: TControllerVornMotion or TControllerNextMove.
std::unique_ptr<TControllerBasic> CreateControllerFor(TControllerKind kind);
