// Hot paths of the launch monitor, as the camera pipeline calls them on its own threads: stage
// points and stage scopes during a recorded launch and on an idle monitor, and the capture
// request/result conditions checked for every frame.
//
// Every benchmark starts from an idle monitor and either stays idle or records one launch on
// camera 0 (opened, OPEN stage ended, configured) that it ends with a reset afterwards, so no
// launch reaches the report job and the pending report list stays empty. Repeated points re-stamp
// the same nodes of that launch: the checkpoint tree does not grow.
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "ostrec/BootPerfMonitor.h"
#include "ostrec/CameraHal.h"
#include "HostPlatform.h"
#include "ostrec/OrmThreadManager.h"

namespace {

using ost::BootPerfMonitor;
using ost::ScopeBootMonitor;
using ost::bench::HotPathProbe;

constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;
constexpr int kCamera = 0;
constexpr int kSceneMode = 1;
// Idle calls made while another thread holds the monitor lock; none of them may wait for it.
constexpr int kLockCheckCalls = 1000;
constexpr std::chrono::milliseconds kLockCheckBound{2000};
// A stage name too long for the strings' inline storage (and so are its wrapper names).
constexpr const char* kLongStage = "RealTimeFeatureZSLPreviewRaw";
// The app of the launches that end in the benchmark.
constexpr const char* kFastApp = "com.example.app";

// The monitor, built on first use; its construction job (the daily report set-up) has finished
// before the first benchmark measures anything.
BootPerfMonitor& monitor()
{
    static BootPerfMonitor* instance = [] {
        ost::host::setWallClock(kT0);
        BootPerfMonitor* built = &BootPerfMonitor::GetInstance();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ost::host::countLog("skip opeation") + ost::host::countLog("seconds to trigger report") +
                       ost::host::countLog("trigger right now") ==
                   0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return built;
    }();
    return *instance;
}

// Ends whatever the monitor recorded and forgets the open camera: the state between launches.
void makeIdle()
{
    monitor().resetForTesting();
}

void prepareHost()
{
    (void)monitor();
    ost::host::resetAll();
    ost::host::setWallClock(kT0);
}

// One launch on camera 0 for the lifetime of the object: opened, OPEN ended, configured, and with
// `reconfigured` also through one CFG stage and a second configuration (recording moves to CFG1).
class RecordedLaunch {
public:
    explicit RecordedLaunch(benchmark::State& state, bool reconfigured = false)
    {
        prepareHost();
        makeIdle();
        BootPerfMonitor& m = monitor();
        m.cameraOpenAction(kCamera);
        ost::host::advanceWallClock(30000);
        m.setBootMonitorPoint("OPEN", false, 0);
        m.updateIndex(kCamera, kSceneMode);
        if (reconfigured) {
            m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
            ost::host::advanceWallClock(100000);
            m.setBootMonitorPoint("CFG", false, 0);
            m.updateIndex(kCamera, kSceneMode);
            if (!m.mReConfigure.load()) {
                ost::bench::fail(state, "the second configuration was not taken as a reconfiguration");
            }
        }
        if (!m.isInitDone()) {
            ost::bench::fail(state, "the launch is not being recorded");
        }
        awaitReadings();
    }
    ~RecordedLaunch() { makeIdle(); }
    RecordedLaunch(const RecordedLaunch&) = delete;
    RecordedLaunch& operator=(const RecordedLaunch&) = delete;

private:
    // The launch's memory and CPU-frequency readings run on threads of their own; they finish
    // (and log what they could not read) before anything is measured.
    static void awaitReadings()
    {
        constexpr std::chrono::seconds bound(2);
        BootPerfMonitor& m = monitor();
        std::lock_guard<std::mutex> lock(m.getMutex());
        if (m.mFreeMemBeforeStart.valid()) {
            m.mFreeMemBeforeStart.wait_for(bound);
        }
        for (auto& entry : m.mFrequencyCon) {
            if (entry.second.valid()) {
                entry.second.wait_for(bound);
            }
        }
    }
};

// An idle monitor for the lifetime of the object. With `realClock` the host wall clock is the
// system's, so the cost of reading it is part of what is measured.
class IdleMonitor {
public:
    IdleMonitor(benchmark::State& state, bool realClock)
    {
        prepareHost();
        makeIdle();
        if (realClock) {
            ost::host::useRealWallClock();
        }
        if (monitor().isInitDone()) {
            ost::bench::fail(state, "the monitor is still recording");
        }
    }
    ~IdleMonitor() { ost::host::setWallClock(kT0); }
    IdleMonitor(const IdleMonitor&) = delete;
    IdleMonitor& operator=(const IdleMonitor&) = delete;
};

// Runs `call` kLockCheckCalls times while another thread holds the monitor lock; an idle monitor
// must answer every call without waiting for it.
template <class Call>
void checkReturnsWithoutLock(benchmark::State& state, const char* what, Call call)
{
    ost::bench::LockHolder holder(monitor().getMutex(), kLockCheckBound);
    for (int i = 0; i < kLockCheckCalls; ++i) {
        call();
    }
    if (holder.release()) {
        ost::bench::fail(state, std::string(what) + " on an idle monitor waited for the monitor lock");
    }
}

// ---- stage points during a launch ----

void BM_BeginStageRecording(benchmark::State& state)
{
    RecordedLaunch launch(state);
    BootPerfMonitor& m = monitor();
    m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);  // links CFG0's leaves
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
        probe.tick();
    }
}
BENCHMARK(BM_BeginStageRecording);

void BM_BeginLeafRecording(benchmark::State& state)
{
    RecordedLaunch launch(state);
    BootPerfMonitor& m = monitor();
    m.setBootMonitorPoint("ROOT", "SENSOR_ON", ost::LEAF, ost::MIDDLE, true);  // creates the leaf
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("ROOT", "SENSOR_ON", ost::LEAF, ost::MIDDLE, true);
        probe.tick();
    }
}
BENCHMARK(BM_BeginLeafRecording);

// Arg: checkCost (0: the stage's END actions run; 1: the stage is unlinked when shorter than 1 ms).
void BM_EndStageRecording(benchmark::State& state)
{
    const bool checkCost = state.range(0) != 0;
    RecordedLaunch launch(state);
    BootPerfMonitor& m = monitor();
    m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("CFG", checkCost, 1);
        probe.tick();
    }
}
BENCHMARK(BM_EndStageRecording)->ArgName("checkCost")->Arg(0)->Arg(1);

// One composite stage scope: its begin in the constructor, its end in the destructor.
// Arg: longName (0: "CFG"; 1: a stage name longer than a string's inline storage).
void BM_ScopeStageRecording(benchmark::State& state)
{
    const char* const stage = state.range(0) != 0 ? kLongStage : "CFG";
    RecordedLaunch launch(state);
    { ScopeBootMonitor first("ROOT", stage, ost::COMPOSIT, false, 0); }  // creates and links the stage
    HotPathProbe probe(state);
    for (auto _ : state) {
        ScopeBootMonitor scope("ROOT", stage, ost::COMPOSIT, false, 0);
        benchmark::DoNotOptimize(&scope);
        probe.tick();
    }
}
BENCHMARK(BM_ScopeStageRecording)->ArgName("longName")->Arg(0)->Arg(1);

// ---- stage points on an idle monitor (no launch): no lock, nothing recorded ----

// Arg: realClock (0: the host's manual wall clock; 1: the system clock).
void BM_BeginStageIdle(benchmark::State& state)
{
    IdleMonitor idle(state, state.range(0) != 0);
    BootPerfMonitor& m = monitor();
    checkReturnsWithoutLock(state, "setBootMonitorPoint (begin)",
                            [&m] { m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true); });
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
    }
}
BENCHMARK(BM_BeginStageIdle)->ArgName("realClock")->Arg(0)->Arg(1);

// The names are passed by value: a long one is copied to the heap even when nothing is recorded.
void BM_BeginStageIdleLongName(benchmark::State& state)
{
    IdleMonitor idle(state, false);
    BootPerfMonitor& m = monitor();
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("ROOT", kLongStage, ost::COMPOSIT, ost::MIDDLE, true);
    }
}
BENCHMARK(BM_BeginStageIdleLongName);

void BM_EndStageIdle(benchmark::State& state)
{
    IdleMonitor idle(state, state.range(0) != 0);
    BootPerfMonitor& m = monitor();
    checkReturnsWithoutLock(state, "setBootMonitorPoint (end)", [&m] { m.setBootMonitorPoint("CFG", false, 0); });
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("CFG", false, 0);
    }
}
BENCHMARK(BM_EndStageIdle)->ArgName("realClock")->Arg(0)->Arg(1);

void BM_ScopeStageIdle(benchmark::State& state)
{
    IdleMonitor idle(state, false);
    checkReturnsWithoutLock(state, "ScopeBootMonitor", [] {
        ScopeBootMonitor scope("ROOT", "CFG", ost::COMPOSIT, false, 0);
        benchmark::DoNotOptimize(&scope);
    });
    HotPathProbe probe(state);
    for (auto _ : state) {
        ScopeBootMonitor scope("ROOT", "CFG", ost::COMPOSIT, false, 0);
        benchmark::DoNotOptimize(&scope);
    }
}
BENCHMARK(BM_ScopeStageIdle);

// ---- capture request / result conditions ----

// Where the pipeline asks: a launch's frame 0, a later frame of a plain launch, a later frame
// after a reconfiguration whose frame has already been taken, a later frame with no launch.
enum ConditionCase : int64_t { kFrameZero = 0, kPlainLaunch = 1, kReconfiguredTaken = 2, kNoLaunch = 3 };

template <class Check>
void runCondition(benchmark::State& state, Check check)
{
    const auto conditionCase = static_cast<ConditionCase>(state.range(0));
    std::optional<RecordedLaunch> launch;
    std::optional<IdleMonitor> idle;
    if (conditionCase == kNoLaunch) {
        idle.emplace(state, false);
    } else {
        launch.emplace(state, conditionCase == kReconfiguredTaken);
    }
    BootPerfMonitor& m = monitor();
    int frame = conditionCase == kFrameZero ? 0 : 1;
    if (conditionCase == kReconfiguredTaken && !check(m, frame)) {
        ost::bench::fail(state, "the first frame after a reconfiguration was not taken");
    }
    const int step = conditionCase == kFrameZero ? 0 : 1;
    HotPathProbe probe(state);
    for (auto _ : state) {
        frame += step;
        benchmark::DoNotOptimize(check(m, frame));
        probe.tick();
    }
}

void BM_CaptureRequestCondition(benchmark::State& state)
{
    runCondition(state, [](BootPerfMonitor& m, const int& frame) { return m.reProcessCaptureReqCondMeet(frame); });
}
BENCHMARK(BM_CaptureRequestCondition)->ArgName("case")->DenseRange(kFrameZero, kNoLaunch);

void BM_CaptureResultCondition(benchmark::State& state)
{
    runCondition(state, [](BootPerfMonitor& m, const int& frame) { return m.reProcessCaptureResCondMeet(frame); });
}
BENCHMARK(BM_CaptureResultCondition)->ArgName("case")->DenseRange(kFrameZero, kNoLaunch);

}  // namespace

namespace {

// ---- checkpoint pairs, samples and the end of a launch, against the floors ----

// A stage begin and its end on an idle monitor, with the system clock: what every stage of the
// pipeline pays while no launch is being recorded.
void BM_CheckpointPairIdle(benchmark::State& state)
{
    IdleMonitor idle(state, true);
    BootPerfMonitor& m = monitor();
    HotPathProbe probe(state);
    for (auto _ : state) {
        m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
        m.setBootMonitorPoint("CFG", false, 0);
    }
}
BENCHMARK(BM_CheckpointPairIdle);
const bool kIdlePairGoal = ost::bench::addGoal(ost::bench::Goal("checkpoint pair, no launch in progress",
                                                {"BM_CheckpointPairIdle", ""},
                                                {ost::bench::kFloorLockAndMapHit, ""},
                                                "F1",
                                                2.0));

// The HAL's stage pair while the library is switched off (persist.vendor.camera.ostrec.enable 0):
// what every stage costs a device where it is off.
void BM_HalStagePairSwitchedOff(benchmark::State& state)
{
    IdleMonitor idle(state, true);
    ost::host::setProperty("persist.vendor.camera.ostrec.enable", "0");
    ostrec::onCameraOpen(kCamera, nullptr);  // reads the switch: off
    HotPathProbe probe(state);
    for (auto _ : state) {
        ostrec::beginStage(ostrec::kStageConfigure);
        ostrec::endStage(ostrec::kStageConfigure);
    }
    ost::host::clearProperty("persist.vendor.camera.ostrec.enable");
    ostrec::onCameraOpen(kCamera, nullptr);  // on again
    ostrec::onCameraClose(kCamera);
    makeIdle();
}
BENCHMARK(BM_HalStagePairSwitchedOff);
const bool kSwitchedOffGoal = ost::bench::addGoal(ost::bench::Goal("HAL stage pair, library switched off",
                                                   {"BM_HalStagePairSwitchedOff", ""},
                                                   {"BM_CheckpointPairIdle", ""},
                                                   "idle checkpoint pair",
                                                   1.0));

// The HAL's stage pair during a launch, with the camera's trace tag off (arg 0) and on (arg 1).
void BM_HalStagePair(benchmark::State& state)
{
    constexpr uint64_t kMarkerDrainPeriod = 1024;
    RecordedLaunch launch(state);
    ost::host::setCameraTracing(state.range(0) != 0);
    HotPathProbe probe(state);
    uint64_t pairs = 0;
    for (auto _ : state) {
        ostrec::beginStage(ostrec::kStageConfigure);
        ostrec::endStage(ostrec::kStageConfigure);
        probe.tick();
        if (++pairs % kMarkerDrainPeriod == 0) {
            state.PauseTiming();
            ost::host::clearTraceMarkers();  // the host keeps every marker
            state.ResumeTiming();
        }
    }
    ost::host::setCameraTracing(false);
    ost::host::clearTraceMarkers();
}
BENCHMARK(BM_HalStagePair)->ArgName("traced")->Arg(0)->Arg(1);
const bool kTracedGoal = ost::bench::addGoal(ost::bench::Goal("HAL stage pair, camera trace on",
                                              {"BM_HalStagePair/traced:1", ""},
                                              {ost::bench::kFloorTwoWrites, ""},
                                              "W2",
                                              2.0)
                                              .beyond({"BM_HalStagePair/traced:0", ""}, "trace off"));

// A pair of points during a launch: a stage's begin and end (arg 0), or two leaf stamps (arg 1).
void BM_CheckpointPairRecording(benchmark::State& state)
{
    const bool leaf = state.range(0) != 0;
    RecordedLaunch launch(state);
    BootPerfMonitor& m = monitor();
    m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
    m.setBootMonitorPoint("CFG", true, 0);
    m.setBootMonitorPoint("CFG", "SENSOR_ON", ost::LEAF, ost::MIDDLE, true);
    m.setBootMonitorPoint("CFG", "SENSOR_STREAM", ost::LEAF, ost::MIDDLE, true);
    HotPathProbe probe(state);
    for (auto _ : state) {
        if (leaf) {
            m.setBootMonitorPoint("CFG", "SENSOR_ON", ost::LEAF, ost::MIDDLE, true);
            m.setBootMonitorPoint("CFG", "SENSOR_STREAM", ost::LEAF, ost::MIDDLE, true);
        } else {
            m.setBootMonitorPoint("ROOT", "CFG", ost::COMPOSIT, ost::MIDDLE, true);
            m.setBootMonitorPoint("CFG", true, 0);  // checkCost: no END action runs
        }
        probe.tick();
    }
}
BENCHMARK(BM_CheckpointPairRecording)->ArgName("leaf")->Arg(0)->Arg(1);

// The begin of the OPEN stage of a launch, whose BEGIN action takes a CPU-frequency sample: the
// time on the caller's thread. Before every call the launch forgets its samples (not timed).
void BM_BeginStageWithSample(benchmark::State& state)
{
    RecordedLaunch launch(state);
    BootPerfMonitor& m = monitor();
    std::map<std::string, std::future<int>> taken;
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::lock_guard<std::mutex> lock(m.getMutex());
            taken.swap(m.mFrequencyCon);
        }
        taken.clear();
        state.ResumeTiming();
        m.setBootMonitorPoint("ROOT", "OPEN", ost::COMPOSIT, ost::MIDDLE, true);
    }
    std::lock_guard<std::mutex> lock(m.getMutex());
    if (m.mFrequencyCon.count("OPEN") == 0) {
        ost::bench::fail(state, "the OPEN stage's begin took no CPU-frequency sample");
    }
}
BENCHMARK(BM_BeginStageWithSample)->UseRealTime();
const bool kSampleGoal = ost::bench::addGoal(ost::bench::Goal("stage begin that starts a sample, caller's thread",
                                              {"BM_BeginStageWithSample/real_time", ""},
                                              {ost::bench::kFloorThreadStartJoin, ""},
                                              "T1",
                                              0.15));

// Waits until the pool has run everything queued before this call, so that the jobs of one
// launch's end do not pile up under the next one.
void drainPool()
{
    if (!ost::GetThreadPool().waitForIdle(std::chrono::seconds(10))) {
        std::fprintf(stderr, "boot_bench: the library's jobs did not finish within 10 s\n");
    }
}

// The end of a fast launch (of an app with no threshold configured, so never slow) on the result
// thread:
// processCaptureResAction for frame 0. Every launch is set up before the call, outside the timing,
// and the jobs its set-up queued (the readings of its begin) have run before the call, as they
// have on a device, where a launch lasts some hundred milliseconds; the jobs of the previous
// launch's end have run too.
void BM_FastLaunchEnd(benchmark::State& state)
{
    prepareHost();
    makeIdle();
    BootPerfMonitor& m = monitor();
    for (auto _ : state) {
        state.PauseTiming();
        drainPool();
        ost::host::clearLog();
        m.cameraOpenAction(kCamera);
        m.setAppName(kFastApp);
        ost::host::advanceWallClock(30000);
        m.setBootMonitorPoint("OPEN", false, 0);
        m.updateIndex(kCamera, kSceneMode);
        { ScopeBootMonitor process("ROOT", "PROCESS", ost::COMPOSIT, false, 0); ost::host::advanceWallClock(200000); }
        m.removeFromActiveList(kCamera);
        (void)m.reProcessCaptureResCondMeet(0);  // the first result: the condition the pipeline checks
        drainPool();
        state.ResumeTiming();
        m.processCaptureResAction(0);
    }
    drainPool();
    if (m.isInitDone()) {
        ost::bench::fail(state, "the launch did not end");
    }
    // Every launch was judged: its cost (230 ms) was taken, and it was not slow (the last launch's
    // job, which writes the line, has run in drainPool).
    if (ost::host::countLog("actualCost is fine:230,") == 0) {
        ost::bench::fail(state, "the launch was not judged with its cost");
    }
    makeIdle();
}
BENCHMARK(BM_FastLaunchEnd)->UseRealTime();
const bool kLaunchEndGoal = ost::bench::addGoal(ost::bench::Goal("end of a fast launch, result thread",
                                                 {"BM_FastLaunchEnd/real_time", ""},
                                                 {ost::bench::kFloorThreadStartJoin, ""},
                                                 "T1",
                                                 0.3)
                                                 .atMostMicros(30.0));

}  // namespace
