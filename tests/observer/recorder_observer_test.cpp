// The recorder observer: the records the monitors hand over as they decide, in order, on a
// worker thread, without the pipeline's locks.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "BootTestSupport.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/RecorderObserver.h"
#include "SyncManager.h"
#include "ostrec/PerfTime.h"

namespace ost::boottest {
namespace {

using namespace std::chrono_literals;

using Record = std::variant<LaunchJudged, LaunchEndIgnored, ReportSent, FrameDropNodeOpened, FrameDropFiled,
                            FrameDropNodeClosed, StatisticsUpdated>;

// Keeps every record with the thread it arrived on; optionally takes, while handling, the lock a
// pipeline call takes (a delivery made with it held would deadlock here).
class KeepingObserver : public RecorderObserver {
public:
    void onLaunchJudged(const LaunchJudged& r) override { keep(r); }
    void onLaunchEndIgnored(const LaunchEndIgnored& r) override { keep(r); }
    void onReportSent(const ReportSent& r) override { keep(r); }
    void onFrameDropNodeOpened(const FrameDropNodeOpened& r) override { keep(r); }
    void onFrameDropFiled(const FrameDropFiled& r) override { keep(r); }
    void onFrameDropNodeClosed(const FrameDropNodeClosed& r) override { keep(r); }
    void onStatisticsUpdated(const StatisticsUpdated& r) override { keep(r); }

    template <class T>
    std::vector<T> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<T> found;
        for (const Record& record : records) {
            if (const T* r = std::get_if<T>(&record)) {
                found.push_back(*r);
            }
        }
        return found;
    }

    std::mutex* pipelineLock = nullptr;    // set before the records start
    std::mutex mutex;
    std::vector<Record> records;           // guarded by mutex
    std::vector<std::thread::id> threads;  // guarded by mutex

private:
    template <class T>
    void keep(const T& record)
    {
        if (pipelineLock != nullptr) {
            std::lock_guard<std::mutex> pipeline(*pipelineLock);
        }
        std::lock_guard<std::mutex> lock(mutex);
        records.emplace_back(record);
        threads.push_back(std::this_thread::get_id());
    }
};

class ObserverTest : public BootFixture {
protected:
    void SetUp() override
    {
        BootFixture::SetUp();
        setRecorderObserver(&observer);
    }

    void TearDown() override
    {
        ASSERT_TRUE(waitForRecorderObserver(5000));
        setRecorderObserver(nullptr);
        BootFixture::TearDown();
    }

    // Waits until the records queued so far have arrived.
    static void settle() { ASSERT_TRUE(waitForRecorderObserver(5000)); }

    KeepingObserver observer;
};

TEST_F(ObserverTest, JudgedLaunchCarriesItsCostsPointsAndStages)
{
    recordLaunch(kSystemCamera);
    monitor().processCaptureResAction(0);
    ASSERT_TRUE(test::waitUntil([this] { return !observer.all<LaunchJudged>().empty(); }));
    settle();

    const std::vector<LaunchJudged> launches = observer.all<LaunchJudged>();
    ASSERT_EQ(launches.size(), 1u);
    const LaunchJudged& launch = launches[0];
    EXPECT_EQ(launch.caller, "result_frame0");
    EXPECT_EQ(launch.app, kSystemCamera);
    EXPECT_EQ(launch.cost, 345);
    EXPECT_EQ(launch.judgedCost, 345);
    EXPECT_EQ(launch.begin, static_cast<int64_t>(kT0));
    EXPECT_EQ(launch.end, static_cast<int64_t>(kT0 + 345 * kMs));
    EXPECT_TRUE(launch.rootChosen);
    EXPECT_EQ(launch.beginPoint, "OPEN0_begin");
    EXPECT_EQ(launch.endPoint, "PROCESS0_end");
    EXPECT_EQ(launch.verdict, LaunchVerdict::NoThreshold);  // no configuration in this device root
    EXPECT_EQ(launch.cameras, std::vector<int>{0});

    std::vector<std::string> stages;
    for (const LaunchStage& stage : launch.stages) {
        stages.push_back(stage.name);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"OPEN0", "CFG0", "PROCESS0"}));
    ASSERT_FALSE(launch.points.empty());
    EXPECT_EQ(launch.points.front().name, "OPEN0_begin");
    for (size_t i = 1; i < launch.points.size(); ++i) {
        EXPECT_LE(launch.points[i - 1].at, launch.points[i].at) << launch.points[i].name;
    }
}

TEST_F(ObserverTest, LaunchEndWithNothingRecordedIsToldAsIgnored)
{
    monitor().pushJob2Queue("pipeline");
    settle();
    const std::vector<LaunchEndIgnored> ends = observer.all<LaunchEndIgnored>();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].caller, "pipeline");
    EXPECT_EQ(ends[0].reason, LaunchEndIgnored::Reason::NoLaunch);
    EXPECT_TRUE(observer.all<LaunchJudged>().empty());
}

TEST_F(ObserverTest, EverySendTellsItsFate)
{
    struct Case {
        host::TelvoAnswer answer;
        int verdict;
        int pendingBefore;
        ReportFate fate;
        bool oldestDropped;
    };
    const Case cases[] = {
        {host::TelvoAnswer::Verdict, 0, 2, ReportFate::Sent, false},
        {host::TelvoAnswer::Verdict, 4, 2, ReportFate::Refused, false},
        {host::TelvoAnswer::Verdict, 4, MAX_PENDING_REPORTS, ReportFate::Refused, true},
        {host::TelvoAnswer::NoFuture, 0, 1, ReportFate::Unanswered, false},
    };
    BootPerfMonitor& m = monitor();
    for (const Case& c : cases) {
        idleMonitor();
        host::setTelvoAnswer(c.answer, c.verdict);
        {
            std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
            for (int i = 0; i < c.pendingBefore; ++i) {
                SingleBootNode line;
                line.bootBeginTime = i + 1;
                m.mTelvoMsg.push_back(line);
            }
            m.mTelvoCount = c.pendingBefore;
            m.triggerEventReport("timeOut");
        }
        settle();
    }
    const std::vector<ReportSent> sends = observer.all<ReportSent>();
    ASSERT_EQ(sends.size(), std::size(cases));
    for (size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sends[i].monitor, ReportMonitor::Launch);
        EXPECT_EQ(sends[i].caller, "timeOut");
        EXPECT_EQ(sends[i].records, cases[i].pendingBefore);
        EXPECT_EQ(sends[i].fate, cases[i].fate);
        EXPECT_EQ(sends[i].oldestDropped, cases[i].oldestDropped);
    }
    EXPECT_EQ(sends[1].verdict, 4);
}

TEST_F(ObserverTest, FrameDropsArriveInOrderOffThePipelineThreadWithoutItsLock)
{
    test::DeviceRoot root;
    root.writeFile("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 204800 kB\nMemAvailable: 1048576 kB\n");
    root.activate();
    auto frames = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
    observer.pipelineLock = &frames->mFilterMutex;
    const auto fileDrop = [](unsigned long bad, unsigned int missing, DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(bad, missing, 33.3f, 5, 7, con);
    };

    const unsigned long key = getPerfTime();
    frames->setDropedVideoGeneralDetail(59, DropFrameFilterType::Video);
    frames->onFilter(DropFrameFilterType::Video, 500, 40, 0, fileDrop);
    frames->onFilter(DropFrameFilterType::Video, 501, 43, 0, fileDrop);  // two frames lost
    frames->onFilter(DropFrameFilterType::Video, 502, 44, 0, fileDrop);
    frames->deActivateDetector(key);
    ASSERT_TRUE(frames->waitForPendingJobs(5s));
    settle();

    std::vector<std::string> order;
    {
        std::lock_guard<std::mutex> lock(observer.mutex);
        for (const Record& record : observer.records) {
            order.push_back(std::holds_alternative<FrameDropNodeOpened>(record)   ? "opened"
                            : std::holds_alternative<FrameDropFiled>(record)      ? "filed"
                            : std::holds_alternative<FrameDropNodeClosed>(record) ? "closed"
                                                                                  : "other");
        }
        for (std::thread::id thread : observer.threads) {
            EXPECT_NE(thread, std::this_thread::get_id());
        }
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"opened", "filed", "closed"}));

    const FrameDropFiled filed = observer.all<FrameDropFiled>().at(0);
    EXPECT_EQ(filed.node, key);
    EXPECT_EQ(filed.frameId, 501u);
    EXPECT_EQ(filed.bucket, "TWO");
    EXPECT_TRUE(filed.filed);
    EXPECT_EQ(filed.detail.msgId, 500u);
    EXPECT_EQ(filed.detail.missing, 2);
    EXPECT_EQ(filed.detail.extraA, 5u);

    const FrameDropNodeClosed closed = observer.all<FrameDropNodeClosed>().at(0);
    EXPECT_EQ(closed.key, key);
    EXPECT_EQ(closed.caller, "video");
    EXPECT_EQ(closed.scene, 59u);
    EXPECT_EQ(closed.label, "TWO");
    ASSERT_EQ(closed.buckets.size(), 1u);
    EXPECT_EQ(closed.buckets[0].first, "TWO");
    EXPECT_EQ(closed.buckets[0].second.size(), 1u);
    ASSERT_TRUE(closed.firstFrame);
    EXPECT_EQ(*closed.firstFrame, 500u);
    EXPECT_EQ(closed.lastFrame, 502u);
    settle();
    observer.pipelineLock = nullptr;
    frames.reset();
}

TEST_F(ObserverTest, AThrowingObserverLosesOnlyItsOwnRecord)
{
    struct Throwing : KeepingObserver {
        void onLaunchEndIgnored(const LaunchEndIgnored& end) override
        {
            KeepingObserver::onLaunchEndIgnored(end);
            if (end.caller == "first") {
                throw std::runtime_error("observer fault");
            }
        }
    } throwing;
    setRecorderObserver(&throwing);
    monitor().pushJob2Queue("first");
    monitor().pushJob2Queue("second");
    settle();
    const std::vector<LaunchEndIgnored> ends = throwing.all<LaunchEndIgnored>();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].caller, "second");
    setRecorderObserver(&observer);
}

}  // namespace
}  // namespace ost::boottest
