#define OST_LOG_TAG "ReportTimerTest"
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/TimerControl.h"

namespace {

using namespace std::chrono_literals;

// A monitor whose sends succeed or fail as the test scripts them (true once the script is used up).
class FakeMonitor : public ost::TimerControl<FakeMonitor> {
public:
    static constexpr const char* kReportTimerLogTag = "FakeMonitor";

    ~FakeMonitor() { stopReportTimer(); }

    bool triggerEventReport(const std::string& caller)
    {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        mCallers.push_back(caller);
        bool accepted = true;
        if (!mAnswers.empty()) {
            accepted = mAnswers.front();
            mAnswers.pop_front();
        }
        mCallsCv.notify_all();
        return accepted;
    }

    void script(std::initializer_list<bool> answers)
    {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        mAnswers.insert(mAnswers.end(), answers);
    }
    std::vector<std::string> callers()
    {
        std::lock_guard<std::mutex> lock(mCallsMutex);
        return mCallers;
    }
    bool waitForCalls(size_t count)
    {
        std::unique_lock<std::mutex> lock(mCallsMutex);
        return mCallsCv.wait_for(lock, 5s, [&] { return mCallers.size() >= count; });
    }

    void resetLocked(bool force)
    {
        std::lock_guard<ost::platform::Mutex> lock(mReportMutex);
        resetTimer(force);
    }
    void sendLocked(const std::string& caller)
    {
        std::lock_guard<ost::platform::Mutex> lock(mReportMutex);
        trySendToTelvoManager(caller);
    }
    bool timerEmpty()
    {
        std::lock_guard<ost::platform::Mutex> lock(mReportMutex);
        return mTimer.empty();
    }

private:
    std::mutex mCallsMutex;
    std::condition_variable mCallsCv;
    std::vector<std::string> mCallers;
    std::deque<bool> mAnswers;
};

class ReportTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        ost::setReportTimerDelayMsForTesting(0);
    }
    void TearDown() override { ost::setReportTimerDelayMsForTesting(0); }

    static size_t infoLines(const std::string& fragment) { return ost::host::countLog(fragment); }
};

TEST_F(ReportTimerTest, LibraryConstants)
{
    EXPECT_EQ(ost::REPORT_DELAY_SECONDS, 600);
    EXPECT_EQ(ost::MAX_PENDING_REPORTS, 10);
    EXPECT_EQ(ost::reportTimerDelayMs(), 600000u);
    ost::setReportTimerDelayMsForTesting(5);
    EXPECT_EQ(ost::reportTimerDelayMs(), 5u);
}

TEST_F(ReportTimerTest, SecondUnforcedResetIsSkippedAndKeepsTheTimer)
{
    FakeMonitor monitor;
    monitor.resetLocked(false);
    EXPECT_TRUE(monitor.mTimerStatus.load());
    monitor.resetLocked(false);

    EXPECT_EQ(infoLines("entry 0, 0, start new timer(600)"), 1u);
    EXPECT_EQ(infoLines("entry 0, 1, skip op"), 1u);
    EXPECT_EQ(ost::host::countLog("start new timer", ost::host::Sink::Diagnostic), 1u);
    for (const auto& line : ost::host::logLines()) {
        if (line.sink == ost::host::Sink::Android && line.text.find("skip op") != std::string::npos) {
            EXPECT_EQ(line.tag, "FakeMonitor") << "the monitor's tag, not the including unit's";
            EXPECT_EQ(line.priority, 4);
            EXPECT_NE(line.text.find("resetTimer<"), std::string::npos) << line.text;
        }
    }
    EXPECT_TRUE(monitor.callers().empty());
}

// A monitor that names no tag of its own.
class UntaggedMonitor : public ost::TimerControl<UntaggedMonitor> {
public:
    ~UntaggedMonitor() { stopReportTimer(); }
    bool triggerEventReport(const std::string&) { return true; }
};

TEST_F(ReportTimerTest, LinesCarryTheTagOfTheMonitorType)
{
    EXPECT_STREQ(ost::ReportTimerLogTag<ost::BootPerfMonitor>::value, "BootPerfMonitor");
    EXPECT_STREQ(ost::ReportTimerLogTag<ost::FrameDropMonitor>::value, "FrameDropMonitor");
    EXPECT_STREQ(ost::ReportTimerLogTag<FakeMonitor>::value, "FakeMonitor");
    EXPECT_EQ(ost::ReportTimerLogTag<UntaggedMonitor>::value, nullptr);

    UntaggedMonitor monitor;
    {
        std::lock_guard<ost::platform::Mutex> lock(monitor.mReportMutex);
        monitor.trySendToTelvoManager("maxCntReach");
    }
    size_t lines = 0;
    for (const auto& line : ost::host::logLines()) {
        if (line.sink == ost::host::Sink::Android && line.text.find("(maxCntReach)") != std::string::npos) {
            EXPECT_EQ(line.tag, "") << line.text;
            EXPECT_NE(line.text.find("trySendToTelvoManager<"), std::string::npos) << line.text;
            ++lines;
        }
    }
    EXPECT_EQ(lines, 1u);
}

TEST_F(ReportTimerTest, ForcedResetReplacesAnArmedTimer)
{
    FakeMonitor monitor;
    monitor.resetLocked(false);
    monitor.resetLocked(true);
    EXPECT_EQ(infoLines("entry 1, 1, start new timer(600)"), 1u);
    EXPECT_TRUE(monitor.mTimerStatus.load());
}

TEST_F(ReportTimerTest, SuccessfulForcedSendWhileArmedCancelsTheTimer)
{
    FakeMonitor monitor;
    monitor.resetLocked(false);
    monitor.sendLocked("maxCntReach");

    EXPECT_EQ(monitor.callers(), (std::vector<std::string>{"maxCntReach"}));
    EXPECT_EQ(infoLines("packet hanled ok(maxCntReach), cancel timer"), 1u);
    EXPECT_FALSE(monitor.mTimerStatus.load());
    EXPECT_TRUE(monitor.timerEmpty());
}

TEST_F(ReportTimerTest, SuccessfulSendWhileIdleArmsATimerThatLaterDisarms)
{
    ost::setReportTimerDelayMsForTesting(1);
    FakeMonitor monitor;
    monitor.sendLocked("maxCntReach");
    EXPECT_EQ(infoLines("reset timer to trigger report later(maxCntReach)"), 1u);
    EXPECT_EQ(infoLines("entry 1, 0, start new timer(600)"), 1u);

    // The timer fires with nothing pending: the send reports success and the timer is disarmed.
    ASSERT_TRUE(monitor.waitForCalls(2));
    EXPECT_EQ(monitor.callers(), (std::vector<std::string>{"maxCntReach", "timeOut"}));
    ASSERT_TRUE(ost::test::waitUntil([&] { return !monitor.mTimerStatus.load(); }));
    ASSERT_TRUE(ost::test::waitUntil([] { return ost::host::countLog("packet hanled ok(timeOut), cancel timer") == 1; }));
}

TEST_F(ReportTimerTest, RefusedSendRearmsUntilTheServiceAccepts)
{
    ost::setReportTimerDelayMsForTesting(1);
    FakeMonitor monitor;
    monitor.script({false, false, false, true});
    monitor.resetLocked(false);

    // armed -> timeOut refused (re-armed) -> refused -> refused -> accepted (disarmed)
    ASSERT_TRUE(monitor.waitForCalls(4));
    ASSERT_TRUE(ost::test::waitUntil([&] { return !monitor.mTimerStatus.load(); }));
    EXPECT_EQ(monitor.callers(), (std::vector<std::string>(4, "timeOut")));
    EXPECT_EQ(infoLines("reset timer to trigger report later(timeOut)"), 3u);
    EXPECT_EQ(infoLines("entry 1, 1, start new timer(600)"), 3u) << "each refusal arms a full new delay";
    EXPECT_EQ(infoLines("packet hanled ok(timeOut), cancel timer"), 1u);
}

TEST_F(ReportTimerTest, RefusedForcedSendRearmsWithAFreshTimer)
{
    FakeMonitor monitor;
    monitor.script({false});
    monitor.resetLocked(false);
    monitor.sendLocked("maxCntReach");
    EXPECT_EQ(infoLines("reset timer to trigger report later(maxCntReach)"), 1u);
    EXPECT_EQ(infoLines("entry 1, 1, start new timer(600)"), 1u);
    EXPECT_TRUE(monitor.mTimerStatus.load());
    EXPECT_FALSE(monitor.timerEmpty());
}

TEST_F(ReportTimerTest, StoppedMonitorTakesNoExpiry)
{
    ost::setReportTimerDelayMsForTesting(1);
    auto monitor = std::make_unique<FakeMonitor>();
    monitor->resetLocked(false);
    monitor->stopReportTimer();
    EXPECT_FALSE(monitor->mTimerStatus.load());
    EXPECT_TRUE(monitor->timerEmpty());
    monitor.reset();  // any expiry still on its way finds the monitor gone
    // A later timer on the same queue runs, so the queue and pool are still healthy.
    FakeMonitor other;
    other.resetLocked(false);
    ASSERT_TRUE(other.waitForCalls(1));
}

TEST_F(ReportTimerTest, ExpiriesRaceRecordsAndForcedSendsFromSeveralThreads)
{
    ost::setReportTimerDelayMsForTesting(1);
    FakeMonitor monitor;
    std::vector<std::thread> pipeline;
    for (int t = 0; t < 3; ++t) {
        pipeline.emplace_back([&monitor, t] {
            for (int i = 0; i < 40; ++i) {
                monitor.script({(i + t) % 3 != 0});
                monitor.resetLocked(false);  // a record was added
                if (i % 4 == t) {
                    monitor.sendLocked("maxCntReach");
                }
            }
        });
    }
    for (auto& thread : pipeline) {
        thread.join();
    }
    // Once the script is used up every send succeeds, so the retries end with the timer disarmed.
    ASSERT_TRUE(ost::test::waitUntil([&] { return !monitor.mTimerStatus.load() && monitor.timerEmpty(); }));
}

}  // namespace
