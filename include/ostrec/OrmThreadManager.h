#pragma once
// The library's single pool of worker threads. Everything that must not run on the camera
// pipeline's calling thread (launch analysis and reports, frame-drop reports, timer expiries) is
// queued here as a job.
//
// enqueue() is a template, so its error line carries the log tag of the unit that queues the job
// (that unit defines OST_LOG_TAG before including this header); a unit without a tag logs none.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "MonotonicClock.h"
#include "Threads.h"
#include "ostrec/RecorderLog.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/Export.h"

namespace ost {

class OSTREC_EXPORT OrmThreadManager {
public:
    // The one pool of the process, built with 5 workers on first use (defined in the library, so
    // every module of the process shares it).
    static OrmThreadManager& GetInstance();

    // Starts `threadCount` workers. Throws std::system_error ("thread constructor failed") when a
    // thread cannot be created; the workers started so far are stopped again.
    explicit OrmThreadManager(unsigned long threadCount);

    // Stops the workers and joins them. A worker busy with a batch finishes that batch first;
    // jobs still queued are destroyed without running (their futures report a broken promise).
    ~OrmThreadManager();

    OrmThreadManager(const OrmThreadManager&) = delete;
    OrmThreadManager& operator=(const OrmThreadManager&) = delete;

    // Stops the workers and joins them, as the destructor does; the pool object stays usable
    // (later jobs are refused as on a stopped pool). Runs at process exit for the process's pool.
    void shutdown() { stopAndJoin(); }

    // Queues `f` and returns at once. The future becomes ready with f's result, or with the
    // exception f threw, when a worker has run it. On a stopped pool the error is logged and the
    // job stays queued without ever running.
    template <class F>
    std::future<std::invoke_result_t<std::decay_t<F>>> enqueue(F&& f) EXCLUDES(queueMutex);

    // Returns once every job queued before the call has finished (and the workers are idle);
    // false when that did not happen within `bound`. For tests, benchmarks and tools: the library
    // never waits for its own pool. Must not be called from a job.
    bool waitForIdle(std::chrono::milliseconds bound) EXCLUDES(queueMutex);

    std::vector<std::thread> workers;           // started by the constructor, joined by the destructor
    std::deque<std::function<void()>> tasks GUARDED_BY(queueMutex);  // pending jobs, oldest first
    std::mutex queueMutex;                      // never held while a job runs
    platform::ConditionVariable condition;      // signalled when a job is queued or the pool stops
    bool stop GUARDED_BY(queueMutex);           // set once by the destructor

private:

    static void workerLoop(OrmThreadManager* pool);
    void stopAndJoin() EXCLUDES(queueMutex);
};

inline OrmThreadManager::OrmThreadManager(unsigned long threadCount) : stop(false)
{
    workers.reserve(threadCount);
    try {
        for (unsigned long i = 0; i < threadCount; ++i) {
            const std::string name = "ostrec-pool-" + std::to_string(i);
            workers.push_back(ost::platform::startThread(name.c_str(), [this] { workerLoop(this); }));
        }
    } catch (const std::system_error& error) {
        stopAndJoin();
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

inline OrmThreadManager::~OrmThreadManager()
{
    stopAndJoin();
    // Jobs never taken by a worker are destroyed with `tasks`: each packaged task that never ran
    // stores a broken promise in its future.
}

inline void OrmThreadManager::stopAndJoin()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        stop = true;
    }
    condition.notify_all();
    for (std::thread& worker : workers) {
        if (!worker.joinable()) {
            continue;
        }
        if (worker.get_id() == std::this_thread::get_id()) {
            // The process is ending from inside a job: a thread cannot join itself.
            worker.detach();
        } else {
            worker.join();
        }
    }
}

inline void OrmThreadManager::workerLoop(OrmThreadManager* pool)
{
    std::deque<std::function<void()>> batch;
    for (;;) {
        {
            UniqueLock lock(pool->queueMutex);
            pool->condition.wait(lock.native(),
                                 [pool]() REQUIRES(pool->queueMutex) { return pool->stop || !pool->tasks.empty(); });
            if (pool->stop) {
                return;
            }
            // One worker takes everything pending at this moment, in queueing order.
            batch = std::move(pool->tasks);
            pool->tasks.clear();
        }
        while (!batch.empty()) {
            std::function<void()> job = std::move(batch.front());
            batch.pop_front();
            job();
        }
    }
}

template <class F>
std::future<std::invoke_result_t<std::decay_t<F>>> OrmThreadManager::enqueue(F&& f)
{
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    std::future<Result> result = task->get_future();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (stop) {
#ifdef OST_LOG_TAG
            OST_LOGE("enqueue on stopped OrmThreadManager");
#else
            OST_LOGE_NOTAG("enqueue on stopped OrmThreadManager");
#endif
        }
        tasks.emplace_back([task]() { (*task)(); });
    }
    condition.notify_one();
    return result;
}

// The task thread pool, OrmThreadManager::GetInstance().
OSTREC_EXPORT OrmThreadManager& GetThreadPool();

}  // namespace ost
