#define OST_LOG_TAG "TimerQueueTest"
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ostrec/OrmThreadManager.h"
#include "TestSupport.h"
#include "ostrec/TimerQueue.h"
#include "ostrec/PerfTime.h"

namespace {

using namespace std::chrono_literals;
using TimeControl::TimerQueue;
using TimeControl::timer;
using TimeControl::InnerControl::BasicTimerState;
using TimeControl::InnerControl::DerivedTimer;
using TimeControl::InnerControl::RequestBatch;
using TimeControl::InnerControl::SteadyTime;
using TimeControl::InnerControl::TimerQueue_internal;
using TimeControl::timer_request;

constexpr auto kBound = 5s;
constexpr unsigned long kFarMs = 3600 * 1000UL;  // a deadline no test reaches

// Records which callbacks ran, in order; waits for a count with a bound.
class Recorder {
public:
    std::function<void()> mark(const std::string& name)
    {
        return [this, name] {
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mNames.push_back(name);
            }
            mCv.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kBound, [&] { return mNames.size() >= count; });
    }
    bool waitForName(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kBound, [&] { return contains(name); });
    }
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mNames;
    }
    size_t count(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        size_t n = 0;
        for (const auto& each : mNames) {
            n += each == name ? 1 : 0;
        }
        return n;
    }

private:
    bool contains(const std::string& name) const
    {
        for (const auto& each : mNames) {
            if (each == name) {
                return true;
            }
        }
        return false;
    }
    std::mutex mMutex;
    std::condition_variable mCv;
    std::vector<std::string> mNames;
};

class TimerQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }

    // Declared before the pool, so it outlives every job. One worker, so expiry jobs run
    // strictly in the order the timer worker queued them.
    Recorder recorder;
    ost::OrmThreadManager pool{1};
    std::shared_ptr<TimerQueue> queue = std::make_shared<TimerQueue>(std::chrono::milliseconds(60000));

    timer oneShot(unsigned long delayMs, const std::string& name)
    {
        return timer(queue->make_timer_impl(delayMs, 0, pool, true, recorder.mark(name)));
    }
    size_t pendingPoolJobs()
    {
        std::lock_guard<std::mutex> lock(pool.queueMutex);
        return pool.tasks.size();
    }
    bool workerRunning()
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        return !queue->needWorker;
    }
};

std::shared_ptr<BasicTimerState> stateAt(ost::OrmThreadManager& pool, Recorder& recorder, const std::string& name,
                                         SteadyTime deadline, unsigned long periodMs = 0)
{
    auto state = std::make_shared<DerivedTimer<std::function<void()>>>(std::weak_ptr<TimerQueue>(), pool, 0, periodMs,
                                                                       periodMs == 0, recorder.mark(name));
    state->deadline = deadline;
    return state;
}

// --- the named thread ------------------------------------------------------------------------

// The name a TimeControl::thread started with `name` sees for itself.
std::string nameSeenByThread(const std::string& name)
{
    char seen[64] = {};
    TimeControl::thread named(name, [&seen] { (void)pthread_getname_np(pthread_self(), seen, sizeof(seen)); });
    named.join();
    return seen;
}

TEST(TimerThreadName, NameIsKeptUpToTheFifteenCharactersThePlatformAccepts)
{
    const struct {
        const char* given;
        const char* seen;
    } cases[] = {
        {"TimerQueue_worker", "TimerQueue_work"},  // 17 characters
        {"exactly15_chars", "exactly15_chars"},
        {"short", "short"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(nameSeenByThread(each.given), each.seen) << each.given;
    }
}

// --- the worker's own containers -------------------------------------------------------------

TEST_F(TimerQueueTest, EqualDeadlinesFireInInsertionOrder)
{
    const SteadyTime base = std::chrono::steady_clock::now() - 1s;
    TimerQueue_internal internal;
    RequestBatch batch = {
        {stateAt(pool, recorder, "a", base + 1ms), timer_request::add},
        {stateAt(pool, recorder, "early", base), timer_request::add},
        {stateAt(pool, recorder, "b", base + 1ms), timer_request::add},
        {stateAt(pool, recorder, "c", base + 1ms), timer_request::add},
    };
    EXPECT_EQ(internal.process_timers(batch), SteadyTime::max());
    ASSERT_TRUE(recorder.waitFor(4));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"early", "a", "b", "c"}));
    EXPECT_TRUE(internal.timers.empty());
    EXPECT_TRUE(internal.index.empty());
}

TEST_F(TimerQueueTest, RemoveAfterAddInTheSameBatchNeverFires)
{
    auto doomed = stateAt(pool, recorder, "doomed", std::chrono::steady_clock::now() - 1s);
    auto kept = stateAt(pool, recorder, "kept", std::chrono::steady_clock::now() - 1s);
    TimerQueue_internal internal;
    RequestBatch batch = {{doomed, timer_request::add}, {kept, timer_request::add}, {doomed, timer_request::remove}};
    internal.process_timers(batch);
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"kept"}));
    // A removal of a timer that is gone is ignored.
    RequestBatch again = {{doomed, timer_request::remove}, {kept, timer_request::remove}};
    EXPECT_EQ(internal.process_timers(again), SteadyTime::max());
}

TEST_F(TimerQueueTest, RepeatingTimerRearmsFromTheFiringTime)
{
    const SteadyTime longAgo = std::chrono::steady_clock::now() - 1h;
    auto repeating = stateAt(pool, recorder, "tick", longAgo, 1000);
    TimerQueue_internal internal;
    RequestBatch batch = {{repeating, timer_request::add}};
    const SteadyTime before = std::chrono::steady_clock::now();
    const SteadyTime next = internal.process_timers(batch);
    const SteadyTime after = std::chrono::steady_clock::now();

    EXPECT_EQ(next, repeating->deadline);
    EXPECT_GE(repeating->deadline, before + 1000ms) << "counted from the firing, not from the old deadline";
    EXPECT_LE(repeating->deadline, after + 1000ms);
    EXPECT_EQ(internal.index.count(repeating), 1u);
    ASSERT_TRUE(recorder.waitFor(1));
}

TEST_F(TimerQueueTest, CancelledTimerIsDroppedAtItsDeadlineWithoutFiring)
{
    auto cancelled = stateAt(pool, recorder, "cancelled", std::chrono::steady_clock::now() - 1s, 1000);
    auto sentinel = stateAt(pool, recorder, "sentinel", std::chrono::steady_clock::now() - 1s);
    cancelled->cancelled = true;
    TimerQueue_internal internal;
    RequestBatch batch = {{cancelled, timer_request::add}, {sentinel, timer_request::add}};
    EXPECT_EQ(internal.process_timers(batch), SteadyTime::max());
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("cancelled"), 0u);
    EXPECT_TRUE(internal.index.empty());
}

// --- the queue with its worker thread ---------------------------------------------------------

TEST_F(TimerQueueTest, TimerFiresOnThePoolNotOnTheTimerThread)
{
    std::promise<std::thread::id> ranOn;
    timer handle(queue->make_timer_impl(0, 0, pool, true, [&ranOn] { ranOn.set_value(std::this_thread::get_id()); }));
    auto ran = ranOn.get_future();
    ASSERT_EQ(ran.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(ran.get(), pool.workers.front().get_id());
}

TEST_F(TimerQueueTest, CancelBeforeTheDeadlineNeverRuns)
{
    timer cancelled = oneShot(100, "cancelled");
    timer sentinel = oneShot(150, "sentinel");
    cancelled.cancel();
    EXPECT_TRUE(cancelled.empty());
    // With one pool worker, the earlier timer's job would run before the sentinel's.
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("cancelled"), 0u);
}

TEST_F(TimerQueueTest, CancelAfterTheExpiryJobWasQueuedDoesNotRun)
{
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    auto blocker = pool.enqueue([gate] { gate.wait_for(kBound); });
    ASSERT_TRUE(ost::test::waitUntil([this] { return pendingPoolJobs() == 0; }));

    timer cancelled = oneShot(0, "cancelled");
    timer sentinel = oneShot(0, "sentinel");
    ASSERT_TRUE(ost::test::waitUntil([this] { return pendingPoolJobs() == 2; })) << "both expiries queued";
    cancelled.cancel();
    release.set_value();

    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("cancelled"), 0u);
}

TEST_F(TimerQueueTest, DestroyingTheLastHandleCancels)
{
    std::shared_ptr<BasicTimerState> state = queue->make_timer_impl(kFarMs, 0, pool, true, recorder.mark("x"));
    {
        timer handle(state);
    }
    EXPECT_TRUE(state->cancelled.load());
}

TEST_F(TimerQueueTest, OverwritingAHandleCancelsItsTimerAndMovingLeavesTheSourceEmpty)
{
    std::shared_ptr<BasicTimerState> first = queue->make_timer_impl(kFarMs, 0, pool, true, recorder.mark("first"));
    std::shared_ptr<BasicTimerState> second = queue->make_timer_impl(kFarMs, 0, pool, true, recorder.mark("second"));
    timer handle(first);
    timer other(second);
    handle = std::move(other);
    EXPECT_TRUE(first->cancelled.load());
    EXPECT_FALSE(second->cancelled.load());
    EXPECT_TRUE(other.empty());
    timer& same = handle;
    handle = std::move(same);  // self-assignment keeps the timer
    EXPECT_FALSE(second->cancelled.load());
}

TEST_F(TimerQueueTest, OneShotIsGoneAfterFiringAndALaterCancelIsHarmless)
{
    timer handle = oneShot(0, "once");
    ASSERT_TRUE(recorder.waitFor(1));
    handle.cancel();
    handle.cancel();
    timer sentinel = oneShot(5, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("once"), 1u);
}

TEST_F(TimerQueueTest, RepeatingTimerKeepsFiringUntilCancelled)
{
    timer handle(queue->make_timer_impl(0, 1, pool, false, recorder.mark("tick")));
    ASSERT_TRUE(recorder.waitFor(3));
    handle.cancel();
    const size_t ticks = recorder.count("tick");
    timer sentinel = oneShot(20, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    // At most expiries already queued before the cancel could have been counted; none after.
    EXPECT_LE(recorder.count("tick"), ticks + 1);
}

TEST_F(TimerQueueTest, RepeatingTimerWithoutAPeriodRunsOnce)
{
    timer handle(queue->make_timer_impl(0, 0, pool, false, recorder.mark("once")));
    ASSERT_TRUE(recorder.waitFor(1));
    timer sentinel = oneShot(20, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("once"), 1u);
}

TEST_F(TimerQueueTest, IdleWorkerEndsAndTheNextTimerStartsAFreshOne)
{
    queue = std::make_shared<TimerQueue>(std::chrono::milliseconds(10));
    EXPECT_FALSE(workerRunning()) << "no thread before the first timer";
    timer first = oneShot(0, "first");
    ASSERT_TRUE(recorder.waitFor(1));
    std::thread::id firstWorker;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        firstWorker = queue->worker.get_id();
    }
    ASSERT_TRUE(ost::test::waitUntil([this] { return !workerRunning(); })) << "worker ends after the idle time";

    timer second = oneShot(0, "second");
    ASSERT_TRUE(recorder.waitFor(2));
    std::lock_guard<std::mutex> lock(queue->mutex);
    EXPECT_NE(queue->worker.get_id(), firstWorker);
}

TEST_F(TimerQueueTest, ShutdownStopsFiringAndLaterTimersStartNoWorker)
{
    timer pending = oneShot(kFarMs, "pending");
    queue->shutdown();
    queue->shutdown();  // the second call does nothing
    timer late = oneShot(0, "late");
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        EXPECT_TRUE(queue->stopRequested);
        EXPECT_FALSE(queue->worker.joinable()) << "no worker after shutdown";
        EXPECT_EQ(queue->requests.size(), 1u) << "the late timer waits as an unread request";
    }
    queue.reset();  // destroying the queue afterwards is clean
    late.cancel();  // the queue is gone: only the flag is set
    EXPECT_EQ(recorder.names().size(), 0u);
}

TEST_F(TimerQueueTest, DestroyingTheQueueWithPendingTimersFiresNothing)
{
    timer a = oneShot(kFarMs, "a");
    timer b(queue->make_timer_impl(kFarMs, 1000, pool, false, recorder.mark("b")));
    ASSERT_TRUE(ost::test::waitUntil([this] {
        std::lock_guard<std::mutex> lock(queue->mutex);
        return queue->requests.empty();
    }));
    queue.reset();
    a.cancel();
    EXPECT_EQ(recorder.names().size(), 0u);
}

TEST_F(TimerQueueTest, CallbackMayAddAndCancelTimers)
{
    std::mutex handlesMutex;
    timer child;
    timer victim = oneShot(kFarMs, "victim");
    timer parent(queue->make_timer_impl(0, 0, pool, true, [&] {
        std::lock_guard<std::mutex> lock(handlesMutex);
        victim.cancel();
        child = timer(queue->make_timer_impl(0, 0, pool, true, recorder.mark("child")));
    }));
    ASSERT_TRUE(recorder.waitForName("child"));
    std::lock_guard<std::mutex> lock(handlesMutex);
    EXPECT_TRUE(victim.empty());
    EXPECT_EQ(recorder.count("victim"), 0u);
}

TEST_F(TimerQueueTest, RepeatingCallbackMayCancelItself)
{
    std::mutex handleMutex;
    timer self;
    std::atomic<int> runs{0};
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        self = timer(queue->make_timer_impl(0, 1, pool, false, [&] {
            ++runs;
            std::lock_guard<std::mutex> inner(handleMutex);
            self.cancel();
        }));
    }
    ASSERT_TRUE(ost::test::waitUntil([&] { return runs.load() >= 1; }));
    timer sentinel = oneShot(20, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(runs.load(), 1) << "later expiries see the cancel";
}

TEST_F(TimerQueueTest, ConcurrentAddAndCancelFromManyThreads)
{
    ost::OrmThreadManager widePool(4);
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<timer> handles;
            for (int i = 0; i < 100; ++i) {
                handles.emplace_back(queue->make_timer_impl(i % 3, 0, widePool, true, [&fired] { ++fired; }));
                if ((i + t) % 2 == 0) {
                    handles.back().cancel();
                }
            }
            handles.clear();  // cancels the rest, racing their expiries
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Every timer is cancelled now; whatever fired, the queue is idle again and stays consistent.
    timer sentinel = oneShot(0, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_LE(fired.load(), 200);
}

TEST_F(TimerQueueTest, HugeDelaysSaturateInsteadOfOverflowing)
{
    timer never(queue->make_timer_impl(~0UL, 0, pool, true, recorder.mark("never")));
    timer repeating(queue->make_timer_impl(0, ~0UL, pool, false, recorder.mark("repeating")));
    ASSERT_TRUE(recorder.waitForName("repeating"));
    timer sentinel = oneShot(10, "sentinel");
    ASSERT_TRUE(recorder.waitForName("sentinel"));
    EXPECT_EQ(recorder.count("never"), 0u);
    EXPECT_EQ(recorder.count("repeating"), 1u) << "the next period is beyond the clock's range";
}

TEST_F(TimerQueueTest, SharedQueueIsOneObject)
{
    auto first = ost::getTimeQueue();
    auto second = ost::getTimeQueue();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first.get(), second.get());
    // Its worker started while the library loaded and never idles out, so adding a timer on a
    // pipeline thread never starts (or joins) a thread.
    EXPECT_EQ(first->idleTimeout, TimeControl::TimerQueue::kNeverIdle);
    std::lock_guard<std::mutex> lock(first->mutex);
    EXPECT_FALSE(first->needWorker);
    EXPECT_TRUE(first->worker.joinable());
}

TEST_F(TimerQueueTest, AQueueThatNeverIdlesKeepsItsStartedWorkerForLaterTimers)
{
    auto lasting = std::make_shared<TimerQueue>(TimerQueue::kNeverIdle);
    lasting->start();
    {
        std::lock_guard<std::mutex> lock(lasting->mutex);
        EXPECT_FALSE(lasting->needWorker);
    }
    timer fired(lasting->make_timer_impl(1, 0, pool, true, recorder.mark("later")));
    ASSERT_TRUE(recorder.waitFor(1));
    std::lock_guard<std::mutex> lock(lasting->mutex);
    EXPECT_FALSE(lasting->needWorker);
}

// Process exit while the shared queue has pending and repeating timers and the pool has queued
// jobs, some of which reach the queue and the pool again.
timer gExitTimer;
OST_CHILD_TEST(TimerQueueExit, PendingWorkAtExit)
{
    auto shared = ost::getTimeQueue();
    ASSERT_NE(shared, nullptr);
    gExitTimer = timer(shared->make_timer_impl(0, 1, ost::GetThreadPool(), false, [] {
        if (auto queue = ost::getTimeQueue()) {
            (void)ost::GetThreadPool().enqueue([] { (void)ost::getPerfTime(); });
        }
    }));
    static timer farTimer(shared->make_timer_impl(kFarMs, 0, ost::GetThreadPool(), true, [] {}));
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        (void)ost::GetThreadPool().enqueue([&done] { ++done; });
    }
    ASSERT_TRUE(ost::test::waitUntil([&done] { return done.load() == 50; }));
    for (int i = 0; i < 50; ++i) {
        (void)ost::GetThreadPool().enqueue([] { (void)ost::getTimeQueue(); });
    }
}

TEST(TimerQueueExit, ProcessExitWithPendingTimersAndJobsIsClean)
{
    ost::test::DeviceRoot root;
    OST_EXPECT_CHILD_PASSES("TimerQueueExit.PendingWorkAtExit", root.path());
}

}  // namespace
