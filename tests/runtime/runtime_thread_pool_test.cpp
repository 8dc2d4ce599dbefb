#define OST_LOG_TAG "PoolTest"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ostrec/OrmThreadManager.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kBound = 5s;

// A job that blocks its worker until the test opens the gate.
class Gate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOpen = true;
        }
        mCv.notify_all();
    }
    // Blocks until opened (bounded, so a broken pool cannot hang the test program).
    void pass()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        ++mWaiting;
        mCv.notify_all();
        mCv.wait_for(lock, kBound, [this] { return mOpen; });
    }
    bool waitForWaiters(int count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCv.wait_for(lock, kBound, [&] { return mWaiting >= count; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mOpen = false;
    int mWaiting = 0;
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }
};

TEST_F(ThreadPoolTest, JobsQueuedWhileAllWorkersAreBusyRunAsOneBatchInOrder)
{
    ost::OrmThreadManager pool(5);
    Gate gate;
    std::vector<std::future<void>> gates;
    // Occupy the five workers one by one, so that each holds exactly one gate job.
    for (int i = 1; i <= 5; ++i) {
        gates.push_back(pool.enqueue([&gate] { gate.pass(); }));
        ASSERT_TRUE(gate.waitForWaiters(i));
    }

    std::mutex recordMutex;
    std::vector<int> order;
    std::vector<std::thread::id> runners;
    std::vector<std::future<void>> jobs;
    for (int i = 0; i < 10; ++i) {
        jobs.push_back(pool.enqueue([&, i] {
            std::lock_guard<std::mutex> lock(recordMutex);
            order.push_back(i);
            runners.push_back(std::this_thread::get_id());
        }));
    }
    gate.open();
    for (auto& job : jobs) {
        ASSERT_EQ(job.wait_for(kBound), std::future_status::ready);
    }

    std::lock_guard<std::mutex> lock(recordMutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (const auto& runner : runners) {
        EXPECT_EQ(runner, runners.front()) << "the whole pending queue goes to one worker";
    }
}

TEST_F(ThreadPoolTest, IdleWorkerRunsAJobWhileAnotherWorkerIsBusy)
{
    ost::OrmThreadManager pool(5);
    Gate gate;
    auto longJob = pool.enqueue([&gate] { gate.pass(); });
    ASSERT_TRUE(gate.waitForWaiters(1));

    auto quickJob = pool.enqueue([] { return 7; });
    ASSERT_EQ(quickJob.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(quickJob.get(), 7);
    EXPECT_NE(longJob.wait_for(0s), std::future_status::ready);

    gate.open();
    EXPECT_EQ(longJob.wait_for(kBound), std::future_status::ready);
}

TEST_F(ThreadPoolTest, ExceptionReachesTheFutureAndTheWorkerKeepsRunning)
{
    ost::OrmThreadManager pool(1);
    auto failing = pool.enqueue([]() -> int { throw std::runtime_error("job failed"); });
    ASSERT_EQ(failing.wait_for(kBound), std::future_status::ready);
    EXPECT_THROW(failing.get(), std::runtime_error);

    auto next = pool.enqueue([] { return 3; });
    ASSERT_EQ(next.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(next.get(), 3);
    EXPECT_EQ(ost::host::countLog("OrmThreadManager"), 0u) << "the pool logs nothing about job failures";
}

TEST_F(ThreadPoolTest, JobMayQueueAnotherJob)
{
    ost::OrmThreadManager pool(2);
    auto outer = pool.enqueue([&pool] { return pool.enqueue([] { return 11; }); });
    ASSERT_EQ(outer.wait_for(kBound), std::future_status::ready);
    auto inner = outer.get();
    ASSERT_EQ(inner.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(inner.get(), 11);
}

// Waiting for an idle pool covers every job queued before the call, also one still running on a
// busy worker while the others are idle; it gives up at its bound while one cannot finish.
TEST_F(ThreadPoolTest, WaitForIdleCoversEveryEarlierJob)
{
    ost::OrmThreadManager pool(3);
    Gate gate;
    auto blocked = pool.enqueue([&gate] { gate.pass(); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    EXPECT_FALSE(pool.waitForIdle(0ms));

    std::atomic<int> finished{0};
    for (int i = 0; i < 20; ++i) {
        pool.enqueue([&finished] { finished.fetch_add(1); });
    }
    gate.open();
    EXPECT_TRUE(pool.waitForIdle(kBound));
    EXPECT_EQ(finished.load(), 20);
    EXPECT_EQ(blocked.wait_for(0s), std::future_status::ready);
}

TEST_F(ThreadPoolTest, DestructionDropsJobsNotYetTakenWithBrokenPromise)
{
    auto pool = std::make_unique<ost::OrmThreadManager>(1);
    Gate gate;
    auto running = pool->enqueue([&gate] { gate.pass(); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    std::atomic<bool> ran{false};
    auto pending = pool->enqueue([&ran] { ran = true; });

    ost::OrmThreadManager* raw = pool.get();
    std::thread destroyer([&pool] { pool.reset(); });
    // Open the gate only once the destructor has stopped the pool, so the worker cannot take
    // the pending job after its current batch.
    EXPECT_TRUE(ost::test::waitUntil([raw] {
        std::lock_guard<std::mutex> lock(raw->queueMutex);
        return raw->stop;
    }));
    gate.open();
    destroyer.join();

    EXPECT_EQ(running.wait_for(0s), std::future_status::ready) << "a taken batch is finished";
    EXPECT_FALSE(ran.load());
    try {
        pending.get();
        ADD_FAILURE() << "the dropped job's future must report a broken promise";
    } catch (const std::future_error& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
}

TEST_F(ThreadPoolTest, QueueingOnStoppedPoolLogsAndNeverRuns)
{
    std::atomic<bool> ran{false};
    std::future<void> late;
    {
        ost::OrmThreadManager pool(2);
        {
            std::lock_guard<std::mutex> lock(pool.queueMutex);
            pool.stop = true;  // the state the destructor leaves behind
        }
        late = pool.enqueue([&ran] { ran = true; });
    }
    EXPECT_FALSE(ran.load());
    EXPECT_THROW(late.get(), std::future_error);

    const auto lines = ost::host::logLines();
    int found = 0;
    for (const auto& line : lines) {
        if (line.text.find("enqueue on stopped OrmThreadManager") == std::string::npos) {
            continue;
        }
        ++found;
        EXPECT_EQ(line.priority, 6);
        if (line.sink == ost::host::Sink::Android) {
            EXPECT_EQ(line.tag, "PoolTest") << "the queueing unit's tag";
            EXPECT_NE(line.text.find("enqueue<"), std::string::npos) << line.text;
            EXPECT_NE(line.text.find("OrmThreadManager.h:"), std::string::npos) << line.text;
        } else {
            EXPECT_EQ(line.level, "[ERROR  ]:");
        }
    }
    EXPECT_EQ(found, 2) << "one line per sink";
}

TEST_F(ThreadPoolTest, GetInstanceAndGetThreadPoolAreTheSamePoolOfFiveWorkers)
{
    ost::OrmThreadManager& pool = ost::OrmThreadManager::GetInstance();
    EXPECT_EQ(&pool, &ost::GetThreadPool());
    EXPECT_EQ(pool.workers.size(), 5u);
}

TEST_F(ThreadPoolTest, ManyProducersFromManyThreads)
{
    ost::OrmThreadManager pool(5);
    std::atomic<int> sum{0};
    std::vector<std::thread> producers;
    std::mutex futuresMutex;
    std::vector<std::future<void>> futures;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 1; i <= 250; ++i) {
                auto f = pool.enqueue([&sum, i] { sum += i; });
                std::lock_guard<std::mutex> lock(futuresMutex);
                futures.push_back(std::move(f));
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    for (auto& f : futures) {
        ASSERT_EQ(f.wait_for(kBound), std::future_status::ready);
    }
    EXPECT_EQ(sum.load(), 4 * (250 * 251 / 2));
}

}  // namespace
