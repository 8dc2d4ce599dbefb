// The camera pipeline's calls of <ostrec/CameraHal.h>: a launch and a video with a gap, made only
// through them, reach the monitors as the monitors' own calls would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "observer/IgnoredCalls.h"
#include "ostrec/CameraHal.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/PerfTime.h"
#include "ostrec/RecorderObserver.h"

namespace ost::boottest {
namespace {

using namespace std::chrono_literals;

class KeepingObserver : public RecorderObserver {
public:
    void onLaunchJudged(const LaunchJudged& r) override { keep(launches, r); }
    void onFrameDropFiled(const FrameDropFiled& r) override { keep(filed, r); }
    void onFrameDropNodeClosed(const FrameDropNodeClosed& r) override { keep(closed, r); }
    void onStatisticsUpdated(const StatisticsUpdated& r) override { keep(statistics, r); }
    void onCallIgnored(const CallIgnored& r) override { keep(ignored, r); }

    template <class T>
    std::vector<T> copy(const std::vector<T>& records)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    std::mutex mutex;
    std::vector<LaunchJudged> launches;         // guarded by mutex
    std::vector<FrameDropFiled> filed;          // guarded by mutex
    std::vector<FrameDropNodeClosed> closed;    // guarded by mutex
    std::vector<StatisticsUpdated> statistics;  // guarded by mutex
    std::vector<CallIgnored> ignored;           // guarded by mutex

private:
    template <class T>
    void keep(std::vector<T>& records, const T& record)
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
    }
};

class CameraHalTest : public BootFixture {
protected:
    void SetUp() override
    {
        BootFixture::SetUp();
        ASSERT_NE(FrameDropMonitor::getInstance(), nullptr);
        FrameDropMonitor::getInstance()->resetForTesting();
        setRecorderObserver(&observer);
    }

    void TearDown() override
    {
        EXPECT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(5s));
        EXPECT_TRUE(waitForRecorderObserver(5000));
        setRecorderObserver(nullptr);
        FrameDropMonitor::getInstance()->resetForTesting();
        BootFixture::TearDown();
    }

    bool statisticsOf(StatisticsUpdated::Group group)
    {
        for (const StatisticsUpdated& update : observer.copy(observer.statistics)) {
            if (update.group == group) {
                return true;
            }
        }
        return false;
    }

    KeepingObserver observer;
};

TEST_F(CameraHalTest, ALaunchMadeOfTheHalCallsIsJudgedWithItsStagesAndLoads)
{
    recordHalLaunch();
    ostrec::onCaptureResult(1);  // a later result ends nothing
    ostrec::onCameraClose(0);

    ASSERT_TRUE(test::waitUntil([this] { return !observer.copy(observer.launches).empty(); }));
    ASSERT_TRUE(test::waitUntil([this] { return statisticsOf(StatisticsUpdated::Group::Boot); }));
    ASSERT_TRUE(waitForRecorderObserver(5000));
    const std::vector<LaunchJudged> launches = observer.copy(observer.launches);
    ASSERT_EQ(launches.size(), 1u);
    const LaunchJudged& launch = launches[0];
    EXPECT_EQ(launch.app, kSystemCamera);
    EXPECT_EQ(launch.caller, "result_frame0");
    EXPECT_EQ(launch.cost, 180);
    EXPECT_EQ(launch.beginPoint, "OPEN0_begin");
    EXPECT_EQ(launch.endPoint, "PROCESS0_end");

    std::vector<std::string> stages;
    bool loadTimed = false;
    for (const LaunchStage& stage : launch.stages) {
        stages.push_back(stage.name);
        for (const LaunchStage& child : stage.children) {
            loadTimed = loadTimed || (child.libraryLoad && child.begin && child.end);
        }
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"OPEN0", "CFG0", "PROCESS0"}));
    EXPECT_TRUE(loadTimed);
}

TEST_F(CameraHalTest, StageCallsWithoutALaunchAndBadNamesAreHarmless)
{
    ostrec::beginStage(nullptr);
    ostrec::endStage(nullptr);
    ostrec::beginStage("REQUEST");
    ostrec::onCaptureResult(7);
    ostrec::onSnapshotWritten(nullptr);
    ostrec::onCameraClose(3);
    EXPECT_FALSE(monitor().isInitDone());
    EXPECT_TRUE(observer.copy(observer.launches).empty());
}

TEST_F(CameraHalTest, AVideoGapIsFiledWithThePipelinesExtrasAndCounted)
{
    const unsigned long key = getPerfTime();
    ostrec::onVideoStart(59);
    const ostrec::FrameExtras extras{33.5f, 5, 7};
    ostrec::onFrame(ostrec::StreamKind::Video, 500, 40, 0, extras);
    ostrec::onFrame(ostrec::StreamKind::Video, 501, 43, 0, extras);  // two frames lost
    ostrec::onFrame(ostrec::StreamKind::Video, 502, 44, 0, extras);
    ostrec::onVideoStop();

    ASSERT_TRUE(test::waitUntil([this] { return !observer.copy(observer.closed).empty(); }));
    ASSERT_TRUE(test::waitUntil([this] { return statisticsOf(StatisticsUpdated::Group::Frame); }));
    ASSERT_TRUE(waitForRecorderObserver(5000));
    const std::vector<FrameDropFiled> filed = observer.copy(observer.filed);
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].node, key);
    EXPECT_EQ(filed[0].frameId, 501u);
    EXPECT_EQ(filed[0].detail.missing, 2);
    EXPECT_FLOAT_EQ(filed[0].detail.extraF, 33.5f);
    EXPECT_EQ(filed[0].detail.extraA, 5u);
    EXPECT_EQ(filed[0].detail.extraB, 7u);

    const FrameDropNodeClosed closed = observer.copy(observer.closed).at(0);
    EXPECT_EQ(closed.key, key);
    EXPECT_EQ(closed.caller, "video");
    EXPECT_EQ(closed.scene, 59u);
    EXPECT_EQ(closed.label, "TWO");
}

TEST_F(CameraHalTest, EveryIgnoredCallIsToldWithItsReason)
{
    const struct {
        const char* what;
        std::function<void()> calls;  // made after a launch of camera 0 began, unless `idle`
        bool idle;
        const char* call;
        int camera;
        IgnoreReason reason;
        const char* detail;
    } cases[] = {
        {"open while open", [] { ostrec::onCameraOpen(0, nullptr); }, false, "onCameraOpen", 0,
         IgnoreReason::CameraAlreadyActive, "open: 0"},
        {"close of another camera", [] { ostrec::onCameraClose(7); }, false, "onCameraClose", 7,
         IgnoreReason::CameraNotOpen, ""},
        {"configure another camera", [] { ostrec::onStreamConfiguration(7, 3); }, false, "onStreamConfiguration", 7,
         IgnoreReason::CameraNotOpen, "scene 3"},
        {"stage before any open", [] { ostrec::beginStage(ostrec::kStageProcess); }, true, "beginStage", -1,
         IgnoreReason::LaunchNotStarted, "PROCESS"},
        {"scoped stage before any open", [] { ostrec::ScopedStage s(ostrec::kStageConfigure); }, true, "ScopedStage",
         -1, IgnoreReason::LaunchNotStarted, "CFG"},
        {"a stage of the pipeline's own", [] { ostrec::beginStage("REQUEST"); }, false, "beginStage", -1,
         IgnoreReason::StageNotBuiltIn, "REQUEST"},
        {"first result not frame 0", [] { ostrec::onCaptureResult(5); }, false, "onCaptureResult", -1,
         IgnoreReason::FirstResultNotFrameZero, "frame 5"},
        {"a load on another thread",
         [] { std::thread([] { ostrec::ScopedLibraryLoad l(ostrec::kStageProcess, "/vendor/lib64/libhdr.so"); }).join(); },
         false, "ScopedLibraryLoad", -1, IgnoreReason::LoadOnOtherThread, "/vendor/lib64/libhdr.so"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        idleMonitor();
        host::clearLog();
        observer::newLaunchForIgnoredCalls();  // each case logs as the first of a launch would
        if (!each.idle) {
            ostrec::onCameraOpen(0, kSystemCamera.c_str());
        }
        each.calls();
        each.calls();  // a second time: told again, logged once
        ASSERT_TRUE(waitForRecorderObserver(5000));
        std::vector<CallIgnored> told = observer.copy(observer.ignored);
        {
            std::lock_guard<std::mutex> lock(observer.mutex);
            observer.ignored.clear();
        }
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[0].call, each.call);
        EXPECT_EQ(told[0].camera, each.camera);
        EXPECT_EQ(told[0].reason, each.reason);
        EXPECT_EQ(told[0].detail, each.detail);
        const size_t ownLine = each.reason == IgnoreReason::CameraNotOpen && std::string(each.call) == "onStreamConfiguration";
        EXPECT_EQ(host::countLog("call ignored: "), ownLine ? 0u : 1u);
        if (!each.idle) {
            ostrec::onCameraClose(0);
        }
    }
}

TEST_F(CameraHalTest, AnIncompleteLaunchNamesThePointItLacks)
{
    ostrec::onCameraOpen(0, kSystemCamera.c_str());
    ostrec::endStage(ostrec::kStageOpen);
    ostrec::onStreamConfiguration(0, 0);
    {
        ostrec::ScopedStage request("REQUEST");  // the pipeline's own name instead of kStageProcess
        advanceMs(50);
    }
    ostrec::onCaptureResult(0);
    ASSERT_TRUE(test::waitUntil([this] { return !observer.copy(observer.launches).empty(); }));
    const LaunchJudged launch = observer.copy(observer.launches).at(0);
    EXPECT_EQ(launch.verdict, LaunchVerdict::Incomplete);
    EXPECT_EQ(launch.missingPoint, "PROCESS0_end");
    ASSERT_TRUE(test::waitUntil([] { return host::countLog("incomplete: PROCESS0_end missing") == 1; }));
    ostrec::onCameraClose(0);
}

}  // namespace
}  // namespace ost::boottest
