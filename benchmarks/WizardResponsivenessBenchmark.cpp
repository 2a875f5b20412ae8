// The wizard window on a generated board of 5,000 pads: reading the board and calculating the
// cutter path with two extra passes run on the wizard's worker while a 10 ms timer measures how
// often the window's event loop turns. Reports the longest gap between two turns (what the
// operator would feel as a frozen window), the number of turns and the progress bar's steps.
// Runs offscreen.

#include "pcbwizard/gui/GerberWizForm.h"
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
#include <fstream>
#include <set>
#include <unistd.h>

namespace {

// 100 x 50 pads at 2.54 mm, round with a 0.8 mm hole and square with a 1.0 mm hole in turn, a
// track between the pads of each pair.
std::string Board() {
    const auto c = [](double mm) { return std::to_string(static_cast<long long>(mm * 10000 + 0.5)); };
    const auto at = [&](int i, int j) { return "X" + c(5 + i * 2.54) + "Y" + c(5 + j * 2.54); };
    std::string text = "%FSLAX34Y34*%\n%MOMM*%\n%ADD10C,1.5X0.8*%\n%ADD11R,1.4X1.4X1.0*%\n%ADD12C,0.3*%\nG01*\n";
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i < 100; ++i) text += std::string((i + j) % 2 ? "D11*\n" : "D10*\n") + at(i, j) + "D03*\n";
    text += "D12*\n";
    for (int j = 0; j < 50; ++j)
        for (int i = 0; i + 1 < 100; i += 2) text += at(i, j) + "D02*\n" + at(i + 1, j) + "D01*\n";
    return text + "M02*\n";
}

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
    std::ofstream(file, std::ios::binary) << Board();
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

} // namespace

BENCHMARK(WizardOnPadBoard)->Arg(0)->Arg(1)->ArgName("calculate")->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
