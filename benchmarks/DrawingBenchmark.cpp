// Drawing a program of 1,000,000 segments in the drawing control, painted offscreen into an
// 800 x 600 picture: entities added as one polyline per run of moves of one kind (as the table
// drawing adds them) or as one line per move, a full repaint, a repaint zoomed in, the tool
// marker's partial repaint and the raster preview. The whole table redraw (clear, add, paint)
// must stay well under one second.

#include "benchmarks/QtBenchmarkMain.h"
#include "platform/drawing/Vecad.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QRegion>

#include <algorithm>
#include <vector>

namespace {

constexpr int Segments = 1000000;

struct TRun {
    int colour; // 5 feed moves, 1 rapids
    std::vector<QPointF> points;
};

// Isolation-pass-like moves over a 300 x 200 mm board: closed polygons of eight feed moves, each
// reached by one rapid, in 300 rows, until the program has a million segments.
const std::vector<TRun>& Program() {
    static const std::vector<TRun> runs = [] {
        std::vector<TRun> result;
        int segments = 0;
        QPointF last(0, 0);
        for (int polygon = 0; segments < Segments; ++polygon) {
            const double x0 = (polygon % 371) * 0.8, y0 = (polygon / 371) * 0.65;
            result.push_back({1, {last, {x0, y0}}});
            ++segments;
            const int feedSegments = std::min(8, Segments - segments);
            if (feedSegments == 0) break;
            TRun feed{5, {}};
            for (int node = 0; node <= feedSegments; ++node) {
                const int k = node % 8;
                feed.points.emplace_back(x0 + (k < 4 ? k : 8 - k) * 0.06, y0 + (k / 4) * 0.12);
            }
            segments += feedSegments;
            last = feed.points.back();
            result.push_back(std::move(feed));
        }
        return result;
    }();
    return runs;
}

void AddRuns(TVecad& vecad) {
    for (const TRun& run : Program()) {
        vecad.SetCurColor(run.colour);
        vecad.ClearVertices();
        for (const QPointF& p : run.points)
            vecad.AddVertex(p.x(), p.y(), 0);
        vecad.AddPolyline();
    }
}

void AddLines(TVecad& vecad) {
    for (const TRun& run : Program()) {
        vecad.SetCurColor(run.colour);
        for (std::size_t i = 1; i < run.points.size(); ++i)
            vecad.AddLine(run.points[i - 1].x(), run.points[i - 1].y(), 0, run.points[i].x(),
                          run.points[i].y(), 0);
    }
}

// Erases everything and purges, as the table drawing clears the control before each redraw.
void Clear(TVecad& vecad) {
    for (TVecadHandle layer = vecad.GetFirstLayer(); layer != 0; layer = vecad.GetNextLayer(layer))
        for (TVecadHandle h = vecad.LayerGetFirstEntity(layer); h != 0;
             h = vecad.LayerGetNextEntity(layer, h))
            vecad.EntityErase(h, true);
    vecad.Purge(3);
}

void SetUpView(TVecad& vecad) {
    vecad.resize(800, 600);
    vecad.SetColor(0, 16646142);
    vecad.AddPoint(-10, -5, 0);
    vecad.AddPoint(390, 280, 0);
    vecad.Execute(TVecad::CmdZoomExtents);
}

// The first drawing of the program into a new control: every store grows from empty.
void BM_AddPolylineRuns(benchmark::State& state) {
    Program();
    for (auto _ : state) {
        TVecad vecad;
        AddRuns(vecad);
        benchmark::DoNotOptimize(vecad.Drawing().EntityCount());
    }
    state.counters["entities"] = static_cast<double>(Program().size());
}

// The whole table redraw: clear the drawing of the previous program, add the program, paint.
template <void (*Add)(TVecad&)> void BM_Redraw(benchmark::State& state) {
    TVecad vecad;
    SetUpView(vecad);
    Add(vecad);
    QImage image(vecad.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        Clear(vecad);
        SetUpView(vecad);
        Add(vecad);
        vecad.render(&image);
    }
}

template <void (*Add)(TVecad&)> void BM_Paint(benchmark::State& state) {
    TVecad vecad;
    SetUpView(vecad);
    Add(vecad);
    // Range 0: the whole table; 1: zoomed in on a 20 x 15 mm corner of the board.
    if (state.range(0) == 1) vecad.SetView({10, 7.5}, 40);
    QImage image(vecad.size(), QImage::Format_RGB32);
    for (auto _ : state)
        vecad.render(&image);
}

// The tool marker moving: two 19 x 19 pixel squares repainted, with the entities under them.
void BM_MarkerRepaint(benchmark::State& state) {
    TVecad vecad;
    SetUpView(vecad);
    AddRuns(vecad);
    QImage image(vecad.size(), QImage::Format_RGB32);
    const QPoint a = vecad.ModelToWin({100, 100}).toPoint(), b = vecad.ModelToWin({101, 100}).toPoint();
    const QRegion region =
        QRegion(QRect(a - QPoint(9, 9), QSize(19, 19))) + QRegion(QRect(b - QPoint(9, 9), QSize(19, 19)));
    for (auto _ : state)
        vecad.render(&image, QPoint(), region);
}

// A preview of the whole program at 800 pixels across the 400 mm table.
void BM_RasterizeProgram(benchmark::State& state) {
    TVecad vecad;
    AddRuns(vecad);
    for (auto _ : state) {
        const QImage image = vecad.RasterizeImage(0, 0, 300, 195, 2);
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_AddPolylineRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw<AddRuns>)->Name("BM_RedrawProgramAsRuns")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw<AddLines>)->Name("BM_RedrawProgramAsLines")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint<AddRuns>)->Name("BM_PaintRuns")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint<AddLines>)->Name("BM_PaintLines")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RasterizeProgram)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunBenchmarksWithApplication(argc, argv); }
