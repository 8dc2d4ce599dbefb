#pragma once
// The report timer shared by both monitors. A monitor collects report records in a pending list;
// when it has records not sent yet, a one-shot timer is armed. When the timer fires, or when the
// monitor forces a send earlier, trySendToTelvoManager asks the monitor to send
// (T::triggerEventReport) and then disarms the timer or arms it again, so records the service
// refused are offered again every REPORT_DELAY_SECONDS until it takes them.
//
// T derives from TimerControl<T> and provides `bool triggerEventReport(const std::string& caller)`:
// true when the records are dealt with (sent, nothing to send, or given up), false when the
// service refused them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "MonotonicClock.h"
#include "ostrec/OrmThreadManager.h"
#include "ostrec/ProcessLifetime.h"
#include "ostrec/RecorderLog.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/TimerQueue.h"

// The report timer's lines carry the log tag of the monitor T, whichever unit instantiates the
// template (a tag taken from the including unit would differ between units that include both
// monitors' headers, and one instantiation would silently win).
#define OST_TIMER_CONTROL_LOG(priority, fmt, ...) \
    OST_LOG_AT(::ost::log::BOTH_SINKS, (priority), ::ost::ReportTimerLogTag<T>::value, fmt, ##__VA_ARGS__)

namespace ost {

class BootPerfMonitor;
class FrameDropMonitor;

// The Android log tag of TimerControl<T>'s lines: the monitor's own tag. Another T may name its
// tag with a static member `kReportTimerLogTag`; without one its lines carry no tag.
template <class T, class = void>
struct ReportTimerLogTag {
    static constexpr const char* value = nullptr;
};
template <class T>
struct ReportTimerLogTag<T, std::void_t<decltype(T::kReportTimerLogTag)>> {
    static constexpr const char* value = T::kReportTimerLogTag;
};
template <>
struct ReportTimerLogTag<BootPerfMonitor> {
    static constexpr const char* value = "BootPerfMonitor";
};
template <>
struct ReportTimerLogTag<FrameDropMonitor> {
    static constexpr const char* value = "FrameDropMonitor";
};

inline constexpr int REPORT_DELAY_SECONDS = 600;  // delay of the report timer
inline constexpr int MAX_PENDING_REPORTS = 10;    // pending records that make a monitor send at once

// Bound of the service's verdict, on the platform's monotonic clock.
inline constexpr std::chrono::milliseconds REPORT_VERDICT_WAIT{50};

// The monitoring service's answer to one send of a monitor's pending records, which both monitors'
// triggerEventReport handle alike:
//   Unanswered (no future, no answer within REPORT_VERDICT_WAIT, a deferred one): the records
//     count as dealt with and are dropped;
//   Refused: they stay for the next attempt, less the oldest once MAX_PENDING_REPORTS are pending
//     (dropOldestWhenFull);
//   Accepted: each is announced to the DFX framework, then they are dropped.
struct ReportVerdict {
    enum Kind { Accepted, Refused, Unanswered };
    Kind kind = Unanswered;
    int status = 3;  // 0 answered, 1 no answer in time, 2 deferred, 3 no future
    int value = 0;   // the service's answer when there is one (0: accepted)
};
ReportVerdict awaitReportVerdict(std::future<int>& answer);

// Drops the oldest refused record when MAX_PENDING_REPORTS are pending; true when it did.
template <class Record>
bool dropOldestWhenFull(std::vector<Record>& pending)
{
    if (pending.size() < static_cast<size_t>(MAX_PENDING_REPORTS)) {
        return false;
    }
    pending.erase(pending.begin());
    return true;
}

// The report timer's delay in milliseconds: REPORT_DELAY_SECONDS x 1000 unless a test shortened it.
unsigned long reportTimerDelayMs();
// Test seam: shortens the report timer's delay to `delayMs` (0 restores REPORT_DELAY_SECONDS).
// The library never calls it.
void setReportTimerDelayMsForTesting(unsigned long delayMs);

template <class T>
class TimerControl {
public:
    TimerControl() : mExpiryGate(std::make_shared<LifetimeGate>()) {}
    ~TimerControl() { stopReportTimer(); }
    TimerControl(const TimerControl&) = delete;
    TimerControl& operator=(const TimerControl&) = delete;

    // Arms the report timer; while one is armed, only `force` replaces it.
    void resetTimer(bool force) REQUIRES(mReportMutex);

    // One send attempt now; disarms the timer when the records were dealt with, re-arms it
    // otherwise.
    void trySendToTelvoManager(const std::string& caller) REQUIRES(mReportMutex);

    // Disarms the timer for good: when it returns, no expiry runs inside this object any more,
    // now or later. A monitor calls it first thing in its destructor (the base destructor calls
    // it again, too late for the derived part). Call it without mReportMutex held.
    void stopReportTimer() EXCLUDES(mReportMutex);

    TimeControl::timer mTimer GUARDED_BY(mReportMutex);  // armed timer, empty when none
    std::atomic<bool> mTimerStatus{false};  // true while a report timer is armed; read unlocked for logs
    // The monitor's report lock: pending list, mTimer, sends. A platform mutex: it is held across
    // the sends' bounded waits, so another thread may wait for it meanwhile.
    platform::Mutex mReportMutex;

private:
    // The timer's callable: runs the "timeOut" send while this object still takes expiries.
    std::function<void()> expiryCallback(std::uint64_t generation);
    void onReportTimeout(std::uint64_t generation) EXCLUDES(mReportMutex);
    // T::triggerEventReport, whose contract names T's mReportMutex: this object's own, which the
    // analysis cannot see through the cast.
    bool sendPending(const std::string& caller) REQUIRES(mReportMutex) NO_THREAD_SAFETY_ANALYSIS
    {
        return static_cast<T*>(this)->triggerEventReport(caller);
    }

    // An expiry runs inside the monitor only with a pass of this gate; stopReportTimer() closes it
    // and so waits for a running expiry. The pass is taken before mReportMutex.
    std::shared_ptr<LifetimeGate> mExpiryGate;

    // Number of the timer armed last; an expiry of an older (cancelled or replaced) timer that
    // was already on its way when the timer changed is ignored.
    std::uint64_t mTimerGeneration GUARDED_BY(mReportMutex) = 0;
};

template <class T>
void TimerControl<T>::resetTimer(bool force)
{
    const bool armed = mTimerStatus.load();
    if (!force && armed) {
        OST_TIMER_CONTROL_LOG(ANDROID_LOG_INFO, "entry %d, %d, skip op", force ? 1 : 0, armed ? 1 : 0);
        return;
    }
    OST_TIMER_CONTROL_LOG(ANDROID_LOG_INFO, "entry %d, %d, start new timer(%d)", force ? 1 : 0, armed ? 1 : 0, REPORT_DELAY_SECONDS);
    mTimer.cancel();

    std::shared_ptr<TimeControl::TimerQueue> timeQueue = getTimeQueue();
    if (!timeQueue) {
        OST_TIMER_CONTROL_LOG(ANDROID_LOG_WARN, "%s is null", "timeQueue");
        return;
    }
    const std::uint64_t generation = ++mTimerGeneration;
    try {
        mTimer = TimeControl::timer(timeQueue->make_timer_impl(reportTimerDelayMs(), 0, OrmThreadManager::GetInstance(),
                                                               true, expiryCallback(generation)));
    } catch (const std::system_error& error) {
        OST_TIMER_CONTROL_LOG(ANDROID_LOG_ERROR, "report timer not armed: %s", error.what());
        return;
    }
    mTimerStatus.store(true);
}

template <class T>
void TimerControl<T>::trySendToTelvoManager(const std::string& caller)
{
    const bool ok = sendPending(caller);
    const bool armed = mTimerStatus.load();
    if (ok && armed) {
        OST_TIMER_CONTROL_LOG(ANDROID_LOG_INFO, "packet hanled ok(%s), cancel timer", caller.c_str());
        mTimer.cancel();
        mTimerStatus.store(false);
    } else {
        OST_TIMER_CONTROL_LOG(ANDROID_LOG_INFO, "reset timer to trigger report later(%s)", caller.c_str());
        resetTimer(true);
    }
}

template <class T>
void TimerControl<T>::stopReportTimer()
{
    mExpiryGate->close();
    std::lock_guard<platform::Mutex> lock(mReportMutex);
    mTimer.cancel();
    mTimerStatus.store(false);
}

template <class T>
std::function<void()> TimerControl<T>::expiryCallback(std::uint64_t generation)
{
    // `this` is used only with a pass: the gate closes before the object goes.
    return [gate = mExpiryGate, owner = this, generation] {
        if (LifetimeGate::Pass pass = gate->enter()) {
            owner->onReportTimeout(generation);
        }
    };
}

template <class T>
void TimerControl<T>::onReportTimeout(std::uint64_t generation)
{
    std::lock_guard<platform::Mutex> lock(mReportMutex);
    if (generation != mTimerGeneration || !mTimerStatus.load()) {
        return;  // this timer was cancelled or replaced while its expiry waited for the lock
    }
    trySendToTelvoManager("timeOut");
}

}  // namespace ost

#undef OST_TIMER_CONTROL_LOG
