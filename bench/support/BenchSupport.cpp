#include "BenchSupport.h"

#include <atomic>
#include <cstdio>

#include "AllocationCounter.h"
#include "HostPlatform.h"

namespace {

std::atomic<int> gFailures{0};

uint64_t keptLogLines()
{
    return ost::host::countLog("", ost::host::Sink::Android);
}

}  // namespace

namespace ost::bench {

void fail(benchmark::State& state, const std::string& reason)
{
    gFailures.fetch_add(1);
    std::fprintf(stderr, "FAILED: %s\n", reason.c_str());
    state.SkipWithError(reason.c_str());
}

void countAllocations(bool on) { test::allocations::counting = on; }

uint64_t allocationsCounted() { return test::allocations::count; }

// ---- HotPathProbe ----

HotPathProbe::HotPathProbe(benchmark::State& state) : mState(state)
{
    host::clearLog();
    host::clearSentEvents();
    resume();
}

HotPathProbe::~HotPathProbe() { finish(); }

void HotPathProbe::pause()
{
    if (!mRunning) {
        return;
    }
    countAllocations(false);
    mRunning = false;
    mAllocations += allocationsCounted() - mAllocationMark;
    mLogLines += keptLogLines();
    mEvents += host::sentEvents().size();
}

void HotPathProbe::resume()
{
    host::clearLog();
    host::clearSentEvents();
    mAllocationMark = allocationsCounted();
    mRunning = true;
    countAllocations(true);
}

void HotPathProbe::drain()
{
    mState.PauseTiming();
    pause();
    resume();
    mState.ResumeTiming();
}

void HotPathProbe::finish()
{
    if (mFinished) {
        return;
    }
    pause();
    mFinished = true;
    using benchmark::Counter;
    mState.counters["allocs"] = Counter(static_cast<double>(mAllocations), Counter::kAvgIterations);
    mState.counters["logs"] = Counter(static_cast<double>(mLogLines), Counter::kAvgIterations);
    mState.counters["events"] = Counter(static_cast<double>(mEvents), Counter::kAvgIterations);
}

// ---- LockHolder ----

LockHolder::LockHolder(std::mutex& mutex, std::chrono::milliseconds bound) : mHeld(mutex), mBound(bound)
{
    mHelper = std::thread([this] {
        std::unique_lock<std::mutex> held(mHeld);
        std::unique_lock<std::mutex> lock(mStateMutex);
        mHolding = true;
        mChanged.notify_all();
        if (!mChanged.wait_for(lock, mBound, [this] { return mReleaseRequested; })) {
            mGaveUp = true;
        }
        mHolding = false;
        held.unlock();  // nobody waits for mHeld while holding mStateMutex, so this order is safe
    });
    std::unique_lock<std::mutex> lock(mStateMutex);
    mChanged.wait(lock, [this] { return mHolding || mGaveUp; });
}

LockHolder::~LockHolder() { release(); }

bool LockHolder::release()
{
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mReleaseRequested = true;
    }
    mChanged.notify_all();
    if (mHelper.joinable()) {
        mHelper.join();
    }
    return gaveUp();
}

bool LockHolder::gaveUp() const
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mGaveUp;
}

}  // namespace ost::bench

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int failures = gFailures.load();
    if (failures != 0) {
        std::fprintf(stderr, "%d benchmark(s) failed\n", failures);
        return 1;
    }
    return 0;
}
