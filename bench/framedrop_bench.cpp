// The per-frame filter of the frame-drop monitor, as the camera pipeline calls it for every
// delivered frame: with no open node, with a few open nodes in the steady state (no gap), with a
// gap on every frame, with nodes left over from an older preview only, while another core opens
// and closes nodes, while a low-priority opener shares the frame thread's core with a CPU-bound
// thread, and from several pipeline threads at once; and the node open and close calls
// themselves.
//
// Every benchmark builds its own monitor, opens its nodes through the stream indications the
// pipeline and the event framework use, and closes them again afterwards, so each run reports at
// most a handful of nodes and the pending report list stays short.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "BenchSupport.h"
#include "ostrec/CameraHal.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/WrapperEvent.h"
#include "HostPlatform.h"
#include "ostrec/PerfTime.h"

namespace {

using ost::DropFrameFilterType;
using ost::FrameDropMonitor;
using ost::bench::HotPathProbe;

constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;
constexpr unsigned long kPreviewKey = kT0 - 1000000;  // the preview started a second earlier
constexpr unsigned int kSceneMode = 59;
constexpr int kStreamKey = 0;
constexpr size_t kDetailsPerBucket = 10;  // a node keeps at most this many details per bucket

// The extras the HAL's calls file with a caught gap, as fileDropDetail() does.
constexpr ostrec::FrameExtras kHalExtras{33.3f, 5, 7};

// Files every caught gap into the winning node, as the pipeline's drop callback does.
const ost::DropCallback& fileDropDetail()
{
    static const ost::DropCallback callback = [](unsigned long badFrameId, unsigned int missing,
                                                 ost::DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, 33.3f, 5, 7, con);
    };
    return callback;
}

// A monitor of its own with open nodes, and the frame stream of one stream key through it.
// Nodes: 0 none; 1 a preview; 2 + a video; 3 + a snapshot in the video; 4 + an active zoom change;
// from 5 on, one more snapshot each.
// How frames reach the monitor: its own onFilter, or the HAL's ostrec::onFrame (which reaches the
// process-wide monitor).
enum class FrameEntry { Monitor, Hal };

class StreamFixture {
public:
    StreamFixture(benchmark::State& state, int nodes, FrameEntry entry = FrameEntry::Monitor)
        : mState(state), mEntry(entry)
    {
        ost::host::resetAll();
        ost::host::setWallClock(kT0);
        if (entry == FrameEntry::Hal) {
            mMonitor = FrameDropMonitor::getInstance();
            mMonitor->resetForTesting();
        } else {
            mOwned = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
            mMonitor = mOwned.get();
        }
        if (nodes >= 1) {
            startPreview(kPreviewKey);
        }
        if (nodes >= 2) {
            mMonitor->setDropedVideoGeneralDetail(kSceneMode, DropFrameFilterType::Video);
        }
        if (nodes >= 3) {
            openSnapshot();
        }
        if (nodes >= 4) {
            ost::host::advanceWallClock(1000);
            mMonitor->UpdateZoomData(0, 0);  // the first update only notes the camera
            mMonitor->UpdateZoomData(0, 1);  // a camera change opens the active zoom node
        }
        for (int extra = 5; extra <= nodes; ++extra) {
            openSnapshot();
        }
        expectOpenNodes(static_cast<size_t>(nodes));
        // The first frame: the stream's table entry and the nodes' first frames exist from here on.
        frame(1);
    }

    ~StreamFixture()
    {
        mMonitor->Update(false);  // video stop
        for (unsigned long key : mSnapshotKeys) {
            mMonitor->deActivateDetector(key);
        }
        for (unsigned long key : mPreviews) {
            endPreview(key);  // also closes the zoom node
        }
        expectOpenNodes(0);
        if (!mMonitor->waitForPendingJobs(std::chrono::seconds(10))) {
            ost::bench::fail(mState, "the closed nodes' report jobs did not finish");
        }
    }
    StreamFixture(const StreamFixture&) = delete;
    StreamFixture& operator=(const StreamFixture&) = delete;

    void startPreview(unsigned long key)
    {
        mMonitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(key, kSceneMode));
        mPreviews.push_back(key);
    }

    // A snapshot node one millisecond after the last one (its key is the wall clock in ms).
    unsigned long openSnapshot()
    {
        ost::host::advanceWallClock(1000);
        const unsigned long key = ost::getPerfTime() / 1000 * 1000;
        mMonitor->setDropedVideoSnapshotDetail(kSceneMode);
        mSnapshotKeys.push_back(key);
        return key;
    }

    void closeSnapshot(unsigned long key)
    {
        mMonitor->deActivateDetector(key);
        mSnapshotKeys.erase(std::remove(mSnapshotKeys.begin(), mSnapshotKeys.end(), key), mSnapshotKeys.end());
    }

    FrameDropMonitor& monitor() { return *mMonitor; }

    void endPreview(unsigned long key)
    {
        mMonitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(key));
        mPreviews.erase(std::remove(mPreviews.begin(), mPreviews.end(), key), mPreviews.end());
    }

    // Delivers the next frame; its sequence number runs `sequenceStep` ahead of the last one
    // (1: no frame lost).
    void frame(unsigned int sequenceStep) { mStreams[0].frame(*mMonitor, sequenceStep, mEntry); }

    // The frames of one stream key: ids and sequences of its own.
    struct Stream {
        int key = kStreamKey;
        unsigned long frameId = 0;
        unsigned int sequence = 0;

        void frame(FrameDropMonitor& monitor, unsigned int sequenceStep, FrameEntry entry = FrameEntry::Monitor)
        {
            ++frameId;
            sequence += sequenceStep;
            if (entry == FrameEntry::Hal) {
                ostrec::onFrame(ostrec::StreamKind::Video, frameId, sequence, key, kHalExtras);
                return;
            }
            monitor.onFilter(DropFrameFilterType::Video, frameId, sequence, key, fileDropDetail());
        }
    };

    void expectOpenNodes(size_t count)
    {
        size_t open = 0;
        {
            std::lock_guard<std::mutex> lock(mMonitor->mFilterMutex);
            open = mMonitor->mFilterCon.size();
        }
        if (open != count) {
            ost::bench::fail(mState, std::to_string(open) + " nodes open, expected " + std::to_string(count));
        }
    }

private:
    benchmark::State& mState;
    FrameEntry mEntry;
    std::unique_ptr<FrameDropMonitor> mOwned;  // the monitor, unless frames go through the HAL's calls
    FrameDropMonitor* mMonitor = nullptr;
    std::vector<unsigned long> mPreviews;
    std::vector<unsigned long> mSnapshotKeys;
    Stream mStreams[1];
};

// Latencies of single frames, for percentiles: from the moment a frame is due to the return of
// its call, so a call that waits delays the frames queued behind it too, as in a pipeline; and the
// duration of each call alone. The storage is taken before the timed loop.
class FrameLatencies {
public:
    explicit FrameLatencies(benchmark::State& state)
    {
        mLatencies.reserve(static_cast<size_t>(state.max_iterations));
        mCalls.reserve(static_cast<size_t>(state.max_iterations));
    }

    // Waits until `due` (unless already late), makes the call and keeps its times if `keep`.
    template <class Call>
    void deliver(std::chrono::steady_clock::time_point due, Call&& call, bool keep = true)
    {
        auto start = std::chrono::steady_clock::now();
        while (start < due) {
            start = std::chrono::steady_clock::now();
        }
        call();
        const auto done = std::chrono::steady_clock::now();
        if (keep && mLatencies.size() < mLatencies.capacity()) {
            mLatencies.push_back(std::chrono::duration<double, std::nano>(done - due).count());
            mCalls.push_back(std::chrono::duration<double, std::nano>(done - start).count());
        }
    }

    // The given percentile (0..100) of the latencies and of the calls' durations in nanoseconds,
    // and the worst latency.
    double percentile(double p) { return percentileOf(mLatencies, p); }
    double callPercentile(double p) { return percentileOf(mCalls, p); }
    double worst() const { return mLatencies.empty() ? 0.0 : *std::max_element(mLatencies.begin(), mLatencies.end()); }

private:
    static double percentileOf(std::vector<double>& samples, double p)
    {
        if (samples.empty()) {
            return 0.0;
        }
        const size_t index = std::min(samples.size() - 1, static_cast<size_t>(p / 100.0 * samples.size()));
        std::nth_element(samples.begin(), samples.begin() + static_cast<long>(index), samples.end());
        return samples[index];
    }

    std::vector<double> mLatencies;
    std::vector<double> mCalls;
};

// The CPUs this process may run on, in ascending order.
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Keeps the calling thread on `cpu` (none: where it is) until destroyed, then gives it back the
// CPUs it had.
class ThreadOnCpu {
public:
    explicit ThreadOnCpu(int cpu)
    {
        if (cpu < 0 || sched_getaffinity(0, sizeof(mBefore), &mBefore) != 0) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        mPinned = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~ThreadOnCpu()
    {
        if (mPinned) {
            sched_setaffinity(0, sizeof(mBefore), &mBefore);
        }
    }
    ThreadOnCpu(const ThreadOnCpu&) = delete;
    ThreadOnCpu& operator=(const ThreadOnCpu&) = delete;

private:
    cpu_set_t mBefore{};
    bool mPinned = false;
};

// Where the threads of a benchmark that needs cores of their own run: the frame thread on the
// last CPU the process may use, a thread "on another core" on the one before it. With a single
// CPU both are that CPU, and `label` says so.
struct CpuPlan {
    int frameCpu = -1;
    int otherCpu = -1;
    std::string label;
};

CpuPlan planCpus()
{
    const std::vector<int> cpus = allowedCpus();
    CpuPlan plan;
    if (cpus.empty()) {
        plan.label = "not pinned (the CPUs allowed are unknown)";
        return plan;
    }
    plan.frameCpu = cpus.back();
    plan.otherCpu = cpus.size() >= 2 ? cpus[cpus.size() - 2] : cpus.back();
    plan.label = cpus.size() >= 2 ? "frame thread on CPU " + std::to_string(plan.frameCpu)
                                  : "one CPU only: every thread shares CPU " + std::to_string(plan.frameCpu);
    return plan;
}

// Keeps one CPU busy at ordinary priority until destroyed, as another busy thread of the device.
class CpuHog {
public:
    explicit CpuHog(int cpu)
    {
        mThread = std::thread([this, cpu] {
            ThreadOnCpu pinned(cpu);
            while (!mStop.load(std::memory_order_relaxed)) {
                mSpins.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ~CpuHog()
    {
        mStop.store(true);
        mThread.join();
    }
    CpuHog(const CpuHog&) = delete;
    CpuHog& operator=(const CpuHog&) = delete;

private:
    std::atomic<bool> mStop{false};
    std::atomic<unsigned long> mSpins{0};
    std::thread mThread;
};

// How a NodeChurn thread runs: one open/close cycle per `period` (zero: back to back), on `cpu`
// (none: anywhere), at SCHED_IDLE when `lowestPriority`, as a binder or event thread of the device
// that the scheduler may leave preempted for a long time.
struct ChurnOptions {
    std::chrono::microseconds period{1000};
    int cpu = -1;
    bool lowestPriority = false;
};

// Opens a snapshot node and closes it again on a thread of its own, as a pipeline that takes
// snapshots (or a flapping stream) would, while it is switched on, until it is stopped.
class NodeChurn {
public:
    explicit NodeChurn(FrameDropMonitor& monitor, ChurnOptions options = {}) : mMonitor(monitor), mOptions(options)
    {
        mThread = std::thread([this] { run(); });
    }
    ~NodeChurn()
    {
        mStop.store(true);
        mThread.join();
    }
    NodeChurn(const NodeChurn&) = delete;
    NodeChurn& operator=(const NodeChurn&) = delete;

    unsigned long cycles() const { return mCycles.load(); }
    void switchOn(bool on) { mOn.store(on); }

private:
    void run()
    {
        ThreadOnCpu pinned(mOptions.cpu);
        if (mOptions.lowestPriority) {
            const sched_param none{};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        }
        auto next = std::chrono::steady_clock::now();
        while (!mStop.load()) {
            if (!mOn.load()) {
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                continue;
            }
            cycle();
            if (mOptions.period.count() > 0) {
                next += mOptions.period;
                std::this_thread::sleep_until(next);
            }
        }
    }

    void cycle()
    {
        ost::host::advanceWallClock(1000);
        const unsigned long key = ost::getPerfTime() / 1000 * 1000;
        mMonitor.setDropedVideoSnapshotDetail(kSceneMode);
        mMonitor.deActivateDetector(key);
        mCycles.fetch_add(1);
    }

    FrameDropMonitor& mMonitor;
    ChurnOptions mOptions;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mOn{false};
    std::atomic<unsigned long> mCycles{0};
    std::thread mThread;
};

void BM_OnFilterNoNode(benchmark::State& state)
{
    StreamFixture stream(state, 0);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterNoNode);

// Arg: open nodes.
void BM_OnFilterSteady(benchmark::State& state)
{
    StreamFixture stream(state, static_cast<int>(state.range(0)));
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterSteady)->ArgName("nodes")->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(8);
const bool kSteadyGoal = ost::bench::addGoal(ost::bench::Goal("onFilter, 4 open nodes, no gap",
                                              {"BM_OnFilterSteady/nodes:4", ""},
                                              {ost::bench::kFloorLockAndMapHit, ""},
                                              "F1",
                                              1.5)
                                              .bounding({"BM_OnFilterSteady/nodes:4", "allocs"}, 0.0, "allocs"));

// The same frames through the HAL's call, ostrec::onFrame, on the process-wide monitor.
void BM_HalOnFrameSteady(benchmark::State& state)
{
    StreamFixture stream(state, 4, FrameEntry::Hal);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_HalOnFrameSteady);
const bool kHalSteadyGoal = ost::bench::addGoal(ost::bench::Goal("ostrec::onFrame, 4 open nodes, no gap",
                                                 {"BM_HalOnFrameSteady", ""},
                                                 {ost::bench::kFloorLockAndMapHit, ""},
                                                 "F1",
                                                 2.0)
                                                 .bounding({"BM_HalOnFrameSteady", "allocs"}, 0.0, "allocs"));

// Heap allocations of announcing one gap (a FrameDropDetail DFX event through the monitor's client).
uint64_t allocationsPerAnnouncement(FrameDropMonitor& monitor)
{
    const uint64_t before = ost::bench::allocationsCounted();
    ost::bench::countAllocations(true);
    (void)DfxMonitorAgency::GetInstance()->sendEvent<OstCamera::FrameDropDetail>(monitor.m_eventClient, kPreviewKey,
                                                                                 1000UL);
    ost::bench::countAllocations(false);
    const uint64_t counted = ost::bench::allocationsCounted() - before;
    ost::host::clearSentEvents();
    return counted;
}

// One frame lost before every frame: the gap path with its log lines, the drop callback and the
// DFX event. The winning node's bucket is full (ten details), so every further detail is refused.
void BM_OnFilterGap(benchmark::State& state)
{
    StreamFixture stream(state, static_cast<int>(state.range(0)));
    for (size_t i = 0; i < kDetailsPerBucket; ++i) {
        stream.frame(2);  // fills the winning node's bucket: the steady state of a long run of gaps
    }
    const uint64_t perLogLine = ost::bench::allocationsPerLogLine();
    const uint64_t perEvent = allocationsPerAnnouncement(stream.monitor());
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(2);
        probe.tick();
    }
    probe.finish();
    // What the gap path allocates besides its log lines and its DFX event, each as the platform
    // (here the host's) costs them. The bucket is full, so no detail is filed: nothing is left.
    const double beyond = static_cast<double>(probe.allocations()) -
                          static_cast<double>(probe.logLines()) * static_cast<double>(perLogLine) -
                          static_cast<double>(state.iterations()) * static_cast<double>(perEvent);
    state.counters["allocs_other"] = benchmark::Counter(beyond, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OnFilterGap)->ArgName("nodes")->Arg(1)->Arg(3)->Arg(4);
const bool kGapGoal = ost::bench::addGoal(
    ost::bench::Goal("gap frame, 4 open nodes: allocations besides its log lines and its event",
                     {"BM_OnFilterGap/nodes:4", ""}, {"", ""}, "", 0.0)
        .bounding({"BM_OnFilterGap/nodes:4", "allocs_other"}, 0.0, "other allocs"));

// A newer preview started and ended while the older one's node stayed open: the node still takes
// the frames, but no node belongs to the latest preview.
void BM_OnFilterStaleNodes(benchmark::State& state)
{
    StreamFixture stream(state, 1);
    stream.startPreview(kPreviewKey + 500000);
    stream.endPreview(kPreviewKey + 500000);
    stream.expectOpenNodes(1);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.frame(1);
        probe.tick();
    }
}
BENCHMARK(BM_OnFilterStaleNodes);

}  // namespace

namespace {

// Frame latencies of onFilter (4 open nodes, no gap) while a thread on another core opens and
// closes a node every millisecond ("p99_ns", "worst_ns"; single calls: "call_p99_ns",
// "call_p999_ns") and while it does not ("p99_quiet_ns", "worst_quiet_ns", "call_p99_quiet_ns",
// "call_p999_quiet_ns"). The two alternate in windows of
// kChurnWindow within one run, so whatever else the machine does at the time weighs on both
// alike; the first kChurnSettle of a window is not kept (the other window's last node may still be
// closing). A frame is due every kChurnFramePeriod, as from a stream, so frames wait in proportion
// to the time a lock they need is held; the time per iteration is that period.
constexpr auto kChurnFramePeriod = std::chrono::microseconds(5);
constexpr auto kChurnWindow = std::chrono::milliseconds(20);
constexpr auto kChurnSettle = std::chrono::milliseconds(2);

void BM_OnFilterChurn(benchmark::State& state)
{
    const CpuPlan cpus = planCpus();
    StreamFixture stream(state, 4);
    ThreadOnCpu pinned(cpus.frameCpu);  // after the nodes: the timer thread they start runs anywhere
    FrameLatencies churning(state);
    FrameLatencies quiet(state);
    ChurnOptions options;
    options.cpu = cpus.otherCpu;
    NodeChurn churn(stream.monitor(), options);
    bool on = false;
    auto windowStart = std::chrono::steady_clock::now();
    auto due = windowStart;
    for (auto _ : state) {
        due += kChurnFramePeriod;
        if (due - windowStart >= kChurnWindow) {
            on = !on;
            churn.switchOn(on);
            windowStart = due;
        }
        FrameLatencies& kept = on ? churning : quiet;
        const bool settled = due - windowStart >= kChurnSettle;
        kept.deliver(due, [&stream] { stream.frame(1); }, settled);
    }
    churn.switchOn(false);
    state.counters["p99_ns"] = churning.percentile(99.0);
    state.counters["worst_ns"] = churning.worst();
    state.counters["call_p99_ns"] = churning.callPercentile(99.0);
    state.counters["call_p999_ns"] = churning.callPercentile(99.9);
    state.counters["p99_quiet_ns"] = quiet.percentile(99.0);
    state.counters["worst_quiet_ns"] = quiet.worst();
    state.counters["call_p99_quiet_ns"] = quiet.callPercentile(99.0);
    state.counters["call_p999_quiet_ns"] = quiet.callPercentile(99.9);
    state.counters["churn_cycles"] = static_cast<double>(churn.cycles());
    state.SetLabel(cpus.label);
    stream.expectOpenNodes(4);
}
BENCHMARK(BM_OnFilterChurn)->UseRealTime();
const bool kChurnGoal = ost::bench::addGoal(ost::bench::Goal("onFilter p99 while another thread opens/closes nodes at 1 kHz",
                                             {"BM_OnFilterChurn/real_time", "p99_ns"},
                                             {"BM_OnFilterChurn/real_time", "p99_quiet_ns"},
                                             "p99 with no churn",
                                             3.0));
const bool kChurnTailGoal = ost::bench::addGoal(ost::bench::Goal("onFilter single-call p99.9 while another core opens/closes nodes at 1 kHz",
                                                 {"BM_OnFilterChurn/real_time", "call_p999_ns"},
                                                 {"BM_OnFilterChurn/real_time", "call_p999_quiet_ns"},
                                                 "p99.9 with no churn",
                                                 2.0));

// The longest single calls of onFilter (4 open nodes, no gap) on a busy device: on the frame
// thread's own core a node opener at the lowest priority (SCHED_IDLE) opens and closes nodes back
// to back beside an ordinary CPU-bound thread, so the scheduler leaves the opener preempted for
// milliseconds at a time, wherever it is. A frame that waited for anything the opener holds would
// wait that long. The floor is the same timing loop around a plain mutex and map lookup that no
// other thread takes, under the same load: what the machine itself adds to a call ("worst_ns"
// against "worst_floor_ns"; "over_1ms" counts the filter's calls longer than a millisecond). The
// frame thread sleeps between calls, as a pipeline thread waiting for its next buffer does, and
// the two loops alternate in windows of kPriorityWindow, for kPriorityRun each (a tenth of a second
// with --ostrec_quick).
constexpr auto kPriorityRun = std::chrono::seconds(5);
constexpr auto kQuickPriorityRun = std::chrono::milliseconds(100);
constexpr auto kPriorityWindow = std::chrono::milliseconds(50);
constexpr auto kPriorityPause = std::chrono::microseconds(20);

// The longest call of a loop and the calls longer than a millisecond.
struct LongestCalls {
    double worstNs = 0.0;
    unsigned long overOneMs = 0;
    unsigned long calls = 0;

    template <class Call>
    void time(Call&& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        worstNs = std::max(worstNs, ns);
        overOneMs += ns > 1e6 ? 1 : 0;
        ++calls;
    }
};

// The floor's call: one lock of a mutex nobody else takes and one map hit, as F1.
class LockAndMapHit {
public:
    LockAndMapHit()
    {
        for (int key = 0; key < 8; ++key) {
            mTable.emplace(key, 0UL);
        }
    }
    void operator()()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto found = mTable.find(mKey);
        benchmark::DoNotOptimize(found->second);
    }

private:
    std::mutex mMutex;
    std::unordered_map<int, unsigned long> mTable;
    int mKey = 0;
};

void BM_OnFilterLowPriorityOpener(benchmark::State& state)
{
    const CpuPlan cpus = planCpus();
    StreamFixture stream(state, 4);
    ThreadOnCpu pinned(cpus.frameCpu);  // after the nodes: the timer thread they start runs anywhere
    LockAndMapHit floorCall;
    LongestCalls filter;
    LongestCalls floor;
    unsigned long openerCycles = 0;
    const auto runFor = ost::bench::quick() ? kQuickPriorityRun : kPriorityRun;
    for (auto _ : state) {
        ChurnOptions options;
        options.period = std::chrono::microseconds(0);
        options.cpu = cpus.frameCpu;
        options.lowestPriority = true;
        NodeChurn opener(stream.monitor(), options);
        CpuHog hog(cpus.frameCpu);  // stops first, so that the opener gets the CPU to stop
        opener.switchOn(true);
        const auto end = std::chrono::steady_clock::now() + 2 * runFor;
        bool filterWindow = false;
        for (auto windowStart = std::chrono::steady_clock::now(); windowStart < end;
             windowStart = std::chrono::steady_clock::now()) {
            filterWindow = !filterWindow;
            while (std::chrono::steady_clock::now() - windowStart < kPriorityWindow) {
                std::this_thread::sleep_for(kPriorityPause);
                if (filterWindow) {
                    filter.time([&stream] { stream.frame(1); });
                } else {
                    floor.time(floorCall);
                }
            }
        }
        opener.switchOn(false);
        openerCycles = opener.cycles();
    }
    ost::host::clearLog();
    state.counters["worst_ns"] = filter.worstNs;
    state.counters["worst_floor_ns"] = floor.worstNs;
    state.counters["over_1ms"] = static_cast<double>(filter.overOneMs);
    state.counters["over_1ms_floor"] = static_cast<double>(floor.overOneMs);
    state.counters["calls"] = static_cast<double>(filter.calls);
    state.counters["floor_calls"] = static_cast<double>(floor.calls);
    state.counters["opener_cycles"] = static_cast<double>(openerCycles);
    state.SetLabel(cpus.label + ", with the opener and a CPU-bound thread");
    if (cpus.frameCpu == cpus.otherCpu) {
        std::fprintf(stderr, "BM_OnFilterLowPriorityOpener: %s\n", cpus.label.c_str());
    }
    stream.expectOpenNodes(4);
}
BENCHMARK(BM_OnFilterLowPriorityOpener)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
const bool kLowPriorityOpenerGoal = ost::bench::addGoal(
    ost::bench::Goal("onFilter worst call, SCHED_IDLE opener and a CPU-bound thread on the frame thread's core",
                     {"BM_OnFilterLowPriorityOpener/iterations:1/real_time", "worst_ns"},
                     {"BM_OnFilterLowPriorityOpener/iterations:1/real_time", "worst_floor_ns"},
                     "mutex + map lookup, same load",
                     1.0)
        .bounding({"BM_OnFilterLowPriorityOpener/iterations:1/real_time", "over_1ms"}, 0.0, "calls over 1 ms"));

// Pipeline threads filtering frames of their own stream keys through the same monitor (4 open
// nodes, no gap). `thread_frame_ns` is what a frame costs the thread that filters it: each
// thread's own wall time per frame, averaged over the threads (Google Benchmark's time of a
// threaded run divides the run's wall time by the frames of all threads together instead).
StreamFixture* gSharedStreams = nullptr;

void BM_OnFilterOwnStreams(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gSharedStreams = new StreamFixture(state, 4);
    }
    StreamFixture::Stream stream;
    stream.key = 100 + state.thread_index();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        stream.frame(gSharedStreams->monitor(), 1);
    }
    const double elapsedNs = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    state.counters["thread_frame_ns"] = benchmark::Counter(
        state.iterations() > 0 ? elapsedNs / static_cast<double>(state.iterations()) : 0.0, benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) {
        delete gSharedStreams;
        gSharedStreams = nullptr;
    }
}
BENCHMARK(BM_OnFilterOwnStreams)->Threads(1)->Threads(4)->UseRealTime();
const bool kStreamsGoal = ost::bench::addGoal(ost::bench::Goal("4 threads, own streams, per frame on each thread",
                                               {"BM_OnFilterOwnStreams/real_time/threads:4", "thread_frame_ns"},
                                               {"BM_OnFilterOwnStreams/real_time/threads:1", "thread_frame_ns"},
                                               "one thread",
                                               3.0));

// Opening and closing a snapshot node on the calling thread, next to a preview and a video.
void BM_NodeOpenClose(benchmark::State& state)
{
    StreamFixture stream(state, 2);
    HotPathProbe probe(state);
    for (auto _ : state) {
        stream.closeSnapshot(stream.openSnapshot());
        probe.tick();
    }
    probe.finish();
    if (!stream.monitor().waitForPendingJobs(std::chrono::seconds(10))) {
        ost::bench::fail(state, "the closed nodes' jobs did not finish");
    }
}
BENCHMARK(BM_NodeOpenClose)->UseRealTime();

}  // namespace
