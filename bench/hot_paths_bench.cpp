// The calls the camera pipeline makes per checkpoint and per frame.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

#include "BootPerfMonitor.h"
#include "FrameDropMonitor.h"
#include "HostPlatform.h"

namespace {

// A launch being recorded, so that checkpoints are stamped rather than ignored.
ost::BootPerfMonitor& recordingMonitor()
{
    // The monitor is a process-wide singleton, so a launch opened by one benchmark is still there
    // for the next.
    ost::BootPerfMonitor& monitor = ost::BootPerfMonitor::GetInstance();
    // The benchmark library may call a function several times while it settles on an iteration
    // count, so a launch is opened only if none is ready.
    if (!monitor.isInitDone()) {
        monitor.cameraOpenAction(0);
    }
    return monitor;
}

// An iteration makes two calls, so the reported time is that of the pair, not of a single
// checkpoint.
void BM_setBootMonitorPoint_beginAndEnd(benchmark::State& state)
{
    ost::BootPerfMonitor& monitor = recordingMonitor();
    for (auto _ : state) {
        monitor.setBootMonitorPoint("ROOT", "BENCH_STAGE", ost::COMPOSIT, ost::MIDDLE, true);
        monitor.setBootMonitorPoint("BENCH_STAGE", false, 0);
    }
    // The timed loop is over here, so emptying the kept log lines adds nothing to the measured
    // time.
    ost::host::clearLog();
}
BENCHMARK(BM_setBootMonitorPoint_beginAndEnd);

void BM_setBootMonitorPoint_leaf(benchmark::State& state)
{
    ost::BootPerfMonitor& monitor = recordingMonitor();
    for (auto _ : state) {
        monitor.setBootMonitorPoint("ROOT", "BENCH_POINT", ost::LEAF, ost::MIDDLE, true);
    }
    ost::host::clearLog();
}
BENCHMARK(BM_setBootMonitorPoint_leaf);

void BM_ScopeBootMonitor(benchmark::State& state)
{
    recordingMonitor();
    for (auto _ : state) {
        // The object dies at the end of the loop body, so each iteration times its constructor and
        // its destructor together.
        ost::ScopeBootMonitor scope("ROOT", "BENCH_SCOPE", ost::COMPOSIT, false, 0);
        benchmark::DoNotOptimize(&scope);
    }
    ost::host::clearLog();
}
BENCHMARK(BM_ScopeBootMonitor);

void BM_ScopeBootMonitor_notRecording(benchmark::State& state)
{
    // Taken straight from GetInstance(), because recordingMonitor() could open a launch again.
    ost::BootPerfMonitor& monitor = ost::BootPerfMonitor::GetInstance();
    {
        // reset() runs under the monitor's own mutex, and the inner block gives it back before the
        // timed loop starts.
        std::lock_guard<std::mutex> lock(monitor.getMutex());
        monitor.reset();
    }
    for (auto _ : state) {
        ost::ScopeBootMonitor scope("ROOT", "BENCH_SCOPE", ost::COMPOSIT, false, 0);
        benchmark::DoNotOptimize(&scope);
    }
}
BENCHMARK(BM_ScopeBootMonitor_notRecording);

// Frames of one stream with `range(0)` open nodes (a preview, then video nodes), no drops.
void BM_FrameDropMonitor_onFilter(benchmark::State& state)
{
    ost::FrameDropMonitor& monitor = *ost::FrameDropMonitor::getInstance();
    const unsigned long base = 1000000000000UL;
    ost::host::setWallClock(base);
    monitor.createFrameDropDetector(base, 59, "preview", ost::DropFrameFilterType::Preview, false);
    // The count includes the preview node: Arg(3) adds i = 1 and 2, giving nodes base, base + 1
    // and base + 2, while Arg(1) adds none.
    for (long i = 1; i < state.range(0); ++i) {
        monitor.createFrameDropDetector(base + static_cast<unsigned long>(i), 59, "video",
                                        ost::DropFrameFilterType::Video, false);
    }
    const ost::DropCallback onDrop = [](unsigned long bad, unsigned int missing, ost::DroppedFrameCon& con) {
        ost::FrameDropMonitor::setDropedVideoFrameDetail(bad, missing, 33.3f, 0, 0, con);
    };
    unsigned long frame = 1;
    unsigned int sequence = 1;
    for (auto _ : state) {
        monitor.onFilter(ost::DropFrameFilterType::Video, frame, sequence, 0, onDrop);
        // Frame number and sequence advance together by one (1/1, 2/2, 3/3), which keeps the
        // stream free of gaps.
        ++frame;
        ++sequence;
    }
    // The detectors live in a singleton, so those opened above are closed again, last one first;
    // otherwise the next run would start with extra nodes.
    for (long i = state.range(0) - 1; i >= 0; --i) {
        monitor.deActivateDetector(base + static_cast<unsigned long>(i));
    }
    ost::host::clearLog();
}
BENCHMARK(BM_FrameDropMonitor_onFilter)->Arg(1)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
