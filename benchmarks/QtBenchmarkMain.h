#pragma once
// The main block of a benchmark program that paints: an application object on the offscreen
// platform (no display is needed or wanted), then the benchmarks. AtEnd runs while the
// application still exists, for windows the benchmarks kept.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

inline int RunBenchmarksWithApplication(int argc, char** argv, const std::function<void()>& AtEnd = {}) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (AtEnd) AtEnd();
    benchmark::Shutdown();
    return 0;
}
