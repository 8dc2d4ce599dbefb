// The timer queue's worker and the timer handles. This unit logs without a tag.
#include "ostrec/TimerQueue.h"

#include <pthread.h>

#include "ostrec/ProcessLifetime.h"

namespace TimeControl {

void thread::set_name(std::string name)
{
    (void)pthread_setname_np(pthread_self(), ost::platform::kernelThreadName(name.c_str()).c_str());
}

namespace InnerControl {
namespace {

// `now` + `delayMs`, saturating: a delay beyond the clock's range never comes due instead of
// overflowing.
SteadyTime deadlineAfter(SteadyTime now, unsigned long delayMs)
{
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyTime::max() - now).count();
    if (room <= 0 || delayMs >= static_cast<unsigned long>(room)) {
        return SteadyTime::max();
    }
    return now + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(delayMs));
}

}  // namespace

BasicTimerState::BasicTimerState(std::weak_ptr<TimerQueue> owner, ost::OrmThreadManager& threadPool,
                                 unsigned long firstDelay, unsigned long period, bool once)
    : queue(std::move(owner)),
      pool(threadPool),
      deadline(deadlineAfter(ost::platform::monotonicNow(), firstDelay)),
      cancelled(false),
      oneShot(once),
      firstDelayMs(firstDelay),
      periodMs(period)
{
}

void BasicTimerState::OnTimeOut()
{
    // The next period counts from this moment, not from the old deadline.
    deadline = deadlineAfter(ost::platform::monotonicNow(), periodMs);
    std::shared_ptr<BasicTimerState> self = shared_from_this();
    (void)pool.enqueue([self] { self->execute(); });
}

SteadyTime TimerQueue_internal::process_timers(RequestBatch& batch)
{
    processRequestQueue(batch);
    const SteadyTime now = ost::platform::monotonicNow();
    while (!timers.empty()) {
        auto first = timers.begin();
        if ((*first)->deadline > now) {
            break;
        }
        TimerPtr t = *first;
        timers.erase(first);
        const bool wasCancelled = t->cancelled.load();
        if (!wasCancelled) {
            t->OnTimeOut();
        }
        if (wasCancelled || t->oneShot) {
            index.erase(t);
        } else {
            index[t] = timers.insert(t);
        }
    }
    if (timers.empty()) {
        reset_containers_memory();
        return SteadyTime::max();
    }
    return (*timers.begin())->deadline;
}

void TimerQueue_internal::processRequestQueue(RequestBatch& batch)
{
    for (auto& request : batch) {
        if (request.second == timer_request::remove) {
            remove_timer_internal(request.first);
        } else {
            addTimerInternal(request.first);
        }
    }
}

void TimerQueue_internal::addTimerInternal(const TimerPtr& t)
{
    if (index.count(t) != 0) {
        return;  // already scheduled
    }
    // multiset::insert places the timer after every timer with an equal deadline.
    index.emplace(t, timers.insert(t));
}

void TimerQueue_internal::remove_timer_internal(const TimerPtr& t)
{
    auto found = index.find(t);
    if (found == index.end()) {
        return;  // already fired as a one-shot timer, or never added
    }
    timers.erase(found->second);
    index.erase(found);
}

void TimerQueue_internal::reset_containers_memory()
{
    TimerSet().swap(timers);
    std::unordered_map<TimerPtr, TimerSet::iterator>().swap(index);
}

}  // namespace InnerControl

TimerQueue::TimerQueue(std::chrono::milliseconds idle)
    : requests(), worker(), stopRequested(false), needWorker(true), idleTimeout(idle)
{
}

TimerQueue::~TimerQueue()
{
    shutdown();
}

void TimerQueue::shutdown()
{
    if (shutdownOnce.test_and_set()) {
        return;
    }
    InnerControl::RequestBatch dropped;  // destroyed outside the lock
    thread last;                         // with stopRequested set nobody starts a worker any more
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        if (!worker.joinable()) {
            return;
        }
        dropped.swap(requests);
        last = std::move(worker);
    }
    cv.notify_all();
    if (last.get_id() == std::this_thread::get_id()) {
        last.detach();
    } else {
        last.join();
    }
}

void TimerQueue::start()
{
    thread finished;
    {
        ost::UniqueLock lock(mutex);
        finished = ensure_worker_thread(lock.native());
    }
    if (finished.joinable()) {
        finished.join();
    }
}

void TimerQueue::add_timer(std::unique_lock<std::mutex>& lock, std::shared_ptr<InnerControl::BasicTimerState> t)
{
    thread finished = queueAddRequest(lock, std::move(t));
    lock.unlock();
    cv.notify_one();
    if (finished.joinable()) {
        finished.join();
    }
}

thread TimerQueue::queueAddRequest(std::unique_lock<std::mutex>& lock,
                                   std::shared_ptr<InnerControl::BasicTimerState> t)
{
    thread finished = ensure_worker_thread(lock);
    requests.emplace_back(std::move(t), timer_request::add);
    return finished;
}

thread TimerQueue::ensure_worker_thread(std::unique_lock<std::mutex>& /*lock*/)
{
    // After shutdown no worker starts: nobody would join it.
    if (!needWorker || stopRequested) {
        return thread();
    }
    thread fresh("ostrec-timer", [this] { work_loop(); });  // may throw; nothing changed yet
    thread finished = std::move(worker);
    worker = std::move(fresh);
    needWorker = false;
    return finished;
}

void TimerQueue::remove_internal_timer(std::shared_ptr<InnerControl::BasicTimerState> t)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.emplace_back(std::move(t), timer_request::remove);
    }
    cv.notify_one();
}

void TimerQueue::work_loop()
{
    // Declared before the lock so that timers dropped at the end are destroyed unlocked.
    InnerControl::TimerQueue_internal internal;
    InnerControl::RequestBatch batch;
    InnerControl::SteadyTime next = InnerControl::SteadyTime::max();
    ost::UniqueLock lock(mutex);
    const auto wakeUp = [this]() REQUIRES(mutex) { return !requests.empty() || stopRequested; };
    for (;;) {
        if (!internal.timers.empty()) {
            cv.wait_until(lock.native(), next, wakeUp);
        } else if (idleTimeout == kNeverIdle) {
            cv.wait(lock.native(), wakeUp);
        } else {
            const auto idleEnd = ost::platform::monotonicNow() + idleTimeout;
            if (!cv.wait_until(lock.native(), idleEnd, wakeUp)) {
                needWorker = true;  // the next add_timer starts a new worker and joins this one
                return;
            }
        }
        if (stopRequested) {
            return;  // local timers are destroyed without firing
        }
        batch.swap(requests);
        lock.unlock();
        next = internal.process_timers(batch);
        InnerControl::RequestBatch().swap(batch);
        lock.lock();
    }
}

timer& timer::operator=(timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        mState = std::move(other.mState);
        other.mState.reset();
    }
    return *this;
}

void timer::cancel() noexcept
{
    if (!mState) {
        return;
    }
    std::shared_ptr<InnerControl::BasicTimerState> state = std::move(mState);
    mState.reset();
    state->cancelled.store(true);
    if (std::shared_ptr<TimerQueue> owner = state->queue.lock()) {
        owner->remove_internal_timer(std::move(state));
    }
}

}  // namespace TimeControl

namespace ost {
namespace {


// The shared timer queue, never destroyed (see ProcessLifetime.h). At exit the queue shuts down
// (joining its worker) before the pool it queues expiries on stops, and later callers get no queue.
struct TimeQueueHolder {
    TimeQueueHolder()
    {
        // Built first, so its exit step runs after this holder's: the queue's worker never
        // outlives the pool.
        (void)OrmThreadManager::GetInstance();
        queue = std::make_shared<TimeControl::TimerQueue>(TimeControl::TimerQueue::kNeverIdle);
        queue->start();
        addProcessExitStep(ExitStage::Runtime, [this] { shutdown(); });
    }

    void shutdown()
    {
        std::shared_ptr<TimeControl::TimerQueue> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = std::move(queue);
        }
        if (last) {
            last->shutdown();
        }
    }

    std::shared_ptr<TimeControl::TimerQueue> current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return queue;
    }

    std::mutex mutex;
    std::shared_ptr<TimeControl::TimerQueue> queue GUARDED_BY(mutex);  // empty once shut down
};

}  // namespace

std::shared_ptr<TimeControl::TimerQueue> getTimeQueue()
{
    static TimeQueueHolder* const holder = new TimeQueueHolder();
    return holder->current();
}

namespace {
// The library's threads (the pool's workers and the timer queue's worker) start while it loads,
// so that no pipeline call starts or joins a thread.
const bool gThreadsStartedAtLoad = static_cast<bool>(getTimeQueue());
}  // namespace

}  // namespace ost
