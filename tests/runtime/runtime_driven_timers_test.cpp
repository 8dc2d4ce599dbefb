#define OST_LOG_TAG "DrivenTimersTest"
// The library's timers on the platform's monotonic clock, driven: each fires at its own moment of
// the clock (its full delay, no sooner, no later), whatever the wall clock does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "MonotonicClock.h"
#include "TestSupport.h"
#include "WallClock.h"
#include "ostrec/OrmThreadManager.h"
#include "ostrec/TimerControl.h"
#include "ostrec/TimerQueue.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kStart = 1773478800000000ULL;  // 2026-03-14T09:00:00Z

struct Fired {
    std::string name;
    std::chrono::milliseconds after;  // from the test's start, on the monotonic clock
    bool operator==(const Fired& other) const { return name == other.name && after == other.after; }
};

std::ostream& operator<<(std::ostream& os, const Fired& fired)
{
    return os << fired.name << "@" << fired.after.count() << "ms";
}

class DrivenTimers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        (void)ost::GetThreadPool();
        ost::host::driveClocks(kStart);
        mT0 = ost::platform::monotonicNow();
    }
    void TearDown() override
    {
        mTimers.clear();
        ost::host::releaseClocks();
        ost::host::resetAll();
    }

    // A timer of the library's queue whose expiry notes its name and moment (expiries run one at
    // a time while the clocks are driven).
    void arm(const std::string& name, unsigned long firstMs, unsigned long periodMs = 0)
    {
        mTimers.emplace_back(ost::getTimeQueue()->make_timer_impl(firstMs, periodMs, ost::GetThreadPool(),
                                                                 periodMs == 0, [this, name] {
                                                                     mFired.push_back({name, sinceStart()});
                                                                 }));
    }

    std::chrono::milliseconds sinceStart() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ost::platform::monotonicNow() - mT0);
    }

    ost::platform::MonotonicTime mT0;
    std::vector<TimeControl::timer> mTimers;
    std::vector<Fired> mFired;
};

TEST_F(DrivenTimers, EachTimerFiresAtItsDeadlineInOrderAndARepeatingOneEveryPeriod)
{
    arm("report", 600000);
    arm("node", 200000);
    arm("node again", 200000);
    arm("daily", 3600000, 86400000);
    ost::host::advanceClocks(199999000);
    EXPECT_TRUE(mFired.empty());
    ost::host::advanceClocks(2 * 86400000000ULL);
    EXPECT_EQ(mFired, (std::vector<Fired>{{"node", 200000ms},
                                          {"node again", 200000ms},
                                          {"report", 600000ms},
                                          {"daily", 3600000ms},
                                          {"daily", 3600000ms + 86400000ms}}));
}

TEST_F(DrivenTimers, AWallClockSetBackOrForwardMovesNoTimer)
{
    arm("snapshot", 30000);
    ost::host::setWallClock(kStart - 86400000000ULL);
    ost::host::advanceClocks(29000000);
    ost::host::setWallClock(kStart + 86400000000ULL);
    ost::host::advanceClocks(999000);
    EXPECT_TRUE(mFired.empty());
    ost::host::advanceClocks(1000);
    EXPECT_EQ(mFired, (std::vector<Fired>{{"snapshot", 30000ms}}));
}

TEST_F(DrivenTimers, ACancelledTimerNeverFiresAndTheIdleWorkerComesBackForTheNextOne)
{
    arm("cancelled", 1000);
    mTimers.back().cancel();
    ost::host::advanceClocks(3600000000ULL);  // beyond the queue's 600 s idle time-out
    arm("later", 5000);
    ost::host::advanceClocks(10000000);
    EXPECT_EQ(mFired, (std::vector<Fired>{{"later", 3605000ms}}));
}

// A monitor whose sends are refused while `refusing`.
class ScriptedMonitor : public ost::TimerControl<ScriptedMonitor> {
public:
    static constexpr const char* kReportTimerLogTag = "ScriptedMonitor";
    ~ScriptedMonitor() { stopReportTimer(); }

    bool triggerEventReport(const std::string& caller)
    {
        sends.push_back({caller, std::chrono::duration_cast<std::chrono::milliseconds>(ost::platform::monotonicNow() -
                                                                                       origin)});
        return !refusing;
    }
    void arm()
    {
        std::lock_guard<ost::platform::Mutex> lock(mReportMutex);
        resetTimer(false);
    }

    ost::platform::MonotonicTime origin;
    bool refusing = false;
    std::vector<Fired> sends;
};

TEST_F(DrivenTimers, TheReportTimerSendsAfterItsFullDelayAndRetriesARefusalAFullDelayLater)
{
    ScriptedMonitor monitor;
    monitor.origin = mT0;
    monitor.refusing = true;
    monitor.arm();
    ost::host::advanceClocks(300000000);
    monitor.arm();  // armed already: the deadline stays
    ost::host::advanceClocks(300000000);
    EXPECT_EQ(monitor.sends, (std::vector<Fired>{{"timeOut", 600000ms}}));
    monitor.refusing = false;
    ost::host::advanceClocks(1200000000);
    EXPECT_EQ(monitor.sends, (std::vector<Fired>{{"timeOut", 600000ms}, {"timeOut", 1200000ms}}));
    EXPECT_FALSE(monitor.mTimerStatus.load());
}

}  // namespace
