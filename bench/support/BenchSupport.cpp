#include "BenchSupport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "AllocationCounter.h"
#include "HostPlatform.h"
#include "ostrec/RecorderLog.h"

namespace {

std::atomic<int> gFailures{0};
bool gQuick = false;

// Counts what the host holds since the last clearLog(), so a caller has to add the number to its
// own total before clearing.
uint64_t keptLogLines()
{
    return ost::host::countLog("", ost::host::Sink::Android);
}

}  // namespace

namespace ost::bench {

// SkipWithError() does not leave the benchmark function, so the caller has to return by itself.
// The failure count is what makes main() exit with status 1 later.
void fail(benchmark::State& state, const std::string& reason)
{
    gFailures.fetch_add(1);
    std::fprintf(stderr, "FAILED: %s\n", reason.c_str());
    state.SkipWithError(reason.c_str());
}

bool quick() { return gQuick; }

void countAllocations(bool on) { test::allocations::counting = on; }

// A running total that nothing here sets back to zero; callers take the difference of two
// readings.
uint64_t allocationsCounted() { return test::allocations::count; }

// ---- HotPathProbe ----

HotPathProbe::HotPathProbe(benchmark::State& state) : mState(state)
{
    host::clearLog();
    host::clearSentEvents();
    resume();
}

HotPathProbe::~HotPathProbe() { finish(); }

// Moves the counts since the last resume() into the totals. With a mark of 500 and a reading of
// 530, 30 is added to mAllocations. A second call in a row does nothing, so no stretch is added
// twice.
void HotPathProbe::pause()
{
    if (!mRunning) {
        return;
    }
    // Switched off first, so that allocations made by the log and event queries below are not
    // charged to the code under test.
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
    // Switched on last, after the lists are cleared and the mark is taken, so the probe's own work
    // stays out of the count.
    countAllocations(true);
}

// pause() has to come before resume(), which empties the lists that pause() reads.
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
    // kAvgIterations makes the library divide by the iteration count: 2048 allocations over 1024
    // iterations are reported as 2.
    mState.counters["allocs"] = Counter(static_cast<double>(mAllocations), Counter::kAvgIterations);
    mState.counters["logs"] = Counter(static_cast<double>(mLogLines), Counter::kAvgIterations);
    mState.counters["events"] = Counter(static_cast<double>(mEvents), Counter::kAvgIterations);
}

// Leaves counting switched off and the kept log empty, so it must not be called while a
// HotPathProbe is running.
uint64_t allocationsPerLogLine()
{
    const uint64_t before = allocationsCounted();
    countAllocations(true);
    log::write(log::BOTH_SINKS, ANDROID_LOG_INFO, "FrameDropMonitor", __func__, __LINE__, __FILE__,
               "(%llu)(%u)(%s)(%d) catch badItem:(%llu)(%u)", 1700000000000000ULL, 0U, "preview", 1, 1000ULL, 1U);
    countAllocations(false);
    const uint64_t counted = allocationsCounted() - before;
    host::clearLog();
    return counted;
}

// ---- LockHolder ----

LockHolder::LockHolder(std::mutex& mutex, std::chrono::milliseconds bound) : mHeld(mutex), mBound(bound)
{
    // The helper takes mHeld before mStateMutex, so mHolding becomes true only once the mutex is
    // really held. The calling thread must not own that mutex already, or the constructor would
    // wait forever.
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
    // mGaveUp is tested too, because with a short bound the helper may have taken and dropped the
    // mutex before this thread wakes.
    mChanged.wait(lock, [this] { return mHolding || mGaveUp; });
}

LockHolder::~LockHolder() { release(); }

// May be called repeatedly: the destructor calls it again, and joinable() is false by then.
bool LockHolder::release()
{
    {
        // Set under the lock, so the helper cannot miss it between testing its predicate and going
        // to sleep. The block ends before join(), since the helper needs this mutex to wake up.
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

// ---- the ratio table ----

namespace ost::bench {
namespace {

std::vector<Goal>& goals()
{
    // A function-local static exists from its first use, so addGoal() works during static
    // initialisation of another source file, whatever the order.
    static std::vector<Goal> registered;
    return registered;
}

// The figures of every finished run, by run name: "" for the real time per iteration in
// nanoseconds, otherwise the counter's name. A median aggregate replaces the single runs.
using Figures = std::map<std::string, std::map<std::string, double>>;

// With repetitions, single runs of 10, 12 and 11 ns overwrite one another under the same name,
// then the median, 11, replaces them. Other aggregates and runs with an error are passed over.
class FigureCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !median)) {
                continue;
            }
            const std::string name = run.run_name.str();
            if (!median && mMedianSeen.count(name) != 0) {
                continue;
            }
            if (median) {
                mMedianSeen.insert(name);
            }
            auto& figures = mFigures[name];
            // The adjusted time is in the run's own unit, so 2.5 in microseconds is stored as
            // 2500.
            figures[""] = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
            for (const auto& [counter, value] : run.counters) {
                figures[counter] = value.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const Figures& figures() const { return mFigures; }

private:
    static double nanosecondsPer(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e9;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kNanosecond:
            break;
        }
        return 1.0;
    }

    Figures mFigures;
    std::set<std::string> mMedianSeen;  // runs whose median replaced their single figures
};

// Gives no value for a missing run or counter; a default of 0 would pass any upper bound.
std::optional<double> lookUp(const Figures& figures, const Figure& figure)
{
    auto run = figures.find(figure.benchmark);
    if (run == figures.end()) {
        return std::nullopt;
    }
    auto value = run->second.find(figure.counter);
    if (value == run->second.end()) {
        return std::nullopt;
    }
    return value->second;
}

// 9999 is shown as "9999 ns" and 12345 as "12.3 us".
std::string timeText(double nanoseconds)
{
    char text[32];
    if (nanoseconds >= 10000.0) {
        std::snprintf(text, sizeof(text), "%.1f us", nanoseconds / 1000.0);
    } else {
        std::snprintf(text, sizeof(text), "%.0f ns", nanoseconds);
    }
    return text;
}

std::string figureText(const Figure& figure, double value)
{
    const std::string& counter = figure.counter;
    // The size test comes first because size() - 3 would wrap round for a shorter name and make
    // compare() throw.
    const bool nanoseconds = counter.size() > 3 && counter.compare(counter.size() - 3, 3, "_ns") == 0;
    if (counter.empty() || nanoseconds) {
        return timeText(value);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// One row: | path | measured | floor | ratio | goal | verdict |; false when the goal fails.
bool writeRow(std::FILE* out, const Goal& goal, const Figures& figures)
{
    const std::optional<double> measured = lookUp(figures, goal.measured);
    const std::optional<double> floor = lookUp(figures, goal.floor);
    const std::optional<double> base = goal.baseline ? lookUp(figures, *goal.baseline) : std::optional<double>(0.0);
    std::string goalText = "<= " + number(goal.maxRatio) + "x " + goal.floorName;
    if (goal.maxMicros) {
        goalText += ", <= " + number(*goal.maxMicros) + " us";
    }
    if (goal.bounded) {
        goalText += ", " + goal.boundedName + " <= " + number(goal.maxBounded);
    }
    if (goal.floor.benchmark.empty()) {
        const std::optional<double> bounded = goal.bounded ? lookUp(figures, *goal.bounded) : std::nullopt;
        const bool met = bounded && *bounded <= goal.maxBounded + 1e-9;
        const std::string boundedText = bounded ? figureText(*goal.bounded, *bounded) : "not run";
        std::fprintf(out, "| %s | %s %s | | | %s <= %s | %s |\n", goal.path.c_str(), goal.boundedName.c_str(),
                     boundedText.c_str(), goal.boundedName.c_str(), number(goal.maxBounded).c_str(),
                     met ? "met" : "MISSED");
        return met;
    }
    if (!measured || !floor || !base || *floor <= 0.0) {
        std::fprintf(out, "| %s | not run | | | %s | MISSED |\n", goal.path.c_str(), goalText.c_str());
        return false;
    }
    const double value = *measured - *base;  // beyond the baseline, when the goal has one
    const double ratio = value / *floor;
    bool met = ratio <= goal.maxRatio;
    std::string measuredText = figureText(goal.measured, value);
    if (goal.baseline) {
        measuredText += " more than " + goal.baselineName + " (" + figureText(*goal.baseline, *base) + ")";
    }
    if (goal.maxMicros && !(goal.measured.counter.empty() && value <= *goal.maxMicros * 1000.0)) {
        met = false;
    }
    if (goal.bounded) {
        const std::optional<double> bounded = lookUp(figures, *goal.bounded);
        met = met && bounded && *bounded <= goal.maxBounded + 1e-9;
        measuredText += ", " + goal.boundedName + " " + (bounded ? figureText(*goal.bounded, *bounded) : "?");
    }
    std::fprintf(out, "| %s | %s | %s = %s | %.2fx | %s | %s |\n", goal.path.c_str(), measuredText.c_str(),
                 goal.floorName.c_str(), figureText(goal.floor, *floor).c_str(), ratio, goalText.c_str(),
                 met ? "met" : "MISSED");
    return met;
}

// Writes the program's rows to `path`; false when a goal failed or the file could not be written.
bool writeGoalRows(const char* path, const Figures& figures)
{
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write the goal rows to %s\n", path);
        return false;
    }
    bool allMet = true;
    for (const Goal& goal : goals()) {
        // writeRow() stands left of &&, so the remaining rows are still written after one has
        // failed.
        allMet = writeRow(out, goal, figures) && allMet;
    }
    std::fclose(out);
    return allMet;
}

// Takes the program's own flags out of the arguments: --ostrec_quick, and --ostrec_goals=FILE,
// whose FILE it returns (null when absent).
const char* takeOwnFlags(int& argc, char** argv)
{
    static const char kGoals[] = "--ostrec_goals=";
    const char* path = nullptr;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], kGoals, sizeof(kGoals) - 1) == 0) {
            path = argv[i] + sizeof(kGoals) - 1;
        } else if (std::strcmp(argv[i], "--ostrec_quick") == 0) {
            gQuick = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return path;
}

}  // namespace

bool addGoal(Goal goal)
{
    goals().push_back(std::move(goal));
    return true;
}

}  // namespace ost::bench

int main(int argc, char** argv)
{
    const char* goalRows = ost::bench::takeOwnFlags(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ost::bench::FigureCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const int failures = gFailures.load();
    if (failures != 0) {
        std::fprintf(stderr, "%d benchmark(s) failed\n", failures);
        return 1;
    }
    if (goalRows != nullptr && !ost::bench::writeGoalRows(goalRows, collector.figures())) {
        return 1;
    }
    return 0;
}
