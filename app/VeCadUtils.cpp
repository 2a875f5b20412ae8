/*
 * Prepares and empties the drawing control through its own calls: SetupVecad writes fixed palette
 * and parameter tables, SetVecadZoomMenu rebuilds the context menu, and ClearVecadDrawing removes
 * all entities.
 */
#include "app/VeCadUtils.h"

#include "platform/drawing/Vecad.h"

#include <cstdint>
#include <utility>
#include <vector>

void SetupVecad(TVecad& VeCad) {
    const std::pair<int, std::int32_t> colours[] = {{261, 16711935}, {7, 0},         {0, 16646142},
                                                   {263, 8421376},  {256, 8388608}, {6, 15725293}};
    // Each pair is a palette index and its value, passed to the control unchanged.
    for (const auto& [index, value] : colours) VeCad.SetColor(index, value);
    VeCad.SetCurColor(VecadColour::Default);
    const std::pair<int, double> params[] = {{4, 20}, {42, 1}, {3, 0},  {11, 1},   {12, 0},  {13, 1},
                                             {16, 0}, {44, 20}, {17, 0}, {5, 7},   {6, 4},   {7, 10},
                                             {9, 3000}, {23, 4}, {48, 1}, {19, 1}, {20, 4}};
    // Each pair is a parameter number and its value, applied in table order.
    for (const auto& [param, value] : params) VeCad.SetParam(param, value);
}

void SetVecadZoomMenu(TVecad& VeCad) {
    // Cleared first, so calling this again does not duplicate the entries.
    VeCad.MenuClear(TVecad::ContextMenuId);
    VeCad.MenuAdd(TVecad::ContextMenuId, "Zoom Extents", TVecad::CmdZoomExtents);
    VeCad.MenuAdd(TVecad::ContextMenuId, "Zoom Window", TVecad::CmdZoomWindow);
    VeCad.MenuAdd(TVecad::ContextMenuId, "Zoom Previous", TVecad::CmdZoomPrevious);
}

void ClearVecadDrawing(TVecad& VeCad) {
    // Collected first: erasing during the walk would change what the walk visits next.
    std::vector<TVecadHandle> entities;
    for (TVecadHandle layer = VeCad.GetFirstLayer(); layer != 0; layer = VeCad.GetNextLayer(layer))
        for (TVecadHandle entity = VeCad.LayerGetFirstEntity(layer); entity != 0;
             entity = VeCad.LayerGetNextEntity(layer, entity))
            entities.push_back(entity);
    for (const TVecadHandle entity : entities) VeCad.EntityErase(entity, true);
    // Purge and Regen run once, after every entity is erased.
    VeCad.Purge(3);
    VeCad.Regen();
}
