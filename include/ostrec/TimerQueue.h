#pragma once
// The timer queue: one worker thread keeps the timers ordered by deadline and, when a deadline
// passes, hands the timer's callback to the task thread pool. Callbacks never run on the timer
// thread. The worker starts on demand and ends by itself after an idle period. Deadlines and the
// idle period are measured on the platform's monotonic clock (MonotonicClock.h), never on the wall
// clock, and the worker waits through the platform's condition variable.
//
// Usage:
//   auto queue = ost::getTimeQueue();
//   TimeControl::timer handle(queue->make_timer_impl(delayMs, 0, ost::OrmThreadManager::GetInstance(),
//                                                   true, [] { /* runs on a pool thread */ }));
//   // destroying or overwriting `handle` cancels the timer

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MonotonicClock.h"
#include "Threads.h"
#include "ostrec/OrmThreadManager.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/Export.h"

namespace TimeControl {

class TimerQueue;

enum class timer_request : int { add = 0, remove = 1 };

// A named thread, started through the platform (ost::platform::startThread); a name longer than
// the 15 characters the platform keeps is cut to its first 15.
class OSTREC_EXPORT thread {
public:
    thread() = default;

    template <class F>
    thread(std::string name, F&& body);

    thread(thread&&) noexcept = default;
    thread& operator=(thread&&) noexcept = default;
    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    bool joinable() const { return mThread.joinable(); }
    void join() { mThread.join(); }
    std::thread::id get_id() const { return mThread.get_id(); }
    void detach() { mThread.detach(); }

    static void set_name(std::string name);

private:
    std::thread mThread;
};

// Wraps a callable and its arguments into the no-argument callable a timer stores.
template <class F, class... Args>
auto bind(F&& f, Args&&... args)
{
    return [f = std::forward<F>(f), arguments = std::make_tuple(std::forward<Args>(args)...)]() mutable {
        std::apply(f, arguments);
    };
}

namespace InnerControl {

// A time of the platform's monotonic clock (ost::platform::monotonicNow()).
using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// Shared state of one scheduled timer.
class OSTREC_EXPORT BasicTimerState : public std::enable_shared_from_this<BasicTimerState> {
public:
    BasicTimerState(std::weak_ptr<TimerQueue> owner, ost::OrmThreadManager& threadPool,
                    unsigned long firstDelay, unsigned long period, bool once);

    // Runs the caller's callable on a pool thread, unless the timer was cancelled meanwhile.
    virtual void execute() = 0;
    virtual ~BasicTimerState() = default;

    // Run by the worker when the deadline has passed: re-arms `deadline` from now and queues
    // execute() on the pool.
    void OnTimeOut();

    std::weak_ptr<TimerQueue> queue;        // the queue the timer was added to
    ost::OrmThreadManager& pool;            // where expiries run
    SteadyTime deadline;                    // next expiry; touched only by the worker once added
    std::atomic<bool> cancelled;            // set by cancel() from any thread
    bool oneShot;                           // dropped after the first expiry
    unsigned long firstDelayMs;
    unsigned long periodMs;                 // period of a repeating timer
};

template <class F>
class DerivedTimer final : public BasicTimerState {
public:
    template <class G>
    DerivedTimer(std::weak_ptr<TimerQueue> owner, ost::OrmThreadManager& threadPool,
                 unsigned long firstDelay, unsigned long period, bool once, G&& callable)
        : BasicTimerState(std::move(owner), threadPool, firstDelay, period, once),
          mCallable(std::forward<G>(callable))
    {
    }

    void execute() override
    {
        if (cancelled.load()) {
            return;
        }
        mCallable();
    }

private:
    F mCallable;
};

using TimerPtr = std::shared_ptr<BasicTimerState>;

struct DeadlineComparator {
    bool operator()(const TimerPtr& a, const TimerPtr& b) const { return a->deadline < b->deadline; }
};

using RequestBatch = std::vector<std::pair<TimerPtr, timer_request>>;

// The worker's own view of the timers; only the worker thread touches it.
class OSTREC_EXPORT TimerQueue_internal {
public:
    using TimerSet = std::multiset<TimerPtr, DeadlineComparator>;

    // Applies the requests in order, fires every timer whose deadline has passed and returns the
    // earliest remaining deadline (SteadyTime::max() when no timer is left).
    SteadyTime process_timers(RequestBatch& batch);
    void processRequestQueue(RequestBatch& batch);
    void addTimerInternal(const TimerPtr& t);
    void remove_timer_internal(const TimerPtr& t);
    // Replaces both containers by fresh ones so their memory, hash buckets included, is released.
    void reset_containers_memory();

    TimerSet timers;                                         // earliest deadline first
    std::unordered_map<TimerPtr, TimerSet::iterator> index;  // each timer's place in `timers`
};

}  // namespace InnerControl

class OSTREC_EXPORT TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    // An idle time-out of kNeverIdle keeps the worker, once started, until shutdown: it then waits
    // without a deadline while no timer is pending.
    static constexpr std::chrono::milliseconds kNeverIdle = std::chrono::milliseconds::max();

    explicit TimerQueue(std::chrono::milliseconds idle);
    ~TimerQueue();

    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Stops the worker (first call only). Afterwards no timer fires; timers added later are kept
    // as requests nobody reads.
    void shutdown() EXCLUDES(mutex);

    // Starts the worker now, if none is live, instead of at the next add_timer.
    void start() EXCLUDES(mutex);

    // Creates a timer that first fires after `firstDelayMs` and then, unless `oneShot`, every
    // `periodMs`. The queue must be owned by a std::shared_ptr. Throws std::system_error
    // ("thread constructor failed") when the worker thread cannot be started.
    template <class F>
    std::shared_ptr<InnerControl::BasicTimerState> make_timer_impl(unsigned long firstDelayMs, unsigned long periodMs,
                                                                   ost::OrmThreadManager& pool, bool oneShot, F&& f);

    // Both called with `mutex` held through `lock`; add_timer releases it (queueAddRequest and
    // ensure_worker_thread carry the contract the analysis checks).
    void add_timer(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> t)
        NO_THREAD_SAFETY_ANALYSIS;
    thread ensure_worker_thread(std::unique_lock<std::mutex>& lock) REQUIRES(mutex);

    void remove_internal_timer(std::shared_ptr<InnerControl::BasicTimerState> t) EXCLUDES(mutex);

    std::atomic_flag shutdownOnce = ATOMIC_FLAG_INIT;  // lets shutdown() run its body once
    std::mutex mutex;
    InnerControl::RequestBatch requests GUARDED_BY(mutex);  // requests not yet seen by the worker, in order
    thread worker GUARDED_BY(mutex);        // current worker (may have exited, not joined yet)
    ost::platform::ConditionVariable cv;    // wakes the worker for a request or a shutdown
    bool stopRequested GUARDED_BY(mutex);
    bool needWorker GUARDED_BY(mutex);      // true while no live worker exists
    std::chrono::milliseconds idleTimeout;  // the worker ends after this long without timers

private:
    // Queues the add request, starting a worker first when none is live; returns the finished
    // worker that the caller joins once it has released the lock.
    thread queueAddRequest(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> t)
        REQUIRES(mutex);
    void work_loop() EXCLUDES(mutex);
};

// The caller's handle of one timer. Destroying or overwriting it cancels the timer.
// A handle is not itself synchronised: whoever owns it guards it.
class OSTREC_EXPORT timer {
public:
    timer() = default;
    timer(std::shared_ptr<InnerControl::BasicTimerState> state) : mState(std::move(state)) {}
    ~timer() { cancel(); }

    timer(timer&& other) noexcept : mState(std::move(other.mState)) {}
    timer& operator=(timer&& other) noexcept;
    timer(const timer&) = delete;
    timer& operator=(const timer&) = delete;

    // Stops future expiries (also an expiry job already queued on the pool). Harmless on an empty
    // handle, on a timer that already fired, and after the queue is gone.
    void cancel() noexcept;

    bool empty() const { return mState == nullptr; }

    // The timer's next expiry on the platform's monotonic clock (SteadyTime::max() for an empty
    // handle). The worker moves it when the timer fires: read it only where the worker cannot be
    // firing it, as a tool whose driven clocks stand still (HostPlatform.h) can.
    InnerControl::SteadyTime deadline() const
    {
        return mState ? mState->deadline : InnerControl::SteadyTime::max();
    }

private:
    std::shared_ptr<InnerControl::BasicTimerState> mState;
};

template <class F>
thread::thread(std::string name, F&& body)
{
    try {
        mThread = ost::platform::startThread(name.c_str(), std::forward<F>(body));
    } catch (const std::system_error& error) {
        throw std::system_error(error.code(), "thread constructor failed");
    }
}

template <class F>
std::shared_ptr<InnerControl::BasicTimerState> TimerQueue::make_timer_impl(unsigned long firstDelayMs,
                                                                           unsigned long periodMs,
                                                                           ost::OrmThreadManager& pool, bool oneShot,
                                                                           F&& f)
{
    // A repeating timer without a period would fire continuously; it runs once instead.
    const bool once = oneShot || periodMs == 0;
    auto state = std::make_shared<InnerControl::DerivedTimer<std::decay_t<F>>>(weak_from_this(), pool, firstDelayMs,
                                                                               periodMs, once, std::forward<F>(f));
    std::unique_lock<std::mutex> lock(mutex);
    add_timer(lock, state);
    return state;
}

}  // namespace TimeControl

namespace ost {

// The library's one timer queue. Its worker starts while the library loads and stays until the
// process exits (never on a pipeline call). Empty once the process has begun to exit.
OSTREC_EXPORT std::shared_ptr<TimeControl::TimerQueue> getTimeQueue();

}  // namespace ost
