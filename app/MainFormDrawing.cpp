// The machine table in the drawing control: the table's extents, the programs at their places,
// the preview bitmaps and the overlay painted over the control.
#include "app/ZembaMainForm.h"

#include "app/VeCadUtils.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"

#include <QPainter>

void TMainForm::DrawMachineTable(bool zoom) {
    GraphTime = 0;
    LastGraphTime = 0;
    ClearVecadDrawing(*VeCad);
    // Three corners give the drawing the table's extents.
    VeCad->AddPoint(Params->TravelXNegative, Params->TravelYNegative, 0);
    VeCad->AddPoint(Params->TravelXNegative, Params->TravelYPositive, 0);
    VeCad->AddPoint(Params->TravelXPositive, Params->TravelYPositive, 0);
    VeCad->Regen();
    if (zoom) VeCad->Execute(TVecad::CmdZoomExtents);
}

void TMainForm::DrawProgram(TProgram*) {}
void TMainForm::RedrawPrograms() {}
void TMainForm::BuildPreviewBitmaps() {}
bool TMainForm::RasterizeProgram(int) { return false; }
void TMainForm::PaintPreviews(QPainter&) {}
void TMainForm::PaintPreview(QPainter&, int) {}
void TMainForm::VeCadPaint(QPainter&) {}
