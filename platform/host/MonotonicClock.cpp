// The host's monotonic clock, its waits, and the clocks a driver drives.
//
// Real clocks (the default): monotonicNow() is the steady clock (plus whatever time the clocks
// were driven on before), and the waits are real waits, as on the device.
//
// Driven clocks (driveClocks): the monotonic clock and the wall clock stand still until the driver
// moves them. The threads that wait through this layer (the library's pool and timer queue, the
// host's own services) and the driver run one at a time: a thread runs while it holds the token,
// and hands it on when it waits. When nobody can run any more, the token goes back to the driver,
// which moves time to the next moment a wait ends (a deadline, a service's delayed answer) and
// lets what that wakes run before it moves on. So every timer and timed wait ends at its own
// moment, in order, and the same inputs always run the same way.
#include "MonotonicClock.h"
#include "Threads.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "HostPlatform.h"
#include "HostState.h"

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;
using ost::platform::MonotonicTime;
using ost::platform::detail::FutureProbe;

// How long driveClocks() gives the threads the clocks know to come to a wait.
constexpr std::chrono::seconds kQuietBound{10};

enum class WaitKind { None, Condition, Future, Mutex };

// A thread known to the clocks: one that has waited through this layer, or was started for the
// library. Its fields are guarded by the scheduler's mutex. Owned by its thread and, while known,
// by the scheduler, so that a notifier may still wake it after letting go of the scheduler's lock.
struct Participant : std::enable_shared_from_this<Participant> {
    std::condition_variable wake;  // waited on with the scheduler's mutex
    WaitKind kind = WaitKind::None;
    const void* object = nullptr;  // the condition variable, mutex or future waited for
    FutureProbe probe = nullptr;   // of a future
    ost::platform::detail::Predicate predicate;  // of a condition wait that has one
    std::mutex* userMutex = nullptr;             // the condition wait's mutex
    bool timed = false;
    MonotonicTime deadline{};
    uint64_t since = 0;      // the wait's place in the order of all waits
    bool signalled = false;  // notified, released, answered or due
    bool timedOut = false;
    bool queued = false;     // in the queue of threads that may run (driven clocks)
    bool settling = false;   // the driver, waiting until nothing else can run
    bool entered = true;     // false for a thread started for the library that has not run yet
};

// The calling thread's participant, made on first use; it leaves the clocks when the thread ends.
struct ParticipantSlot {
    std::shared_ptr<Participant> participant;
    ~ParticipantSlot();
};
ParticipantSlot& tParticipantSlot();

class Scheduler {
public:
    MonotonicTime now() const
    {
        if (mDriven.load(std::memory_order_acquire)) {
            return MonotonicTime(Nanos(mVirtualNs.load(std::memory_order_acquire)));
        }
        return Clock::now() + Nanos(mOffsetNs.load(std::memory_order_acquire));
    }

    bool driven() const { return mDriven.load(std::memory_order_acquire); }

    std::cv_status waitCondition(const void* cv, std::atomic<int>& waiters, std::unique_lock<std::mutex>& lock,
                                 bool timed, MonotonicTime deadline,
                                 ost::platform::detail::Predicate predicate = {}) EXCLUDES(mMutex)
    {
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        beginWait(self, WaitKind::Condition, cv, timed, deadline);
        self.predicate = predicate;
        self.userMutex = lock.mutex();
        waiters.fetch_add(1);
        lock.unlock();
        block(s, self);
        const bool notified = !self.timedOut;
        endWait(self);
        waiters.fetch_sub(1);
        s.unlock();
        lock.lock();
        return notified ? std::cv_status::no_timeout : std::cv_status::timeout;
    }

    void notify(const void* cv, bool all) EXCLUDES(mMutex)
    {
        Woken woken;
        {
            std::lock_guard<std::mutex> s(mMutex);
            for (Participant* waiter : mWaiting) {
                if (waiter->kind == WaitKind::Condition && waiter->object == cv && !waiter->signalled) {
                    wake(*waiter, false, &woken);
                    if (!all) {
                        break;
                    }
                }
            }
        }
        wakeUp(woken);
    }

    // Takes `mutex` for its caller (Mutex::lock, whose contract the analysis checks).
    void lockMutex(std::mutex& mutex, const void* object, std::atomic<int>& waiting) EXCLUDES(mMutex)
        NO_THREAD_SAFETY_ANALYSIS
    {
        if (!driven()) {
            mutex.lock();
            return;
        }
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        for (;;) {
            if (mutex.try_lock()) {
                return;
            }
            if (!mDriven) {
                s.unlock();
                mutex.lock();
                return;
            }
            beginWait(self, WaitKind::Mutex, object, false, {});
            waiting.fetch_add(1);
            block(s, self);
            endWait(self);
            waiting.fetch_sub(1);
        }
    }

    void mutexReleased(const void* object) EXCLUDES(mMutex)
    {
        Woken woken;
        {
            std::lock_guard<std::mutex> s(mMutex);
            for (Participant* waiter : mWaiting) {
                if (waiter->kind == WaitKind::Mutex && waiter->object == object && !waiter->signalled) {
                    wake(*waiter, false, &woken);
                    break;
                }
            }
        }
        wakeUp(woken);
    }

    std::future_status waitFuture(const void* future, FutureProbe probe, Nanos bound) EXCLUDES(mMutex)
    {
        if (!driven()) {
            return probe(future, bound);
        }
        const std::future_status already = probe(future, Nanos(0));
        if (already != std::future_status::timeout) {
            return already;
        }
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        if (!mDriven) {
            s.unlock();
            return probe(future, bound);
        }
        beginWait(self, WaitKind::Future, future, true, later(nowLocked(), bound));
        self.probe = probe;
        block(s, self);
        const bool stillDriven = mDriven;
        const bool answered = self.signalled;
        const MonotonicTime deadline = self.deadline;
        endWait(self);
        s.unlock();
        if (!stillDriven && !answered) {
            // The clocks were released meanwhile: the rest of the bound in real time.
            return probe(future, std::max(Nanos(0), std::chrono::duration_cast<Nanos>(deadline - now())));
        }
        return probe(future, Nanos(0)) == std::future_status::ready ? std::future_status::ready
                                                                      : std::future_status::timeout;
    }

    // A thread about to be started is known from now on, running; while the clocks are driven it
    // takes its place among those that may run.
    Participant* threadStarting() EXCLUDES(mMutex)
    {
        auto starting = std::make_shared<Participant>();
        starting->entered = false;
        std::lock_guard<std::mutex> s(mMutex);
        mLive.push_back(starting);
        if (mDriven) {
            enqueue(*starting);
        }
        return starting.get();
    }

    void threadStartForgotten(Participant* starting) EXCLUDES(mMutex)
    {
        std::shared_ptr<Participant> forgotten;  // let go of after the lock
        std::lock_guard<std::mutex> s(mMutex);
        forgotten = forget(*starting);
    }

    // The new thread takes over its place, and runs when its turn comes.
    void threadEntered(Participant* starting) EXCLUDES(mMutex)
    {
        tParticipantSlot().participant = starting->shared_from_this();  // the scheduler still owns it
        ost::UniqueLock s(mMutex);
        starting->entered = true;
        while (mDriven && mHolder != starting) {
            starting->wake.wait(s.native());
        }
    }

    void join(const std::shared_ptr<Participant>& self) EXCLUDES(mMutex)
    {
        std::lock_guard<std::mutex> s(mMutex);
        mLive.push_back(self);
    }

    void leave(Participant& self) EXCLUDES(mMutex)
    {
        std::shared_ptr<Participant> left;  // let go of after the lock
        std::lock_guard<std::mutex> s(mMutex);
        left = forget(self);
    }

    // ---- the driver's side ----

    void drive(uint64_t wallMicros) EXCLUDES(mMutex)
    {
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        ost::host::setWallClock(wallMicros);
        if (mDriven) {
            return;
        }
        // Every thread the clocks know waits first: one still on its way to a wait would run on
        // beside the driver, unseen.
        const bool quiet = mQuiet.wait_for(s.native(), kQuietBound, [this, &self]() REQUIRES(mMutex) {
            return std::all_of(mLive.begin(), mLive.end(), [&self](const std::shared_ptr<Participant>& live) {
                return live.get() == &self || live->kind != WaitKind::None;
            });
        });
        if (!quiet) {
            std::fprintf(stderr, "ost::host: driven clocks: a thread of the library did not come to wait\n");
        }
        // Whole microseconds, so that the wall clock moves exactly as the monotonic one.
        const int64_t real = (Clock::now() + Nanos(mOffsetNs.load())).time_since_epoch().count();
        mVirtualNs.store(real - real % 1000);
        mDriven.store(true, std::memory_order_release);
        mDriver = &self;
        mHolder = &self;
        for (Participant* waiter : mWaiting) {
            if (waiter->signalled && !waiter->queued) {
                enqueue(*waiter);
            }
            waiter->wake.notify_all();
        }
    }

    bool schedule(Nanos delay, std::function<void()> action) EXCLUDES(mMutex)
    {
        std::lock_guard<std::mutex> s(mMutex);
        if (!mDriven) {
            return false;
        }
        mServices.emplace(later(nowLocked(), delay), std::move(action));
        return true;
    }

    void release() EXCLUDES(mMutex)
    {
        std::lock_guard<std::mutex> s(mMutex);
        releaseLocked();
    }

    void settle() EXCLUDES(mMutex)
    {
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        settleLocked(s, self);
    }

    void advance(uint64_t micros, const std::function<void(const ost::host::ClockEvent&)>& afterEach)
        EXCLUDES(mMutex)
    {
        Participant& self = participant();
        ost::UniqueLock s(mMutex);
        if (!isDriver(self)) {
            return;
        }
        settleLocked(s, self);
        const MonotonicTime target = later(nowLocked(), std::chrono::microseconds(micros));
        for (;;) {
            ost::host::ClockEvent event;
            if (!isDriver(self) || !advanceOnce(target, event)) {
                break;
            }
            settleLocked(s, self);
            if (afterEach) {
                s.unlock();
                afterEach(event);
                s.lock();
            }
        }
        if (isDriver(self) && nowLocked() < target) {
            moveTo(target);
        }
    }

    std::optional<ost::host::TimedWait> nextTimedWait() EXCLUDES(mMutex)
    {
        std::lock_guard<std::mutex> s(mMutex);
        collectAnswers();
        std::optional<ost::host::TimedWait> next;
        auto consider = [this, &next](MonotonicTime at, ost::host::TimedWait::Kind kind) REQUIRES(mMutex) {
            const uint64_t wall = wallAt(at);
            if (!next || wall < next->wallMicros) {
                next = ost::host::TimedWait{wall, kind};
            }
        };
        for (const Participant* waiter : mWaiting) {
            if (waiter->timed && !waiter->signalled) {
                consider(waiter->deadline, waiter->kind == WaitKind::Future ? ost::host::TimedWait::Kind::Future
                                                                            : ost::host::TimedWait::Kind::Condition);
            }
        }
        if (!mServices.empty()) {
            consider(mServices.begin()->first, ost::host::TimedWait::Kind::Service);
        }
        return next;
    }

private:
    static MonotonicTime later(MonotonicTime from, Nanos bound)
    {
        if (bound <= Nanos(0)) {
            return from;
        }
        if (MonotonicTime::max() - from <= bound) {
            return MonotonicTime::max();
        }
        return from + bound;
    }

    Participant& participant();

    MonotonicTime nowLocked() const REQUIRES(mMutex) { return now(); }

    bool isDriver(const Participant& self) const REQUIRES(mMutex)
    {
        return mDriven && mDriver == &self && mHolder == &self;
    }

    // The wall clock at monotonic time `at` (both move together while driven).
    uint64_t wallAt(MonotonicTime at) const REQUIRES(mMutex)
    {
        const int64_t fromNow = at.time_since_epoch().count() / 1000 - nowLocked().time_since_epoch().count() / 1000;
        return static_cast<uint64_t>(static_cast<int64_t>(ost::host::detail::wallClockMicros()) + fromNow);
    }

    void beginWait(Participant& self, WaitKind kind, const void* object, bool timed, MonotonicTime deadline)
        REQUIRES(mMutex)
    {
        self.kind = kind;
        self.object = object;
        self.probe = nullptr;
        self.timed = timed && deadline != MonotonicTime::max();
        self.deadline = deadline;
        self.since = mNextSince++;
        self.signalled = false;
        self.timedOut = false;
        mWaiting.push_back(&self);
        if (!mDriven) {
            mQuiet.notify_all();
        }
    }

    // A thread that ends, or a start that never happened: it is no longer known. Returns the
    // scheduler's share of it, to be let go of once the lock is.
    std::shared_ptr<Participant> forget(Participant& self) REQUIRES(mMutex)
    {
        std::shared_ptr<Participant> known;
        const auto found = std::find_if(mLive.begin(), mLive.end(),
                                        [&self](const std::shared_ptr<Participant>& live) { return live.get() == &self; });
        if (found != mLive.end()) {
            known = std::move(*found);
            mLive.erase(found);
        }
        mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), &self), mWaiting.end());
        mRunnable.erase(std::remove(mRunnable.begin(), mRunnable.end(), &self), mRunnable.end());
        if (mDriver == &self) {
            releaseLocked();  // the driver is gone: nobody would move time any more
        } else if (mDriven && mHolder == &self) {
            passToken();
        }
        mQuiet.notify_all();
        return known;
    }

    void endWait(Participant& self) REQUIRES(mMutex)
    {
        mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), &self), mWaiting.end());
        self.kind = WaitKind::None;
        self.object = nullptr;
        self.probe = nullptr;
        self.predicate = {};
        self.userMutex = nullptr;
    }

    // A thread notified while its wait's predicate is still false would only wait again: it stays
    // waiting. Looked at with the wait's mutex, when that is free (else the thread runs and looks).
    bool notifiedForNothing(Participant& next) REQUIRES(mMutex)
    {
        if (next.kind != WaitKind::Condition || next.timedOut || next.predicate.holds == nullptr ||
            next.userMutex == nullptr || !next.userMutex->try_lock()) {
            return false;
        }
        const bool holds = next.predicate.holds(next.predicate.predicate);
        next.userMutex->unlock();
        if (holds) {
            return false;
        }
        next.signalled = false;
        next.queued = false;
        return true;
    }

    // Until the wait has ended: notified, released, answered or due, and (driven) the token back.
    void block(ost::UniqueLock& s, Participant& self) REQUIRES(mMutex)
    {
        for (;;) {
            if (!self.signalled && self.timed && self.deadline <= nowLocked()) {
                self.signalled = true;
                self.timedOut = true;
            }
            if (!mDriven) {
                if (self.signalled || self.kind == WaitKind::Future) {
                    return;  // a future wait goes on as a real one
                }
                if (self.timed) {
                    self.wake.wait_until(s.native(), Clock::time_point(self.deadline.time_since_epoch() - Nanos(mOffsetNs.load())));
                } else {
                    self.wake.wait(s.native());
                }
                continue;
            }
            if (mHolder == &self) {
                if (self.signalled) {
                    return;
                }
                passToken();
                continue;
            }
            if (self.signalled && !self.queued) {
                enqueue(self);  // woken while the clocks were real, or a newcomer already due
            }
            self.wake.wait(s.native());
        }
    }

    void settleLocked(ost::UniqueLock& s, Participant& self) REQUIRES(mMutex)
    {
        if (!isDriver(self)) {
            return;
        }
        self.settling = true;
        passToken();
        while (mDriven && mHolder != &self) {
            self.wake.wait(s.native());
        }
        self.settling = false;
    }

    void enqueue(Participant& waiter) REQUIRES(mMutex)
    {
        waiter.queued = true;
        mRunnable.push_back(&waiter);
    }

    void grant(Participant& next) REQUIRES(mMutex)
    {
        mHolder = &next;
        next.queued = false;
        next.wake.notify_all();
    }

    // Threads to wake once the scheduler's lock is let go of: with real clocks a thread woken
    // while the notifier still holds it would only wait for it again.
    using Woken = std::vector<std::shared_ptr<Participant>>;

    // The wait of `waiter` has ended: with driven clocks it may run when its turn comes; with real
    // ones it is woken now, or (with `later`) once the caller has let go of the lock.
    void wake(Participant& waiter, bool timedOut, Woken* later = nullptr) REQUIRES(mMutex)
    {
        waiter.signalled = true;
        waiter.timedOut = timedOut;
        if (mDriven) {
            enqueue(waiter);
        } else if (later != nullptr) {
            later->push_back(waiter.shared_from_this());
        } else {
            waiter.wake.notify_all();
        }
    }

    static void wakeUp(const Woken& woken) EXCLUDES(mMutex)
    {
        for (const std::shared_ptr<Participant>& waiter : woken) {
            waiter->wake.notify_all();
        }
    }

    // Future waits whose answer has come may go on, in the order their waits began.
    void collectAnswers() REQUIRES(mMutex)
    {
        for (Participant* waiter : mWaiting) {
            if (waiter->kind == WaitKind::Future && !waiter->signalled &&
                waiter->probe(waiter->object, Nanos(0)) == std::future_status::ready) {
                wake(*waiter, false);
            }
        }
    }

    // The holder waits: the next thread that may run gets the token; when none may, the driver
    // gets it back, or, when the driver itself waits, time moves on to the next moment a wait ends.
    void passToken() REQUIRES(mMutex)
    {
        mHolder = nullptr;
        for (;;) {
            collectAnswers();
            if (!mRunnable.empty()) {
                Participant* next = mRunnable.front();
                mRunnable.pop_front();
                if (notifiedForNothing(*next)) {
                    continue;
                }
                grant(*next);
                return;
            }
            if (mDriver == nullptr) {
                return;
            }
            if (mDriver->settling || mDriver->kind == WaitKind::None) {
                grant(*mDriver);
                return;
            }
            ost::host::ClockEvent event;
            if (!advanceOnce(MonotonicTime::max(), event)) {
                if (!mReportedStall) {
                    mReportedStall = true;
                    std::fprintf(stderr, "ost::host: driven clocks: every thread waits, and no wait has a deadline\n");
                }
                return;
            }
        }
    }

    // Moves time to the next moment something is due, if it is not after `limit`: the services'
    // delayed answers of that moment first, then the waits whose deadline it is, in the order of
    // their deadlines and of their beginnings.
    bool advanceOnce(MonotonicTime limit, ost::host::ClockEvent& event) REQUIRES(mMutex)
    {
        std::optional<MonotonicTime> next;
        for (const Participant* waiter : mWaiting) {
            if (waiter->timed && !waiter->signalled && (!next || waiter->deadline < *next)) {
                next = waiter->deadline;
            }
        }
        if (!mServices.empty() && (!next || mServices.begin()->first < *next)) {
            next = mServices.begin()->first;
        }
        if (!next || *next > limit) {
            return false;
        }
        moveTo(*next);
        event = ost::host::ClockEvent{};
        event.wallMicros = ost::host::detail::wallClockMicros();
        while (!mServices.empty() && mServices.begin()->first <= *next) {
            std::function<void()> action = std::move(mServices.begin()->second);
            mServices.erase(mServices.begin());
            action();
            event.service = true;
        }
        std::vector<Participant*> due;
        for (Participant* waiter : mWaiting) {
            if (waiter->timed && !waiter->signalled && waiter->deadline <= *next) {
                due.push_back(waiter);
            }
        }
        std::sort(due.begin(), due.end(), [](const Participant* a, const Participant* b) {
            return a->deadline != b->deadline ? a->deadline < b->deadline : a->since < b->since;
        });
        for (Participant* waiter : due) {
            (waiter->kind == WaitKind::Future ? event.future : event.condition) = true;
            wake(*waiter, true);
        }
        return true;
    }

    void moveTo(MonotonicTime at) REQUIRES(mMutex)
    {
        const int64_t before = mVirtualNs.load();
        const int64_t after = at.time_since_epoch().count();
        if (after <= before) {
            return;
        }
        mVirtualNs.store(after, std::memory_order_release);
        ost::host::detail::moveWallClock(after / 1000 - before / 1000);
    }

    void releaseLocked() REQUIRES(mMutex)
    {
        if (!mDriven) {
            return;
        }
        mOffsetNs.store(mVirtualNs.load() - Clock::now().time_since_epoch().count());
        mDriven.store(false, std::memory_order_release);
        mDriver = nullptr;
        mHolder = nullptr;
        for (Participant* waiter : mRunnable) {
            waiter->queued = false;
        }
        mRunnable.clear();
        // Answers still to come are given now: nobody moves time to them any more.
        while (!mServices.empty()) {
            std::function<void()> action = std::move(mServices.begin()->second);
            mServices.erase(mServices.begin());
            action();
        }
        for (Participant* waiter : mWaiting) {
            waiter->wake.notify_all();
        }
    }

    std::atomic<bool> mDriven{false};
    std::atomic<int64_t> mVirtualNs{0};  // driven: the monotonic clock, in steady-clock nanoseconds
    std::atomic<int64_t> mOffsetNs{0};   // real: added to the steady clock (time driven before)

    std::mutex mMutex;
    std::vector<std::shared_ptr<Participant>> mLive GUARDED_BY(mMutex);  // every thread known to the clocks
    std::vector<Participant*> mWaiting GUARDED_BY(mMutex);  // in a wait, in the order the waits began
    std::condition_variable mQuiet;  // a known thread began to wait or ended (real clocks)
    std::deque<Participant*> mRunnable GUARDED_BY(mMutex);  // may run, in the order they were woken
    Participant* mHolder GUARDED_BY(mMutex) = nullptr;      // the one that runs (driven)
    Participant* mDriver GUARDED_BY(mMutex) = nullptr;
    uint64_t mNextSince GUARDED_BY(mMutex) = 0;
    std::multimap<MonotonicTime, std::function<void()>> mServices GUARDED_BY(mMutex);  // delayed answers
    bool mReportedStall GUARDED_BY(mMutex) = false;
};

Scheduler& scheduler() { return ost::host::detail::immortal<Scheduler>(); }

ParticipantSlot::~ParticipantSlot()
{
    if (participant) {
        scheduler().leave(*participant);
    }
}

ParticipantSlot& tParticipantSlot()
{
    thread_local ParticipantSlot slot;
    return slot;
}

Participant& Scheduler::participant()
{
    ParticipantSlot& slot = tParticipantSlot();
    if (!slot.participant) {
        slot.participant = std::make_shared<Participant>();
        join(slot.participant);
    }
    return *slot.participant;
}

std::atomic<uint64_t> gNextThreadId{1};
thread_local uint64_t tThreadId = 0;

}  // namespace

namespace ost::platform {

MonotonicTime monotonicNow() { return scheduler().now(); }

void Mutex::lockContended() { scheduler().lockMutex(mMutex, this, mWaiting); }

void Mutex::released() { scheduler().mutexReleased(this); }

void ConditionVariable::wait(std::unique_lock<std::mutex>& lock)
{
    (void)scheduler().waitCondition(this, mWaiters, lock, false, MonotonicTime::max());
}

std::cv_status ConditionVariable::wait_until(std::unique_lock<std::mutex>& lock, MonotonicTime deadline)
{
    return scheduler().waitCondition(this, mWaiters, lock, true, deadline);
}

std::cv_status ConditionVariable::waitChecked(std::unique_lock<std::mutex>& lock, MonotonicTime deadline,
                                              detail::Predicate ready)
{
    return scheduler().waitCondition(this, mWaiters, lock, deadline != MonotonicTime::max(), deadline, ready);
}

MonotonicTime ConditionVariable::deadlineAfter(std::chrono::nanoseconds bound)
{
    const MonotonicTime now = monotonicNow();
    if (bound <= std::chrono::nanoseconds(0)) {
        return now;
    }
    return MonotonicTime::max() - now <= bound ? MonotonicTime::max() : now + bound;
}

void ConditionVariable::notify(bool all) noexcept { scheduler().notify(this, all); }

namespace detail {
std::future_status waitForFuture(const void* future, FutureProbe probe, std::chrono::nanoseconds bound)
{
    return scheduler().waitFuture(future, probe, bound);
}
}  // namespace detail

uint64_t threadId()
{
    if (tThreadId == 0) {
        tThreadId = gNextThreadId.fetch_add(1);
    }
    return tThreadId;
}

ThreadStart::ThreadStart() : mPending(scheduler().threadStarting()) {}

ThreadStart::~ThreadStart()
{
    if (mPending != nullptr) {
        scheduler().threadStartForgotten(static_cast<Participant*>(mPending));
    }
}

void ThreadStart::enter()
{
    if (mPending != nullptr) {
        auto* starting = static_cast<Participant*>(mPending);
        mPending = nullptr;
        scheduler().threadEntered(starting);
    }
}

}  // namespace ost::platform

namespace ost::host {

void driveClocks(uint64_t wallMicros) { scheduler().drive(wallMicros); }

void releaseClocks() { scheduler().release(); }

bool clocksDriven() { return scheduler().driven(); }

void settleClocks() { scheduler().settle(); }

void advanceClocks(uint64_t micros, const std::function<void(const ClockEvent&)>& afterEach)
{
    scheduler().advance(micros, afterEach);
}

void advanceClocksTo(uint64_t wallMicros, const std::function<void(const ClockEvent&)>& afterEach)
{
    const uint64_t now = detail::wallClockMicros();
    scheduler().advance(wallMicros > now ? wallMicros - now : 0, afterEach);
}

std::optional<TimedWait> nextTimedWait() { return scheduler().nextTimedWait(); }

namespace detail {
bool scheduleService(std::chrono::nanoseconds delay, std::function<void()> action)
{
    return scheduler().schedule(delay, std::move(action));
}

void resetClocks() { scheduler().release(); }
}  // namespace detail

}  // namespace ost::host
