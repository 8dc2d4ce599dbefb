#pragma once
// Helpers shared by the hot-path benchmark programs. Each program links BenchSupport.cpp, which
// brings its own main(): the run fails (exit status 1) when a benchmark called fail(), so the
// CTest smoke run of a program catches a broken hot path as well as a crash.
//
// Run a program through tests/support/with-device-root.sh: the library reads and writes its
// device files under OST_DEVICE_ROOT from the moment it is loaded, before main() runs.
//
// Every program also runs the floors of BenchFloors.cpp (F1, T1, W2 below), so each hot path can
// be stated as a ratio to a floor measured in the same binary on the same machine at the same time.
// A program's goals (addGoal) become rows of the ratio table; with --ostrec_goals=FILE the program
// writes its rows to FILE after the run and exits with status 1 when a goal does not hold
// (scripts/bench). Without that flag goals are neither printed nor judged: the CTest smoke runs,
// also under the sanitizers, only check that the benchmarks still run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace ost::bench {

// Names of the floors every program measures.
inline constexpr const char* kFloorLockAndMapHit = "BM_FloorLockAndMapHit";      // F1
inline constexpr const char* kFloorThreadStartJoin = "BM_FloorThreadStartJoin/real_time";  // T1
inline constexpr const char* kFloorTwoWrites = "BM_FloorTwoWrites";              // W2

// One figure of a run: the real time per iteration of a benchmark (in nanoseconds), or one of its
// counters. With repetitions the median is taken.
struct Figure {
    std::string benchmark;  // the run name, e.g. "BM_OnFilterSteady/nodes:4"
    std::string counter;    // empty: real time per iteration
};

// One row of the ratio table: measured / floor <= maxRatio, and optionally an absolute bound on
// the measured time and a bound on a further figure (allocations, for example). A row with an
// empty floor judges the further figure only.
struct Goal {
    Goal(std::string what, Figure measuredFigure, Figure floorFigure, std::string floorLabel, double ratio)
        : path(std::move(what)),
          measured(std::move(measuredFigure)),
          floor(std::move(floorFigure)),
          floorName(std::move(floorLabel)),
          maxRatio(ratio)
    {
    }
    // The measured time must also stay within `micros` microseconds.
    Goal& atMostMicros(double micros)
    {
        maxMicros = micros;
        return *this;
    }
    // What is judged is the measured time beyond `base`'s (a path with and without a feature).
    Goal& beyond(Figure base, std::string name)
    {
        baseline = std::move(base);
        baselineName = std::move(name);
        return *this;
    }
    // `figure` (named `name` in the table) must stay within `max`.
    Goal& bounding(Figure figure, double max, std::string name)
    {
        bounded = std::move(figure);
        maxBounded = max;
        boundedName = std::move(name);
        return *this;
    }

    std::string path;       // what is measured, as the README's table names it
    Figure measured;
    Figure floor;
    std::string floorName;  // "F1", "T1", "no churn", ...
    double maxRatio;
    std::optional<double> maxMicros;
    std::optional<Figure> baseline;
    std::string baselineName;
    std::optional<Figure> bounded;
    double maxBounded = 0.0;
    std::string boundedName;
};

// Heap allocations of one log line written through the library's logger (both sinks, a body and a
// tag as long as the library's own), on this platform.
uint64_t allocationsPerLogLine();

// Registers a row of the program's ratio table; returns true, so that it can initialise a
// namespace-scope constant next to the benchmark it judges.
bool addGoal(Goal goal);

// Marks the benchmark as failed: it is skipped with `reason` and the program exits with status 1.
void fail(benchmark::State& state, const std::string& reason);

// True when the program runs with --ostrec_quick (the CTest smoke runs): benchmarks that run for a
// fixed time of their own (seconds, to catch rare long calls) then run briefly.
bool quick();

// Counts the allocations (global operator new) of the calling thread while it is switched on.
// The program replaces the global allocation functions to do so.
void countAllocations(bool on);
uint64_t allocationsCounted();

// Watches the timed loop of a benchmark and reports, per iteration, what the code under test did
// besides computing: "allocs" (operator new calls on the benchmark thread), "logs" (Android log
// lines, from any thread) and "events" (DFX events sent). The host platform keeps every log line and sent event, so
// every kDrainPeriod iterations the probe empties those lists with the timing paused; a hot path
// that logs or sends cannot make the run grow without bound.
class HotPathProbe {
public:
    static constexpr uint64_t kDrainPeriod = 1024;

    // Empties the host's kept log lines and sent events and starts counting.
    explicit HotPathProbe(benchmark::State& state);
    ~HotPathProbe();
    HotPathProbe(const HotPathProbe&) = delete;
    HotPathProbe& operator=(const HotPathProbe&) = delete;

    // Call once per iteration, inside the loop.
    void tick()
    {
        if (++mTicks % kDrainPeriod == 0) {
            drain();
        }
    }
    // Stops counting and sets the benchmark's counters; the destructor does it if not called.
    void finish();
    // What was counted over the whole loop (after finish()).
    uint64_t allocations() const { return mAllocations; }
    uint64_t logLines() const { return mLogLines; }

private:
    void pause();
    void resume();
    void drain();

    benchmark::State& mState;
    uint64_t mTicks = 0;
    uint64_t mAllocations = 0;
    uint64_t mLogLines = 0;
    uint64_t mEvents = 0;
    uint64_t mAllocationMark = 0;
    bool mRunning = false;
    bool mFinished = false;
};

// Holds a mutex on a helper thread, to check that code which must not lock never waits for it.
// The holder lets go when release() is called or when `bound` has passed, whichever comes first;
// gaveUp() tells whether the bound passed, that is whether something on the checked path waited.
class LockHolder {
public:
    LockHolder(std::mutex& mutex, std::chrono::milliseconds bound);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Releases the mutex (if still held) and joins the helper; returns gaveUp().
    bool release();
    bool gaveUp() const;

private:
    std::mutex& mHeld;
    std::chrono::milliseconds mBound;
    mutable std::mutex mStateMutex;
    std::condition_variable mChanged;  // signalled when mHolding or mReleaseRequested changes
    bool mHolding = false;             // guarded by mStateMutex
    bool mReleaseRequested = false;    // guarded by mStateMutex
    bool mGaveUp = false;              // guarded by mStateMutex
    std::thread mHelper;
};

}  // namespace ost::bench
