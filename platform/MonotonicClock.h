#pragma once
// The platform's monotonic clock and the waits that take their time from it. Every timer, timed
// wait and delay of the library is measured on this clock and waits through these primitives;
// stamps and keys come from the wall clock of WallClock.h, which may be set (back) at any time: a
// timer never follows it.
//
// On the device these are the real ones, as the standard library has them: the steady clock,
// std::mutex, std::condition_variable and std::future's bounded waits, with nothing added. On the
// host they are the real ones too until a test or tool drives the clocks (HostPlatform.h,
// driveClocks): time then stands still until the driver moves it, and every wait that falls in
// between ends at its own moment.
//
//   ost::platform::ConditionVariable cv;               // for the library's queues and timers
//   cv.wait_until(lock, ost::platform::monotonicNow() + std::chrono::seconds(600), ready);
//   ost::platform::waitFor(answer, std::chrono::milliseconds(50));  // a bounded wait for a future
//
// A mutex that may be held across such a wait (another thread may block on it meanwhile) is an
// ost::platform::Mutex.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "ostrec/ThreadAnnotations.h"

namespace ost::platform {

using MonotonicTime = std::chrono::steady_clock::time_point;

// The monotonic clock now. It never goes back, whatever the wall clock does.
MonotonicTime monotonicNow();

#if defined(__ANDROID__) || defined(OSTREC_DEVICE_PLATFORM)

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

template <class Future, class Rep, class Period>
std::future_status waitFor(const Future& future, const std::chrono::duration<Rep, Period>& bound)
{
    return future.wait_for(bound);
}

#else

namespace detail {
// How the host waits for one future: a call of its wait_for with the given bound (0: a look).
using FutureProbe = std::future_status (*)(const void* future, std::chrono::nanoseconds bound);
std::future_status waitForFuture(const void* future, FutureProbe probe, std::chrono::nanoseconds bound);

// A condition variable wait's predicate, which driven clocks may look at (with the wait's mutex
// held) before they wake the thread for it: a notified thread whose predicate is still false
// need not run.
struct Predicate {
    void* predicate = nullptr;
    bool (*holds)(void* predicate) = nullptr;
};
template <class F>
bool holdsPredicate(void* given) NO_THREAD_SAFETY_ANALYSIS  // called with the wait's mutex held
{
    return static_cast<bool>((*static_cast<F*>(given))());
}
template <class F>
Predicate predicateOf(F& ready)
{
    return {&ready, &holdsPredicate<F>};
}
}  // namespace detail

// std::mutex, with its waits known to the host's driven clocks.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE()
    {
        if (!mMutex.try_lock()) {
            lockContended();
        }
    }
    bool try_lock() TRY_ACQUIRE(true) { return mMutex.try_lock(); }
    void unlock() RELEASE()
    {
        mMutex.unlock();
        if (mWaiting.load() != 0) {
            released();
        }
    }

private:
    void lockContended() NO_THREAD_SAFETY_ANALYSIS;
    void released();

    std::mutex mMutex;                // guards nothing itself: the capability of this class
    std::atomic<int> mWaiting{0};     // threads of the driven clocks waiting for it
};

// std::condition_variable (with std::unique_lock<std::mutex>), its time points those of
// monotonicNow().
class ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void notify_one() noexcept
    {
        if (mWaiters.load() != 0) {
            notify(false);
        }
    }
    void notify_all() noexcept
    {
        if (mWaiters.load() != 0) {
            notify(true);
        }
    }

    void wait(std::unique_lock<std::mutex>& lock);
    // The predicates run with `lock` held, which the lock analysis cannot see through a
    // std::unique_lock: as with std::condition_variable, whose templates it does not check.
    template <class Predicate>
    void wait(std::unique_lock<std::mutex>& lock, Predicate ready) NO_THREAD_SAFETY_ANALYSIS
    {
        while (!ready()) {
            (void)waitChecked(lock, MonotonicTime::max(), detail::predicateOf(ready));
        }
    }

    std::cv_status wait_until(std::unique_lock<std::mutex>& lock, MonotonicTime deadline);
    template <class Predicate>
    bool wait_until(std::unique_lock<std::mutex>& lock, MonotonicTime deadline, Predicate ready)
        NO_THREAD_SAFETY_ANALYSIS
    {
        while (!ready()) {
            if (waitChecked(lock, deadline, detail::predicateOf(ready)) == std::cv_status::timeout) {
                return ready();
            }
        }
        return true;
    }

    template <class Rep, class Period, class Predicate>
    bool wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& bound, Predicate ready)
    {
        return wait_until(lock, deadlineAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(bound)), ready);
    }

private:
    static MonotonicTime deadlineAfter(std::chrono::nanoseconds bound);
    std::cv_status waitChecked(std::unique_lock<std::mutex>& lock, MonotonicTime deadline, detail::Predicate ready);
    void notify(bool all) noexcept;

    std::atomic<int> mWaiters{0};  // threads waiting on it
};

// future.wait_for(bound), the bound measured on monotonicNow(): std::future or std::shared_future.
template <class Future, class Rep, class Period>
std::future_status waitFor(const Future& future, const std::chrono::duration<Rep, Period>& bound)
{
    return detail::waitForFuture(
        &future,
        [](const void* given, std::chrono::nanoseconds slice) {
            return static_cast<const Future*>(given)->wait_for(slice);
        },
        std::chrono::duration_cast<std::chrono::nanoseconds>(bound));
}

#endif

}  // namespace ost::platform
