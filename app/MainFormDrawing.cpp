// The machine table in the drawing control: the table's extents, the programs at their places,
// the preview bitmaps and the overlay painted over the control (origin, previews, shading,
// outline, and the tool marker last).
#include "app/ZembaMainForm.h"

#include "app/HelperListBox.h"
#include "app/TableDrawers.h"
#include "app/VeCadUtils.h"
#include "core/Utilities.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/ui/UiService.h"

#include <QAction>
#include <QListWidget>
#include <QPainter>

namespace {

// Built anew on each call, so a changed travel parameter shows at the next draw; the order is
// negative X, negative Y, positive X, positive Y.
TTravelArea Travel() {
    return {Params->TravelXNegative, Params->TravelYNegative, Params->TravelXPositive, Params->TravelYPositive};
}

const QColor OutlineSilver(192, 192, 192);

} // namespace

// Clears the drawing down to the travel area's extent points, so even an empty table keeps its
// full size. The graph timers restart with it. The zoom to extents happens only when asked, after
// the regen.
void TMainForm::DrawMachineTable(bool zoom) {
    GraphTime = 0;
    LastGraphTime = 0;
    ClearVecadDrawing(*VeCad);
    TTableDrawer(*VeCad).AddExtentPoints(Travel());
    VeCad->Regen();
    if (zoom) VeCad->Execute(TVecad::CmdZoomExtents);
}

// The placement is the active work offset plus the program's own offset: a work offset of
// (10,20,0) and a program offset of (50,0,0) place it at (60,20,0). The billet is drawn first, and
// the path drawer's last, current, centre and normal then replace what the billet left in the CAD
// position fields.
void TMainForm::DrawProgram(TProgram* program) {
    if (!program) return;
    TRVector placement = ActiveWorkOffset;
    AddToRVector(placement, program->Offset);
    LastCADPos = placement;
    CadPosXYZ = TBilletDrawer(*VeCad).Draw(*program, placement, UseBilletDef->isChecked());
    TProgramPathDrawer paths(*VeCad);
    paths.Draw(program->MoveList(), placement, {Params->G28PosX, Params->G28PosY, Params->G28PosZ});
    LastCADPos = paths.Last;
    CadPosXYZ = paths.Current;
    CadCentre = paths.Centre;
    CadNormal = paths.Normal;
}

// With previews on and already built, only a regen is needed, because the overlay paints the
// bitmaps. Otherwise the table and programs are drawn again and the previews rebuilt. The final
// message pump is why list-changing callers hold the ListBusy activity.
void TMainForm::RedrawPrograms() {
    const bool previews = UseBitmapPreviews->isChecked();
    if (previews && BitMapsReady) {
        VeCad->Regen();
    } else {
        DrawMachineTable(false);
        if (DisplaySelectedOnly()) {
            // NextSelected, started at -1, yields each selected row in turn; rows beyond
            // ProgramList are skipped.
            for (int index = -1; NextSelected(*ProgramListBox, index);) {
                if (index < static_cast<int>(ProgramList.size())) DrawProgram(ProgramList[static_cast<size_t>(index)].get());
                VeCad->Regen();
            }
        } else {
            for (const auto& program : ProgramList) DrawProgram(program.get());
            VeCad->Regen();
        }
        if (previews) BuildPreviewBitmaps();
    }
    ui::PumpMessages();
}

// Each program is rasterised to the temp file and loaded back, so BitmapList ends with exactly one
// entry per program. The table is then redrawn bare, because the programs now appear as bitmaps.
// BitMapsReady lets the next RedrawPrograms just regen.
void TMainForm::BuildPreviewBitmaps() {
    BitmapList.clear();
    const std::string file = Params->TempBitmapFilename;
    for (size_t i = 0; i < ProgramList.size(); ++i) {
        QImage preview;
        const bool made = RasterizeProgram(static_cast<int>(i)) && preview.load(QString::fromStdString(file));
        if (!made) {
            ui::Ui().MessageBox("Cannot write to temporary bitmap: " + file, "", ui::TMsgButtons::Ok,
                                ui::TMsgIcon::Warning);
            // An empty preview keeps preview i with program i; it paints nothing.
            preview = QImage();
        }
        BitmapList.push_back(std::move(preview));
    }
    DrawMachineTable(false);
    BitMapsReady = true;
}

// Returns false for an out-of-range index or an unwritable temp file. The area and resolution come
// from the program placement and the travel area.
bool TMainForm::RasterizeProgram(int index) {
    if (index < 0 || index >= static_cast<int>(ProgramList.size())) return false;
    const std::string file = Params->TempBitmapFilename;
    if (!IsFileWritable(file)) return false;
    const TPreviewArea area = PreviewAreaOf(*ProgramList[static_cast<size_t>(index)], ActiveWorkOffset,
                                            UseBilletDef->isChecked());
    const QListWidgetItem* item = ProgramListBox->item(index);
    // An unselected program in "Selected" mode gets a small placeholder, so preview i stays program i.
    const bool placeholder = DisplaySelectedOnly() && !(item && item->isSelected());
    return TPreviewDrawer(*VeCad).Rasterize(file, area, PreviewResolution(Travel()), placeholder);
}

// Follows the same selection rule as RedrawPrograms.
void TMainForm::PaintPreviews(QPainter& canvas) {
    if (DisplaySelectedOnly()) {
        for (int index = -1; NextSelected(*ProgramListBox, index);) PaintPreview(canvas, index);
    } else {
        for (int index = 0; index < static_cast<int>(ProgramList.size()); ++index) PaintPreview(canvas, index);
    }
}

// Checked against both lists, because BitmapList can be shorter than ProgramList until the
// previews are rebuilt.
void TMainForm::PaintPreview(QPainter& canvas, int index) {
    if (index < 0 || index >= static_cast<int>(BitmapList.size()) || index >= static_cast<int>(ProgramList.size()))
        return;
    const TPreviewArea area = PreviewAreaOf(*ProgramList[static_cast<size_t>(index)], ActiveWorkOffset,
                                            UseBilletDef->isChecked());
    TPreviewDrawer(*VeCad).Paint(canvas, area, BitmapList[static_cast<size_t>(index)]);
}

// Nothing is painted before FormShow sets AppStarted. DrawCanvas is valid only during this call.
// The save/restore pair keeps this pen and brush out of the control's own painting.
void TMainForm::VeCadPaint(QPainter& canvas) {
    if (!AppStarted) return;
    ++CadPaintCount;
    DrawCanvas = &canvas;
    canvas.save();
    canvas.setPen(QPen(OutlineSilver, 3));
    canvas.setBrush(Qt::gray);
    // A marker-only update repaints just the marker's old and new squares; every layer is still
    // drawn there (clipped), so nothing under the marker is lost.
    UpdateToolPosOnly = false;
    const TTravelArea travel = Travel();
    const TTableDrawer table(*VeCad);
    table.PaintOrigin(canvas, ActiveWorkOffset.x, ActiveWorkOffset.y, Image2);
    if (UseBitmapPreviews->isChecked()) PaintPreviews(canvas);
    table.PaintShading(canvas, travel, GlowBottom, GlowRight, GlowCorner);
    table.PaintOutline(canvas, travel);
    // Drawn last, so the marker sits above shading and outline.
    TToolMarkerDrawer(*VeCad).Paint(canvas, GraphicsToolPos.x, GraphicsToolPos.y, Image3);
    canvas.restore();
    DrawCanvas = nullptr;
}

QRect TMainForm::ToolMarkerRect(const TRVector& position) const {
    return TToolMarkerDrawer(*VeCad).Rect(position.x, position.y);
}

void TMainForm::MoveToolMarker(const TRVector& position) {
    // The old square is taken before the position changes; both the old and new squares are
    // invalidated.
    const QRect old = ToolMarkerRect(GraphicsToolPos);
    GraphicsToolPos = position;
    UpdateToolPosOnly = true;
    // One pixel of margin for the smoothing of a stretched marker.
    VeCad->update(QRegion(old.adjusted(-1, -1, 1, 1)) + QRegion(ToolMarkerRect(position).adjusted(-1, -1, 1, 1)));
}
