// The process-wide task thread pool.
#include "ostrec/OrmThreadManager.h"

#include "ostrec/ProcessLifetime.h"
#include "ostrec/ThreadAnnotations.h"

namespace ost {

OrmThreadManager& OrmThreadManager::GetInstance()
{
    // Never destroyed (see ProcessLifetime.h); its workers stop at exit.
    static OrmThreadManager* const instance = [] {
        auto* pool = new OrmThreadManager(5);
        addProcessExitStep(ExitStage::Runtime, [pool] { pool->shutdown(); });
        return pool;
    }();
    return *instance;
}

bool OrmThreadManager::waitForIdle(std::chrono::milliseconds bound)
{
    // One blocking job per worker, each queued only once the previous one has started: a worker
    // takes everything pending when it wakes, so each blocking job is taken by another worker, and
    // a worker takes its blocking job only after finishing what it took before.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t started GUARDED_BY(mutex) = 0;
        bool open GUARDED_BY(mutex) = false;
    };
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto gate = std::make_shared<Gate>();
    std::vector<std::future<void>> blocking;
    bool idle = true;
    for (std::size_t i = 0; i < workers.size() && idle; ++i) {
        blocking.push_back(enqueue([gate] {
            UniqueLock lock(gate->mutex);
            ++gate->started;
            gate->changed.notify_all();
            gate->changed.wait(lock.native(), [&gate]() REQUIRES(gate->mutex) { return gate->open; });
        }));
        UniqueLock lock(gate->mutex);
        idle = gate->changed.wait_until(lock.native(), deadline,
                                        [&gate, i]() REQUIRES(gate->mutex) { return gate->started > i; });
    }
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    for (std::future<void>& job : blocking) {
        idle = job.wait_until(deadline) == std::future_status::ready && idle;
    }
    return idle;
}

OrmThreadManager& GetThreadPool()
{
    return OrmThreadManager::GetInstance();
}

}  // namespace ost
