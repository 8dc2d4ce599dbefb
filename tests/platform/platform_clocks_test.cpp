// The platform's monotonic clock and its waits: real by default; driven, every wait ends at its
// own moment of driven time, in order, and the same waits always run in the same order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "MonotonicClock.h"
#include "Threads.h"
#include "WallClock.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using ost::platform::MonotonicTime;
using ost::platform::monotonicNow;

constexpr uint64_t kStart = 1773478800000000ULL;  // 2026-03-14T09:00:00Z

uint64_t wallNow()
{
    struct timeval now = {};
    ost::platform::wallClockGettimeofday(&now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_usec);
}

// Drives the clocks for one test, from the test's thread.
class DrivenClocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        ost::host::driveClocks(kStart);
        mT0 = monotonicNow();
    }
    void TearDown() override
    {
        ost::host::releaseClocks();
        for (std::thread& thread : mThreads) {
            thread.join();
        }
        ost::host::resetAll();
    }

    // Starts a thread that takes its turn with the driven clocks from now on.
    void start(std::function<void()> body)
    {
        mThreads.emplace_back([body = std::move(body), start = ost::platform::ThreadStart()]() mutable {
            start.enter();
            body();
        });
    }

    std::chrono::milliseconds sinceStart() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(monotonicNow() - mT0);
    }

    MonotonicTime mT0;
    std::vector<std::thread> mThreads;
};

// What the threads of a test saw, in the order they saw it (they run one at a time).
struct Seen {
    std::string what;
    std::chrono::milliseconds at;
    uint64_t wall;
    bool operator==(const Seen& other) const { return what == other.what && at == other.at && wall == other.wall; }
};

std::ostream& operator<<(std::ostream& os, const Seen& seen)
{
    return os << seen.what << "@" << seen.at.count() << "ms";
}

TEST(RealClocks, WaitsAreRealWaits)
{
    const MonotonicTime before = monotonicNow();
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    bool ready = false;
    std::thread notifier([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return ready; }));
        EXPECT_FALSE(cv.wait_until(lock, monotonicNow() + 1ms, [] { return false; }));
    }
    notifier.join();
    EXPECT_GE(monotonicNow() - before, 1ms);

    std::promise<int> answer;
    std::future<int> future = answer.get_future();
    EXPECT_EQ(ost::platform::waitFor(future, 1ms), std::future_status::timeout);
    answer.set_value(0);
    EXPECT_EQ(ost::platform::waitFor(future, 10s), std::future_status::ready);
}

TEST_F(DrivenClocks, TimeStandsStillUntilTheDriverMovesItThenWaitsEndAtTheirMomentsInOrder)
{
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    std::vector<Seen> seen;
    auto sleeper = [&](const std::string& name, std::chrono::milliseconds delay) {
        start([&, name, delay] {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_FALSE(cv.wait_until(lock, mT0 + delay, [] { return false; }));
            seen.push_back({name, sinceStart(), wallNow()});
        });
    };
    sleeper("five", 5000ms);
    sleeper("three", 3000ms);
    sleeper("three again", 3000ms);
    ost::host::settleClocks();
    EXPECT_EQ(monotonicNow(), mT0);
    EXPECT_EQ(wallNow(), kStart);

    std::vector<uint64_t> moments;
    ost::host::advanceClocks(4000000, [&](const ost::host::ClockEvent& event) {
        EXPECT_TRUE(event.condition);
        moments.push_back(event.wallMicros);
    });
    EXPECT_EQ(seen, (std::vector<Seen>{{"three", 3000ms, kStart + 3000000}, {"three again", 3000ms, kStart + 3000000}}));
    EXPECT_EQ(sinceStart(), 4000ms);

    ost::host::advanceClocksTo(kStart + 10000000, [&](const ost::host::ClockEvent& event) {
        moments.push_back(event.wallMicros);
    });
    EXPECT_EQ(seen.back(), (Seen{"five", 5000ms, kStart + 5000000}));
    EXPECT_EQ(moments, (std::vector<uint64_t>{kStart + 3000000, kStart + 5000000}));
    EXPECT_EQ(wallNow(), kStart + 10000000);
    EXPECT_FALSE(ost::host::nextTimedWait());
}

TEST_F(DrivenClocks, AWallClockSetBackMovesNoDeadline)
{
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    std::vector<Seen> seen;
    start([&] {
        std::unique_lock<std::mutex> lock(mutex);
        (void)cv.wait_until(lock, mT0 + 60000ms, [] { return false; });
        seen.push_back({"timer", sinceStart(), wallNow()});
    });
    ost::host::settleClocks();
    ost::host::setWallClock(kStart - 3600000000ULL);
    EXPECT_EQ(monotonicNow(), mT0);
    const std::optional<ost::host::TimedWait> next = ost::host::nextTimedWait();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->wallMicros, kStart - 3600000000ULL + 60000000);
    EXPECT_EQ(next->kind, ost::host::TimedWait::Kind::Condition);
    ost::host::advanceClocks(60000000);
    EXPECT_EQ(seen, (std::vector<Seen>{{"timer", 60000ms, kStart - 3600000000ULL + 60000000}}));
}

TEST_F(DrivenClocks, ABoundedWaitForAFutureEndsWithTheAnswerOrAtItsBound)
{
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    std::promise<int> answer;
    std::shared_future<int> future = answer.get_future().share();
    std::promise<int> never;
    std::future<int> unanswered = never.get_future();
    std::vector<Seen> seen;
    start([&] {
        std::unique_lock<std::mutex> lock(mutex);
        (void)cv.wait_until(lock, mT0 + 10ms, [] { return false; });
        answer.set_value(7);
        seen.push_back({"answered", sinceStart(), wallNow()});
    });
    start([&] {
        const std::future_status status = ost::platform::waitFor(future, 30ms);
        seen.push_back({status == std::future_status::ready ? "ready" : "timeout", sinceStart(), wallNow()});
    });
    start([&] {
        const std::future_status status = ost::platform::waitFor(unanswered, 5ms);
        seen.push_back({status == std::future_status::ready ? "ready" : "timeout", sinceStart(), wallNow()});
    });
    ost::host::advanceClocks(1000000);
    EXPECT_EQ(seen, (std::vector<Seen>{{"timeout", 5ms, kStart + 5000},
                                       {"answered", 10ms, kStart + 10000},
                                       {"ready", 10ms, kStart + 10000}}));
}

TEST_F(DrivenClocks, AThreadWaitsForAMutexHeldAcrossAWaitUntilItsHolderLetsGo)
{
    ost::platform::Mutex held;
    std::promise<int> never;
    std::future<int> unanswered = never.get_future();
    std::vector<Seen> seen;
    start([&] {
        std::lock_guard<ost::platform::Mutex> lock(held);
        (void)ost::platform::waitFor(unanswered, 50ms);
        seen.push_back({"holder done", sinceStart(), wallNow()});
    });
    start([&] {
        std::lock_guard<ost::platform::Mutex> lock(held);
        seen.push_back({"taken", sinceStart(), wallNow()});
    });
    ost::host::advanceClocks(1000000);
    EXPECT_EQ(seen, (std::vector<Seen>{{"holder done", 50ms, kStart + 50000}, {"taken", 50ms, kStart + 50000}}));
}

TEST_F(DrivenClocks, TheDriversOwnWaitMovesTimeOnToWhatEndsIt)
{
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    bool done = false;
    start([&] {
        std::unique_lock<std::mutex> lock(mutex);
        (void)cv.wait_until(lock, mT0 + 2000ms, [] { return false; });
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, 3600s, [&] { return done; }));
    EXPECT_EQ(sinceStart(), 2000ms);
    EXPECT_FALSE(cv.wait_for(lock, 500ms, [] { return false; }));
    EXPECT_EQ(sinceStart(), 2500ms);
}

// A small pool: workers take jobs from a queue and wait a little in each.
std::vector<std::string> runPool(uint64_t start)
{
    ost::host::driveClocks(start);
    std::mutex mutex;
    ost::platform::ConditionVariable changed;
    std::vector<int> jobs;
    bool stop = false;
    std::vector<std::string> order;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back([&, worker, begin = ost::platform::ThreadStart()]() mutable {
            begin.enter();
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                changed.wait(lock, [&] { return stop || !jobs.empty(); });
                if (stop) {
                    return;
                }
                const int job = jobs.back();
                jobs.pop_back();
                order.push_back(std::to_string(worker) + ":" + std::to_string(job));
                (void)changed.wait_until(lock, monotonicNow() + std::chrono::milliseconds(job), [] { return false; });
            }
        });
    }
    for (int job = 1; job <= 12; ++job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(job * 7 % 5 + 1);
        }
        changed.notify_one();
        if (job % 3 == 0) {
            ost::host::advanceClocks(2000);
        }
    }
    ost::host::advanceClocks(100000);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    changed.notify_all();
    ost::host::settleClocks();
    ost::host::releaseClocks();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return order;
}

TEST(DrivenClocksRuns, TheSameWaitsRunTheSameWayEveryTime)
{
    const std::vector<std::string> first = runPool(kStart);
    ASSERT_EQ(first.size(), 12u);
    for (int run = 0; run < 5; ++run) {
        EXPECT_EQ(runPool(kStart), first) << "run " << run;
    }
}

TEST(DrivenClocksRuns, ReleasedClocksGoOnFromWhereTheyStood)
{
    ost::host::driveClocks(kStart);
    const MonotonicTime driven = monotonicNow();
    ost::host::advanceClocks(3600000000ULL);
    EXPECT_EQ(monotonicNow() - driven, 3600s);
    ost::host::releaseClocks();
    EXPECT_FALSE(ost::host::clocksDriven());
    EXPECT_GE(monotonicNow() - driven, 3600s);
    std::mutex mutex;
    ost::platform::ConditionVariable cv;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_FALSE(cv.wait_for(lock, 1ms, [] { return false; }));
    EXPECT_EQ(wallNow(), kStart + 3600000000ULL);  // the manual wall clock stays where it stood
    ost::host::resetAll();
}

TEST(HostThreads, EachThreadKeepsTheNumberItWasGivenFirst)
{
    const uint64_t mine = ost::platform::threadId();
    EXPECT_EQ(ost::platform::threadId(), mine);
    uint64_t other = 0;
    std::thread([&] { other = ost::platform::threadId(); }).join();
    EXPECT_NE(other, mine);
    EXPECT_GT(other, 0u);
}

}  // namespace
