// The wizard window on the generated board of 5,000 pads and tracks without a pour
// (GeneratedBoard.h): reading the board and calculating the cutter path with two extra passes
// run on the wizard's worker while a 10 ms timer measures how often the window's event loop turns. Reports the longest gap between two turns (what the
// operator would feel as a frozen window), the number of turns and the progress bar's steps.
// Runs offscreen.

#include "GeneratedBoard.h"
#include "pcbwizard/gui/GerberWizForm.h"
#include "pcbwizard/gui/PreviewScene.h"
#include "platform/ui/UiService.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "wizard_responsiveness";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs Start and the event loop until the wizard is idle again, measuring the loop's turns.
void MeasureTurns(benchmark::State& state, TGWizForm& form, const std::function<void()>& Start) {
    std::set<int> steps;
    auto* bar = form.findChild<QProgressBar*>("ProgressBar");
    const auto link = QObject::connect(bar, &QProgressBar::valueChanged, [&](int v) { steps.insert(v); });
    QElapsedTimer clock, total;
    qint64 last = 0, longest = 0, longestAt = 0;
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now - last > longest) {
            longest = now - last;
            longestAt = now;
        }
        last = now;
        ++turns;
    });
    clock.start();
    total.start();
    ticker.start(10);
    Start();
    while (form.Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ticker.stop();
    QObject::disconnect(link);
    state.SetIterationTime(static_cast<double>(total.elapsed()) / 1000);
    state.counters["longest_gap_ms"] = static_cast<double>(longest);
    state.counters["loop_turns"] = turns;
    state.counters["longest_gap_at_ms"] = static_cast<double>(longestAt);
    state.counters["progress_steps"] = static_cast<double>(steps.size());
}

void WizardOnPadBoard(benchmark::State& state) {
    App();
    ui::TRecordingUi quiet;
    ui::TUiGuard guard(quiet);
    const auto file = std::filesystem::temp_directory_path() / ("wizard-bench-" + std::to_string(::getpid()) + ".gbr");
    benchboard::WriteBoard(file.string(), 5000, false);
    const bool calculate = state.range(0) != 0;
    for (auto _ : state) {
        TGWizForm form;
        form.Ostrevane = true;
        form.show();
        if (!calculate) {
            MeasureTurns(state, form, [&] { form.LoadGerberFile(file.string()); });
            continue;
        }
        form.LoadGerberFile(file.string());
        form.WaitIdle();
        form.findChild<QCheckBox*>("MorePasses")->click();
        form.findChild<QComboBox*>("PassesCombo")->setCurrentIndex(1);
        MeasureTurns(state, form, [&] { form.findChild<QAbstractButton*>("CalculateButt")->click(); });
    }
    std::filesystem::remove(file);
}

// The pieces of reading the board: the model's read and drawing, and the preview's copper solid.
void ReadAndTriangulate(benchmark::State& state) {
    ui::TRecordingUi quiet;
    ui::TUiGuard guard(quiet);
    const auto file = std::filesystem::temp_directory_path() / ("wizard-bench-" + std::to_string(::getpid()) + ".gbr");
    benchboard::WriteBoard(file.string(), 5000, false);
    for (auto _ : state) {
        TGWizModel model;
        QElapsedTimer clock;
        clock.start();
        model.LoadGerberFile(file.string());
        const auto& outline = model.Circuit.Outline();
        state.counters["read_s"] = static_cast<double>(clock.elapsed()) / 1000;
        clock.restart();
        TMesh mesh;
        if (outline) BuildExtrusion(*outline, CopperBottom, CopperTop, CopperSmoothingAngle, mesh);
        state.counters["triangulate_s"] = static_cast<double>(clock.elapsed()) / 1000;
        state.counters["triangles"] = static_cast<double>(mesh.VertexCount() / 3);
    }
    std::filesystem::remove(file);
}

} // namespace

BENCHMARK(ReadAndTriangulate)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(WizardOnPadBoard)->Arg(0)->Arg(1)->ArgName("calculate")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
