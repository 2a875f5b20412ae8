// The program list and table drawing of the main window at the sizes a shop meets: adding a
// 200,000-line NC program through "Add CNC File(s)" until it is drawn, and the table redraw of a
// program of 1,000,000 segments (the drawing cleared, the program added as one polyline per run
// of moves of one kind, the window painted), which must stay under one second. The previews of
// the large program are measured too: building them once, and the repaint they make cheap.

#include "app/ZembaMainForm.h"
#include "benchmarks/QtBenchmarkMain.h"
#include "core/ZembaParams.h"
#include "platform/drawing/Vecad.h"
#include "platform/ui/UiService.h"
#include "platform/wire/NumText.h"
#include "tests/app/RecordingController.h"

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

// Isolation-pass-like work over a 300 x 195 mm board: closed polygons of eight feed moves, each
// reached by a rapid, plunged and retracted along Z.
struct TPolygon {
    double x0, y0;
    double X(int node) const {
        const int k = node % 8;
        return x0 + (k < 4 ? k : 8 - k) * 0.06;
    }
    double Y(int node) const { return y0 + ((node % 8) / 4) * 0.12; }
};
TPolygon PolygonAt(int i) { return {(i % 371) * 0.8, (i / 371) * 0.65}; }

// A program of `segments` moves seen from above (a rapid and eight feed moves per polygon), plus
// the plunges and retracts.
TMoveList MillionSegmentMoves(int segments) {
    TMoveList moves;
    moves.reserve(static_cast<size_t>(segments) * 11 / 9 + 16);
    const auto add = [&moves](TMoveBlockType type, double x, double y, double z) {
        TMoveBlock move;
        move.MoveType = type;
        move.EndV = {x, y, z};
        moves.push_back(move);
    };
    int drawn = 0;
    for (int i = 0; drawn < segments; ++i) {
        const TPolygon p = PolygonAt(i);
        add(mbtRapid, p.X(0), p.Y(0), 1);
        add(mbtLinear, p.X(0), p.Y(0), -0.1);
        ++drawn;
        for (int node = 1; node <= 8 && drawn < segments; ++node, ++drawn) add(mbtLinear, p.X(node), p.Y(node), -0.1);
        add(mbtRapid, p.X(8), p.Y(8), 1);
    }
    return moves;
}

// The same kind of work as NC program text of `lines` lines.
std::string WriteProgramFile(const std::filesystem::path& path, int lines) {
    std::ofstream out(path, std::ios::binary);
    out << "[BILLET X300 Y200 Z1.6]\r\nG0 X0 Y0 Z3\r\n";
    int written = 2;
    for (int i = 0; written < lines; ++i) {
        const TPolygon p = PolygonAt(i);
        out << "G0 X" << FloatToFixed(p.X(0), 3) << " Y" << FloatToFixed(p.Y(0), 3) << "\r\nG1 Z-0.1 F300\r\n";
        written += 2;
        for (int node = 1; node <= 8 && written < lines; ++node, ++written)
            out << "G1 X" << FloatToFixed(p.X(node), 3) << " Y" << FloatToFixed(p.Y(node), 3) << "\r\n";
        if (written < lines) {
            out << "G0 Z1\r\n";
            ++written;
        }
    }
    return path.string();
}

// A main window on a recording controller, with its own parameters and a scripted UI service,
// painted offscreen.
class TBenchWindow {
public:
    TBenchWindow()
        : folder_(std::filesystem::temp_directory_path() /
                  ("quendal-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))),
          params_(std::make_unique<TParams>((folder_ / "Orlimbrace").string(), (folder_ / "config").string(),
                                            folder_.string())),
          guard_(ui_) {
        std::filesystem::create_directories(folder_);
        form = std::make_unique<TMainForm>(controllers_.Factory());
        Params->TravelXNegative = -10;
        Params->TravelXPositive = 390;
        Params->TravelYNegative = -5;
        Params->TravelYPositive = 280;
        Params->TempBitmapFilename = (folder_ / "temp.bmp").string();
        WorkOffset = {-10, -5, 0};
        ApplyWorkOffset();
        form->UseBitmapPreviews->setChecked(false);
        form->resize(884, 671);
        form->show();
        QCoreApplication::processEvents();
        image = QImage(form->VeCad->size(), QImage::Format_RGB32);
    }
    ~TBenchWindow() {
        form.reset();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    void Paint() { form->VeCad->render(&image); }
    std::filesystem::path Folder() const { return folder_; }
    ui::TRecordingUi& Ui() { return ui_; }

    std::unique_ptr<TMainForm> form;
    QImage image;

private:
    static inline int count_ = 0;
    std::filesystem::path folder_;
    TParamsGuard params_;
    ui::TRecordingUi ui_;
    ui::TUiGuard guard_;
    TRecordingControllerFactory controllers_;
};

void BM_AddLargeProgramAndDrawIt(benchmark::State& state) {
    TBenchWindow window;
    const std::string file = WriteProgramFile(window.Folder() / "large.fnc", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        window.form->ClearProgramsButtonClick();
        state.ResumeTiming();
        window.Ui().QueueFileNames({file});
        window.form->AddCncFiles();
        window.Paint();
    }
    state.counters["moves"] = static_cast<double>(window.form->ProgramList.front()->MoveList().size());
}

// Made once for the benchmarks that need it, and closed before the application ends.
std::unique_ptr<TBenchWindow> million;

// The window with one program of a million segments; previews on or off.
TBenchWindow& MillionSegmentWindow(bool previews) {
    if (!million) {
        million = std::make_unique<TBenchWindow>();
        TBenchWindow& window = *million;
        auto program = std::make_unique<TProgram>();
        program->SetMoveList(MillionSegmentMoves(1000000));
        program->ExtentMax = {300, 195, 1};
        program->BilletDef = {300, 200, 1.6};
        program->SetFileName("/jobs/isolation.fnc");
        window.form->ProgramList.push_back(std::move(program));
        window.form->RefreshProgramList();
    }
    TBenchWindow& window = *million;
    window.form->UseBitmapPreviews->setChecked(previews);
    window.form->BitMapsReady = false;
    return window;
}

void BM_RedrawMillionSegments(benchmark::State& state) {
    TBenchWindow& window = MillionSegmentWindow(false);
    for (auto _ : state) {
        window.form->RedrawPrograms();
        window.Paint();
    }
    state.counters["entities"] = static_cast<double>(window.form->VeCad->Drawing().EntityCount());
}

void BM_BuildPreviewsMillionSegments(benchmark::State& state) {
    TBenchWindow& window = MillionSegmentWindow(true);
    for (auto _ : state) {
        window.form->BitMapsReady = false;
        window.form->RedrawPrograms();
        window.Paint();
    }
    // A preview that failed would be measured as a cheap nothing.
    const QImage& preview = window.form->BitmapList.front();
    state.counters["previewWidth"] = preview.width();
    state.counters["previewHeight"] = preview.height();
}

void BM_RedrawWithPreviewsReady(benchmark::State& state) {
    TBenchWindow& window = MillionSegmentWindow(true);
    window.form->RedrawPrograms();
    for (auto _ : state) {
        window.form->RedrawPrograms();
        window.Paint();
    }
}

} // namespace

BENCHMARK(BM_AddLargeProgramAndDrawIt)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawMillionSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPreviewsMillionSegments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawWithPreviewsReady)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return RunBenchmarksWithApplication(argc, argv, [] { million.reset(); });
}
