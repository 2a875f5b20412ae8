/*
 * Maps the program file name to a controller kind, and builds the driver for that kind; every kind
 * other than Vorn gets the NextMove driver.
 */
#include "app/ControllerFactory.h"

#include "core/ControllerNextmove.h"
#include "core/ControllerVornMotion.h"
#include "core/ProgramIdentity.h"

TControllerKind ControllerKindFor(const std::string& programFileName) {
    return IsVornProgramName(programFileName) ? TControllerKind::Vorn : TControllerKind::NextMove;
}

std::unique_ptr<TControllerBasic> CreateControllerFor(TControllerKind kind) {
    if (kind == TControllerKind::Vorn) return std::make_unique<TControllerVornMotion>();
    return std::make_unique<TControllerNextMove>();
}
