// Launch monitor: recording a launch through the pipeline's calls, launch actions, the choice of
// the launch's begin and end, and the cost items of the analysis. Time is driven by the host's
// manual wall clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "BootTestSupport.h"
#include "ostrec/PerfTime.h"

namespace ost {
namespace {

using namespace boottest;

class BootMonitorTest : public BootFixture {
protected:
    struct Analysis {
        bool rootOk = false;
        TimeCost cost;
        std::vector<BootPerfItem> items;
        std::string begin;
        std::string end;
    };

    static Analysis analyse()
    {
        BootPerfMonitor& m = monitor();
        Analysis result;
        std::lock_guard<std::mutex> lock(m.getMutex());
        result.rootOk = m.setRootChild();
        result.cost = m.getBootCost();
        result.begin = m.rootChildBegin.value_or("");
        result.end = m.rootChildEnd.value_or("");
        CheckPointMap copy = m.checkPointCont;
        DlFileShow show;
        result.items = m.getRootDetail(copy, show, m.getMainTid());
        return result;
    }
};

TEST_F(BootMonitorTest, WholeLaunchGivesItsStagesInStampOrder)
{
    recordLaunch("com.example.app");
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_EQ(a.begin, "OPEN0_begin");
    EXPECT_EQ(a.end, "PROCESS0_end");
    EXPECT_EQ(a.cost.status, 0);
    EXPECT_FLOAT_EQ(a.cost.cost, 345.0f);
    EXPECT_EQ(a.cost.begin, static_cast<int64_t>(kT0));

    const std::vector<std::string> expected{
        "OPEN0_begin->OPEN0_end", "OPEN0_end->CFG0_begin", "CFG0_begin->CFG0_end", "CFG0_end->PROCESS0_begin",
        "PROCESS0_begin->PROCESS0_end"};
    ASSERT_EQ(a.items.size(), expected.size() + 1);
    const std::vector<std::string> names = itemNames(a.items);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), expected);
    const float costs[] = {30, 10, 100, 5, 200};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(a.items[i].cost, costs[i]) << a.items[i].name;
    }
    EXPECT_EQ(a.items.back().name.rfind("MEM_REPORT;cost:0;ValidSoCnt:0;DroppedCnt:0;Tid:", 0), 0u);
    EXPECT_FLOAT_EQ(a.items.back().cost, 0.0f);
    // The OPEN action sampled the CPU frequency once.
    EXPECT_EQ(monitor().mFrequencyCon.count("OPEN"), 1u);
}

TEST_F(BootMonitorTest, RepeatedBeginRestampsWithoutLinkingTwice)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setBootMonitorPoint("ROOT", "CFG", COMPOSIT, MIDDLE, true);
    advanceMs(7);
    m.setBootMonitorPoint("ROOT", "CFG", COMPOSIT, MIDDLE, true);
    EXPECT_EQ(*node("CFG0_begin")->value, static_cast<int64_t>(kT0 + 7 * kMs));
    auto root = std::static_pointer_cast<CompositCheckPoint>(node("ROOT0"));
    EXPECT_EQ(std::count(root->children.begin(), root->children.end(), node("CFG0")), 1);
}

TEST_F(BootMonitorTest, StageBegunUnderItsOwnDescendantIsRefused)
{
    struct Case {
        const char* parent;
        const char* child;
        ICheckPointType type;
    };
    const Case cases[] = {{"CFG", "ROOT", COMPOSIT},       {"DLM", "ROOT", COMPOSIT}, {"DLM", "CFG", FILECACHE_COMPOSIT},
                          {"CFG", "CFG", COMPOSIT},        {"CFG", "ROOT", LEAF},     {"CFG", "CFG", LEAF},
                          {"CFG", "ROOT", FILECACHE_COMPOSIT}};
    for (const Case& c : cases) {
        const std::string label = std::string(c.child) + " under " + c.parent;
        std::weak_ptr<ICheckPoint> root;
        {
            BootPerfMonitor& m = monitor();
            m.cameraOpenAction(0);
            m.setBootMonitorPoint("ROOT", "CFG", COMPOSIT, MIDDLE, true);
            m.setBootMonitorPoint("CFG", "DLM", COMPOSIT, MIDDLE, true);
            root = node("ROOT0");
            const std::optional<int64_t> cfgBegin = node("CFG0_begin")->value;
            host::clearLog();
            advanceMs(3);
            m.setBootMonitorPoint(c.parent, c.child, c.type, MIDDLE, true);
            EXPECT_EQ(host::countLog(std::string("refused: ") + c.child + "0 is already " + c.parent + "0"), 1u)
                << label;
            EXPECT_EQ(node("ROOT0_begin"), nullptr) << label << ": no leaves of a refused stage";
            EXPECT_EQ(node("CFG0_begin")->value, cfgBegin) << label;
            EXPECT_EQ(node("ROOT0")->left, nullptr) << label;
            idleMonitor();
        }
        EXPECT_TRUE(root.expired()) << label << ": the launch tree outlived the reset";
    }
}

TEST_F(BootMonitorTest, ReconfigurationRecordsIntoSecondStages)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("com.example.app");
    advanceMs(50);
    m.updateIndex(0, 3);
    EXPECT_TRUE(m.mReConfigure.load());
    EXPECT_EQ(host::countLog("ReConfigure happend, currentRootIndex:1"), 1u);
    EXPECT_EQ(node("ROOT1"), node("ROOT0"));
    m.setBootMonitorPoint("ROOT", "CFG", COMPOSIT, MIDDLE, true);
    advanceMs(40);
    m.setBootMonitorPoint("CFG", false, 0);
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
        advanceMs(60);
    }
    ASSERT_TRUE(node("CFG1_begin")->value.has_value());
    ASSERT_TRUE(node("CFG1_end")->value.has_value());
    EXPECT_EQ(*node("CFG1_end")->value - *node("CFG1_begin")->value, static_cast<int64_t>(40 * kMs));
    EXPECT_TRUE(m.reProcessCaptureReqCondMeet(0));
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(12));
    EXPECT_FALSE(m.reProcessCaptureResCondMeet(13));
    EXPECT_EQ(m.resFrameIndex.load(), 12);

    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_EQ(a.end, "PROCESS1_end");
    EXPECT_FLOAT_EQ(a.cost.cost, 345.0f + 50 + 40 + 60);
    EXPECT_EQ(itemNames(a.items).at(a.items.size() - 2), "PROCESS1_begin->PROCESS1_end");
}

TEST_F(BootMonitorTest, ConfigureWithoutOpenRewindsToFirstConfigureBegin)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("com.example.app");
    m.processCaptureResAction(0);  // not slow: the monitor resets, camera 0 stays active
    EXPECT_FALSE(m.isInitDone());
    EXPECT_TRUE(test::waitUntil([] { return host::countLog("caller:result_frame0(") == 1u; }));

    advanceMs(1000);
    m.updateIndex(0, 2);
    EXPECT_EQ(host::countLog("flush->configure,cameraId:0,scenemode:2,rewind first to cfg0_begin"), 1u);
    EXPECT_TRUE(m.mFlush.load());
    m.setAppName("com.example.app");
    {
        ScopeBootMonitor cfg("ROOT", "CFG", COMPOSIT, false, 0);
        advanceMs(20);
    }
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
        advanceMs(30);
    }
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(4));
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_EQ(a.begin, "CFG0_begin");
    EXPECT_FLOAT_EQ(a.cost.cost, 50.0f);
    EXPECT_EQ(itemNames(a.items).front(), "CFG0_begin->CFG0_end");
}

TEST_F(BootMonitorTest, ShortStageIsUnlinkedByTheEndCostCheck)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setAppName("com.example.app");
    {
        ScopeBootMonitor cfg("ROOT", "CFG", COMPOSIT, true, 50);
        advanceMs(20);
    }
    EXPECT_EQ(node("CFG0")->left, nullptr);
    EXPECT_EQ(node("CFG0")->right, nullptr);
    EXPECT_TRUE(node("CFG0_end")->value.has_value());
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, true, 50);
        advanceMs(80);
    }
    EXPECT_NE(node("PROCESS0")->left, nullptr);
    // With the cost check no END action runs, even for a long stage.
    EXPECT_EQ(m.mFrequencyCon.count("PROCESS"), 0u);
    m.setBootMonitorPoint("ROOT", "PROCESS", COMPOSIT, MIDDLE, true);
    m.setBootMonitorPoint("PROCESS", false, 0);
    EXPECT_EQ(m.mFrequencyCon.count("PROCESS"), 1u);

    EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));
    const Analysis a = analyse();
    for (const std::string& name : itemNames(a.items)) {
        EXPECT_EQ(name.find("CFG0_begin->CFG0_end"), std::string::npos);
    }
}

TEST_F(BootMonitorTest, EndOfAStageThatNeverBeganChangesNothing)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setBootMonitorPoint("NEVER", true, 0);
    EXPECT_EQ(host::countLog("End parent:NEVER0, child:NEVER0_end, value:"), 1u);
    EXPECT_EQ(host::countLog("failed(0, 0, 0)"), 1u);
    EXPECT_EQ(node("NEVER0"), nullptr);
    EXPECT_EQ(node("NEVER0_end"), nullptr);
    m.setBootMonitorPoint("ROOT", "X", static_cast<ICheckPointType>(3), MIDDLE, true);
    EXPECT_EQ(host::countLog("should not happen"), 1u);
    EXPECT_EQ(node("X0"), nullptr);
}

TEST_F(BootMonitorTest, IdleMonitorRecordsNothing)
{
    BootPerfMonitor& m = monitor();
    m.setBootMonitorPoint("ROOT", "CFG", COMPOSIT, MIDDLE, true);
    m.setBootMonitorPoint("CFG", false, 0);
    { ScopeBootMonitor scope("ROOT", "PROCESS", COMPOSIT, false, 0); }
    std::lock_guard<std::mutex> lock(m.getMutex());
    EXPECT_TRUE(m.checkPointCont.empty());
    EXPECT_TRUE(m.indexCon.empty());
    EXPECT_EQ(m.getMainTid(), "");
}

TEST_F(BootMonitorTest, FileCacheScopeFromAnotherThreadIsDroppedAndCounted)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    std::thread other([] {
        ScopeBootMonitor load("PROCESS", "/vendor/lib64/libfoo.so", FILECACHE_COMPOSIT, false, 0);
        EXPECT_TRUE(load.skipped);
    });
    other.join();
    EXPECT_EQ(node("/vendor/lib64/libfoo.so0"), nullptr);
    {
        std::lock_guard<std::mutex> lock(m.getMutex());
        EXPECT_EQ(m.fileCacheShow.DroppedCnt, 1);
    }
    {
        ScopeBootMonitor load("PROCESS", "/vendor/lib64/libfoo.so", FILECACHE_COMPOSIT, false, 0);
        EXPECT_FALSE(load.skipped);
        advanceMs(3);
    }
    CheckPointPtr stage = node("/vendor/lib64/libfoo.so0");
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->GetCheckPointType(), FILECACHE_COMPOSIT);
    EXPECT_EQ(stage->getUpperParent().lock(), node("PROCESS0"));
    EXPECT_EQ(node("/vendor/lib64/libfoo.so0_begin")->getUpperParent().lock(), stage);
    EXPECT_EQ(node("/vendor/lib64/libfoo.so0_end")->GetCheckPointType(), FILECACHE_LEAF);
}

TEST_F(BootMonitorTest, IndexedScopeNamesCountPerLaunch)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    for (int i = 0; i < 2; ++i) {
        ScopeBootMonitor scope("ROOT", "DLM", "DLM", COMPOSIT, false, 0);
        EXPECT_EQ(scope.name, "DLM_" + std::to_string(i + 1));
        advanceMs(1);
    }
    for (const char* name : {"DLM_10", "DLM_10_begin", "DLM_10_end", "DLM_20", "DLM_20_begin", "DLM_20_end"}) {
        ASSERT_NE(node(name), nullptr) << name;
        EXPECT_TRUE(node(name)->isLeaf() || node(name)->getFirstLevelCheckPoint().size() == 2) << name;
    }
}

TEST_F(BootMonitorTest, SecondCameraAbandonsTheLaunchAndTheNextLaunchStartsClean)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("com.example.app");
    m.cameraOpenAction(1);
    EXPECT_FALSE(m.isInitDone());
    m.setBootMonitorPoint("ROOT", "LATE", COMPOSIT, MIDDLE, true);
    EXPECT_EQ(node("LATE0"), nullptr);

    // Camera 0 closes without a result; the next launch must not see the old stamps.
    EXPECT_TRUE(m.removeFromActiveList(0));
    EXPECT_FALSE(m.removeFromActiveList(0));
    advanceMs(5000);
    recordLaunch("com.example.app");
    EXPECT_FALSE(m.mReConfigure.load());
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_FLOAT_EQ(a.cost.cost, 345.0f);
}

TEST_F(BootMonitorTest, ConfigureForUnknownCameraIsRefused)
{
    BootPerfMonitor& m = monitor();
    m.updateIndex(5, 9);
    EXPECT_EQ(host::countLog("cameraId 5 can not be found, return"), 1u);
    EXPECT_EQ(m.CameraScene.load(), 9);
    EXPECT_TRUE(m.addToActiveList(5));
    EXPECT_FALSE(m.addToActiveList(5));
    EXPECT_FALSE(m.getMainTid().empty());
}

TEST_F(BootMonitorTest, ConcurrentPipelineCallsAreSafe)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 50; ++i) {
                ScopeBootMonitor scope("ROOT", "STAGE" + std::to_string(t), COMPOSIT, false, 0);
                (void)m.reProcessCaptureReqCondMeet(i);
                m.addToActiveList(10 + t);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_NE(node("STAGE30_end"), nullptr);
}

// ---- launch actions ----

TEST_F(BootMonitorTest, QrCommandsDuringALaunchWeaveAndBlockTheSystemFlag)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.qrScanAction(1);
    EXPECT_FALSE(m.qrScanNode.weaveFlag.load());
    m.qrScanAction(1);
    EXPECT_TRUE(m.qrScanNode.weaveFlag.load());
    EXPECT_EQ(m.ScanFlag.load(), 1);
    m.setScanFlagValue(0, "system", true);
    EXPECT_EQ(m.ScanFlag.load(), 1);
    EXPECT_EQ(host::countLog("skip setScanFlagValue 1, caller:system, conSize:2"), 1u);
    EXPECT_TRUE(m.getScanFlag());
}

TEST_F(BootMonitorTest, QrCommandZeroOnlyClearsTheConfigFlag)
{
    BootPerfMonitor& m = monitor();
    m.qrScanAction(1);
    EXPECT_TRUE(m.cfgScanFlag.load());
    m.qrScanAction(0);
    EXPECT_EQ(m.qrScanNode.mTimestampCon.size(), 1u);
    EXPECT_EQ(m.ScanFlag.load(), 1);
    EXPECT_FALSE(m.cfgScanFlag.load());
    m.setScanFlagValue(0, "other", true);
    EXPECT_EQ(m.ScanFlag.load(), 1);
    m.setScanFlagValue(0, "system", true);
    EXPECT_EQ(m.ScanFlag.load(), 0);
}

TEST_F(BootMonitorTest, RequestConditionNeedsReconfigurationOrFlush)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("com.example.app");
    EXPECT_FALSE(m.reProcessCaptureReqCondMeet(7));
    EXPECT_TRUE(m.reProcessCaptureReqCondMeet(0));
    EXPECT_EQ(m.reqFrameIndex.load(), 0);
    m.updateIndex(0, 1);  // CFG0 complete: reconfiguration
    EXPECT_TRUE(m.reProcessCaptureReqCondMeet(7));
    EXPECT_FALSE(m.reProcessCaptureReqCondMeet(8));
    EXPECT_EQ(m.reqFrameIndex.load(), 7);
}

TEST_F(BootMonitorTest, FrameZeroResultOfAReconfiguringAppQueuesNothing)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("tv.danmaku.bili");
    m.processCaptureResAction(0);
    EXPECT_EQ(host::countLog("caller:"), 0u);
    EXPECT_TRUE(m.isInitDone());
    EXPECT_TRUE(m.isAppInReConfigureList());

    m.setAppName("com.example.app");
    m.processCaptureResAction(0);
    EXPECT_TRUE(test::waitUntil([] { return host::countLog("caller:result_frame0(") == 1u; }));
}

TEST_F(BootMonitorTest, ResultOfAReconfiguredLaunchNamesItsFrames)
{
    BootPerfMonitor& m = monitor();
    recordLaunch("com.example.app");
    m.updateIndex(0, 1);
    EXPECT_TRUE(m.reProcessCaptureReqCondMeet(12));
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(12));
    m.processCaptureResAction(12);
    EXPECT_TRUE(test::waitUntil([] { return host::countLog("caller:req12_res12(") == 1u; }));
}

TEST_F(BootMonitorTest, KeyPipelinesMatchAsSubstrings)
{
    BootPerfMonitor& m = monitor();
    EXPECT_FALSE(m.iskeyPipeLine(""));
    EXPECT_TRUE(m.iskeyPipeLine("VideoEIS"));
    EXPECT_TRUE(m.iskeyPipeLine("xxSATyy"));
    EXPECT_FALSE(m.iskeyPipeLine("Preview"));
}

TEST_F(BootMonitorTest, ResetWithOnePreLaunchStampLeavesTheNodeEmpty)
{
    BootPerfMonitor& m = monitor();
    m.preLaunchAction();
    m.preLaunchNode.weaveFlag = true;
    std::lock_guard<std::mutex> lock(m.getMutex());
    m.reset();
    EXPECT_TRUE(m.preLaunchNode.mTimestampCon.empty());
    EXPECT_FALSE(m.preLaunchNode.weaveFlag.load());
    EXPECT_EQ(m.errThresholdKind, 3);
}

// After a launch of a block-listed app the QR stamps go and the oldest pre-launch stamp is dropped;
// after a scan launch the pre-launch stamps go and the oldest QR stamp is dropped.
TEST_F(BootMonitorTest, ResetKeepsTheCommandStampsOfTheOtherKind)
{
    struct Case {
        bool blackListed;
        std::vector<int64_t> qr;
        std::vector<int64_t> preLaunch;
        std::vector<int64_t> qrAfter;
        std::vector<int64_t> preLaunchAfter;
        bool qrFlagAfter;
        bool preLaunchFlagAfter;
        int scanFlagAfter;
        const char* line;
    };
    const Case cases[] = {
        {true, {1, 2}, {3, 4}, {}, {4}, true, true, 0, "clear QR_SCAN value"},
        {true, {}, {3}, {}, {}, true, false, 0, "clear QR_SCAN value"},
        {false, {1, 2}, {3}, {2}, {}, true, true, 1,
         "erase mTimestampCon StampSize:1,info: 2 ,weaveFlag:1 ;emptyCon,weaveFlag:1 ;"},
        // The scan launch used its only QR command: the flag ends with it.
        {false, {1}, {}, {}, {}, false, true, 0, "erase mTimestampCon emptyCon,weaveFlag:0 ;emptyCon,weaveFlag:1 ;"},
    };
    BootPerfMonitor& m = monitor();
    for (const Case& c : cases) {
        host::clearLog();
        std::lock_guard<std::mutex> lock(m.getMutex());
        m.qrScanNode.mTimestampCon = c.qr;
        m.qrScanNode.weaveFlag = true;
        m.preLaunchNode.mTimestampCon = c.preLaunch;
        m.preLaunchNode.weaveFlag = true;
        m.ScanFlag = 1;
        m.inScanBlackList = c.blackListed;
        m.reset();
        EXPECT_EQ(m.qrScanNode.mTimestampCon, c.qrAfter) << c.line;
        EXPECT_EQ(m.preLaunchNode.mTimestampCon, c.preLaunchAfter) << c.line;
        EXPECT_EQ(m.qrScanNode.weaveFlag.load(), c.qrFlagAfter) << c.line;
        EXPECT_EQ(m.preLaunchNode.weaveFlag.load(), c.preLaunchFlagAfter) << c.line;
        EXPECT_EQ(m.ScanFlag.load(), c.scanFlagAfter) << c.line;
        EXPECT_TRUE(m.inScanBlackList);
        EXPECT_EQ(host::countLog(c.line, host::Sink::Android), 1u) << c.line;
        EXPECT_EQ(host::countLog(c.line, host::Sink::Diagnostic), 1u) << c.line;
    }
}

// ---- the launch's begin ----

struct CommandCase {
    uint64_t beforeOpenMs;
    bool counts;
};

// "CommandAt300msBeforeOpen": the cases differ in how long before the open the command came.
std::string commandCaseName(const ::testing::TestParamInfo<CommandCase>& info)
{
    return "CommandAt" + std::to_string(info.param.beforeOpenMs) + "msBeforeOpen";
}

class PreLaunchCandidateTest : public BootMonitorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PreLaunchCandidateTest, SystemCameraBeginsAtAGoodPreLaunchCommand)
{
    BootPerfMonitor& m = monitor();
    m.preLaunchAction();
    advanceMs(GetParam().beforeOpenMs);
    recordLaunch(kSystemCamera);
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    if (GetParam().counts) {
        EXPECT_EQ(a.begin, "COMMAND_PRELAUNCH0");
        EXPECT_EQ(a.cost.begin, static_cast<int64_t>(kT0));
        EXPECT_FLOAT_EQ(a.cost.cost, 345.0f + GetParam().beforeOpenMs);
        EXPECT_EQ(itemNames(a.items).front(), "COMMAND_PRELAUNCH0->OPEN0_begin");
    } else {
        EXPECT_EQ(a.begin, "OPEN0_begin");
        EXPECT_FLOAT_EQ(a.cost.cost, 345.0f);
        EXPECT_TRUE(m.preLaunchNode.mTimestampCon.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, PreLaunchCandidateTest,
                         ::testing::Values(CommandCase{300, true}, CommandCase{40, false}, CommandCase{50, false},
                                           CommandCase{51, true}, CommandCase{1200, false}),
                         commandCaseName);

TEST_F(BootMonitorTest, OldestGoodPreLaunchCommandWins)
{
    BootPerfMonitor& m = monitor();
    m.preLaunchAction();
    advanceMs(600);
    m.preLaunchAction();
    advanceMs(200);
    recordLaunch(kSystemCamera);
    const Analysis a = analyse();
    EXPECT_EQ(a.begin, "COMMAND_PRELAUNCH0");
    EXPECT_EQ(a.cost.begin, static_cast<int64_t>(kT0));
    ASSERT_EQ(m.preLaunchNode.mTimestampCon.size(), 1u);
    EXPECT_EQ(m.preLaunchNode.mTimestampCon[0], static_cast<int64_t>(kT0));
}

TEST_F(BootMonitorTest, OtherAppsDiscardCommandStamps)
{
    BootPerfMonitor& m = monitor();
    m.preLaunchAction();
    advanceMs(300);
    recordLaunch("com.example.app");
    const Analysis a = analyse();
    EXPECT_EQ(a.begin, "OPEN0_begin");
    EXPECT_TRUE(m.preLaunchNode.mTimestampCon.empty());
}

// Commands that arrive without a launch to use them keep only the stamps a launch analysis can
// still use: none older than one command window, and no more than a bounded number.
TEST_F(BootMonitorTest, CommandsWithoutALaunchKeepABoundedWindowOfStamps)
{
    BootPerfMonitor& m = monitor();
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"pre-launch", [&m] { m.preLaunchAction(); }}, {"QR", [&m] { m.qrScanAction(1); }}};
    for (const auto& [what, command] : commands) {
        for (uint64_t stepMs : {0u, 1u, 7u}) {
            idleMonitor();
            for (int i = 0; i < 5000; ++i) {
                command();
                advanceMs(stepMs);
            }
            std::lock_guard<std::mutex> lock(m.getMutex());
            const std::vector<int64_t>& stamps =
                std::string(what) == "QR" ? m.qrScanNode.mTimestampCon : m.preLaunchNode.mTimestampCon;
            EXPECT_LE(stamps.size(), 64u) << what << ", every " << stepMs << " ms";
            EXPECT_FALSE(stamps.empty()) << what;
            const int64_t newest = static_cast<int64_t>(getPerfTime()) - static_cast<int64_t>(stepMs * kMs);
            EXPECT_EQ(stamps.back(), newest) << what << ": the newest command is kept";
            EXPECT_GE(stamps.front(), newest - 999999) << what << ": nothing older than one window";
        }
    }
}

TEST_F(BootMonitorTest, CommandFloodDuringALongLaunchKeepsTheCommandBeforeItsBegin)
{
    BootPerfMonitor& m = monitor();
    m.preLaunchAction();
    advanceMs(300);
    m.cameraOpenAction(0);
    m.setAppName(kSystemCamera);
    advanceMs(2500);  // far more than one window after the command
    for (int i = 0; i < 40; ++i) {
        m.preLaunchAction();
    }
    {
        std::lock_guard<std::mutex> lock(m.getMutex());
        ASSERT_EQ(m.preLaunchNode.mTimestampCon.front(), static_cast<int64_t>(kT0)) << "still usable by this launch";
    }
    m.setBootMonitorPoint("OPEN", false, 0);
    m.updateIndex(0, 1);
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
        advanceMs(100);
    }
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));
    const Analysis a = analyse();
    EXPECT_EQ(a.begin, "COMMAND_PRELAUNCH0");
    EXPECT_EQ(a.cost.begin, static_cast<int64_t>(kT0));
}

class QrCandidateTest : public BootMonitorTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(QrCandidateTest, ScanLaunchBeginsAtAGoodQrCommandAndEndsAtScanClose)
{
    BootPerfMonitor& m = monitor();
    m.qrScanAction(1);
    advanceMs(GetParam().beforeOpenMs);
    recordLaunch("com.tencent.mm");
    advanceMs(400);
    m.setBootMonitorPoint("ROOT", "SCANCLOSE", COMPOSIT, MIDDLE, true);
    m.setBootMonitorPoint("SCANCLOSE", false, 0);
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_EQ(a.end, "SCANCLOSE0_end");
    EXPECT_EQ(m.errThresholdKind, 0);
    EXPECT_EQ(a.begin, GetParam().counts ? "COMMAND_CAM_QR0" : "OPEN0_begin");
    const uint64_t lead = GetParam().counts ? GetParam().beforeOpenMs : 0;
    EXPECT_FLOAT_EQ(a.cost.cost, static_cast<float>(345 + 400 + lead));

    std::lock_guard<std::mutex> lock(m.getMutex());
    int cost = static_cast<int>(a.cost.cost);
    const std::pair<int, int> detail = m.showScanDetail(cost, 0, m.checkPointCont);
    EXPECT_EQ(detail.first, static_cast<int>(345 + lead));
    EXPECT_EQ(detail.second, 400);
}

INSTANTIATE_TEST_SUITE_P(Gaps, QrCandidateTest,
                         ::testing::Values(CommandCase{300, true}, CommandCase{40, true}, CommandCase{5, false},
                                           CommandCase{1200, false}),
                         commandCaseName);

TEST_F(BootMonitorTest, ScanLaunchWithoutCloseHasNoCompleteCost)
{
    BootPerfMonitor& m = monitor();
    m.qrScanAction(1);
    recordLaunch("com.tencent.mm");
    const Analysis a = analyse();
    ASSERT_TRUE(a.rootOk);
    EXPECT_EQ(a.cost.status, 3);

    std::lock_guard<std::mutex> lock(m.getMutex());
    int cost = 0;
    const std::pair<int, int> detail = m.showScanDetail(cost, 0, m.checkPointCont);
    EXPECT_EQ(detail, std::make_pair(0, 0));
    EXPECT_EQ(host::countLog("<0:1:1:0:0:0,SCANCLOSE0_end,PROCESS0_end,ROOT_begin>"), 1u);
}

TEST_F(BootMonitorTest, RootChoiceRefusals)
{
    BootPerfMonitor& m = monitor();
    {
        std::lock_guard<std::mutex> lock(m.getMutex());
        EXPECT_FALSE(m.setRootChild());
        EXPECT_EQ(host::countLog("return as init not done"), 1u);
    }
    m.cameraOpenAction(0);
    {
        std::lock_guard<std::mutex> lock(m.getMutex());
        EXPECT_FALSE(m.setRootChild());
        EXPECT_EQ(host::countLog("return as processresult is not done"), 1u);
    }
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));
    {
        std::lock_guard<std::mutex> lock(m.getMutex());
        EXPECT_FALSE(m.setRootChild());
        EXPECT_EQ(host::countLog("return as mAppName unknown"), 1u);
    }
    m.setAppName("com.example.app");
    std::lock_guard<std::mutex> lock(m.getMutex());
    EXPECT_TRUE(m.setRootChild());
    EXPECT_FALSE(m.setRootChild());
    EXPECT_EQ(host::countLog("return as rootChild has value"), 1u);
}

// ---- library-load chunks ----

struct Load {
    std::string name;
    int64_t begin;
    int64_t end;
};

ChunkNode chunkOf(const std::vector<Load>& loads, std::vector<CheckPointPtr>& keep)
{
    ChunkNode chunk;
    for (const Load& load : loads) {
        auto parent = std::make_shared<FileCacheCompositPoint>(load.name + "0");
        auto begin = std::make_shared<FileCacheLeafPoint>(load.name + "0_begin");
        auto end = std::make_shared<FileCacheLeafPoint>(load.name + "0_end");
        begin->value = load.begin;
        end->value = load.end;
        begin->setUpperParent(parent);
        end->setUpperParent(parent);
        keep.push_back(parent);
        chunk.points.push_back(begin);
        chunk.points.push_back(end);
    }
    return chunk;
}

TEST(ChunkLabelTest, LabelsLoadsByLibraryLargestFirst)
{
    std::vector<CheckPointPtr> keep;
    ChunkNode chunk = chunkOf({{"/system/lib64/libbar.so", 0, 3000}, {"/vendor/lib64/libfoo.so", 5000, 17500}}, keep);
    const ChunkLabel label = chunk.getLable(2);
    EXPECT_EQ(label.label, "DLM2:4;libfoo:12.5;libbar:3;");
    EXPECT_FLOAT_EQ(label.cost, 15.5f);
    EXPECT_EQ(label.soCnt, 2);
    EXPECT_EQ(keep[1]->name, "libfoo");
    EXPECT_FLOAT_EQ(keep[1]->cost.value_or(0), 12.5f);
}

TEST(ChunkLabelTest, NamesWithoutMarkersStayWhole)
{
    std::vector<CheckPointPtr> keep;
    ChunkNode chunk = chunkOf({{"com.foo.bar", 0, 1000}, {"plain", 2000, 4000}, {"/x/lib_core.so.1", 5000, 5500}}, keep);
    const ChunkLabel label = chunk.getLable(1);
    EXPECT_EQ(label.label, "DLM1:6;plain0_begin:2;com.foo.bar0_begin:1;core:0.5;");
    EXPECT_EQ(label.soCnt, 3);
}

TEST(ChunkLabelTest, SingleLeafIsBadcode)
{
    ChunkNode chunk;
    chunk.points.push_back(std::make_shared<FileCacheLeafPoint>("x_begin"));
    const ChunkLabel label = chunk.getLable(3);
    EXPECT_EQ(label.label, "badcode");
    EXPECT_FLOAT_EQ(label.cost, 0.0f);
    EXPECT_EQ(label.soCnt, 0);
}

TEST(ChunkLabelTest, UnpairedLeavesOnlyCount)
{
    ChunkNode chunk;
    chunk.points.push_back(std::make_shared<FileCacheLeafPoint>("a_begin"));
    chunk.points.push_back(std::make_shared<FileCacheLeafPoint>("b_end"));
    const ChunkLabel label = chunk.getLable(4);
    EXPECT_EQ(label.label, "DLM4:2;");
    EXPECT_EQ(label.soCnt, 0);
}

TEST(ChunkLabelTest, LabelStopsBeforePassing159Characters)
{
    std::vector<Load> loads;
    for (int i = 0; i < 12; ++i) {
        loads.push_back({"/vendor/lib64/libmodule_number_" + std::to_string(10 + i) + ".so", i * 100000,
                         i * 100000 + (20 - i) * 1000});
    }
    std::vector<CheckPointPtr> keep;
    ChunkNode chunk = chunkOf(loads, keep);
    const ChunkLabel label = chunk.getLable(1);
    EXPECT_EQ(label.soCnt, 12);
    EXPECT_LE(label.label.size(), 159u);
    EXPECT_EQ(label.label.rfind("DLM1:24;libmodule_number_10:20;libmodule_number_11:19;", 0), 0u);
    EXPECT_EQ(label.label.find("libmodule_number_21"), std::string::npos);
}

// The cut counts the label's own text ("DLM1:2;", 7 characters) plus, per library, its name, its
// cost in six-decimal fixed notation ("1.000000") and 2: a 142-character name reaches 159 exactly
// and is still added, a 143-character one would pass 159 and is not.
TEST(ChunkLabelTest, CutCountsFromTheLabelsOwnLength)
{
    struct Case {
        size_t nameLength;
        bool added;
    };
    const Case cases[] = {{142, true}, {143, false}, {10, true}};
    for (const Case& c : cases) {
        const std::string library(c.nameLength, 'a');
        std::vector<CheckPointPtr> keep;
        ChunkNode chunk = chunkOf({{"/vendor/lib64/" + library + ".so", 0, 1000}}, keep);
        const ChunkLabel label = chunk.getLable(1);
        EXPECT_EQ(label.label, c.added ? "DLM1:2;" + library + ":1;" : std::string("DLM1:2;")) << c.nameLength;
        EXPECT_LE(label.label.size(), 159u);
        EXPECT_EQ(label.soCnt, 1);
        EXPECT_FLOAT_EQ(label.cost, 1.0f);
    }
}

TEST_F(BootMonitorTest, LaunchWithALibraryLoadGetsAChunkItem)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setAppName("com.example.app");
    advanceMs(10);
    m.setBootMonitorPoint("OPEN", false, 0);
    advanceMs(2);
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
        advanceMs(5);
        {
            ScopeBootMonitor load("PROCESS", "/vendor/lib64/libfoo.so", FILECACHE_COMPOSIT, false, 0);
            advanceMs(12);
        }
        advanceMs(8);
    }
    EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));

    std::lock_guard<std::mutex> lock(m.getMutex());
    ASSERT_TRUE(m.setRootChild());
    CheckPointMap copy = m.checkPointCont;
    DlFileShow show;
    show.DroppedCnt = 2;
    const std::vector<BootPerfItem> items = m.getRootDetail(copy, show, "77 ");
    const std::vector<std::string> expected{"OPEN0_begin->OPEN0_end", "OPEN0_end->PROCESS0_begin",
                                            "PROCESS0_begin->PROCESS0_end", "DLM3:2;libfoo:12;",
                                            "MEM_REPORT;cost:12;ValidSoCnt:1;DroppedCnt:2;Tid:77 "};
    EXPECT_EQ(itemNames(items), expected);
    EXPECT_FLOAT_EQ(items[3].cost, 12.0f);
    EXPECT_FLOAT_EQ(show.cost, 12.0f);
}

TEST(BootTextTest, TextForms)
{
    AdvancedNode node;
    std::ostringstream empty;
    empty << node;
    EXPECT_EQ(empty.str(), "emptyCon,weaveFlag:0");
    node.mTimestampCon = {5, 7};
    node.weaveFlag = true;
    std::ostringstream full;
    full << node;
    EXPECT_EQ(full.str(), "StampSize:2,info: 5 7 ,weaveFlag:1");
    DlFileShow show{1.5f, 2, 3, "1 2 "};
    std::ostringstream text;
    text << show;
    EXPECT_EQ(text.str(), "MEM_REPORT;cost:1.5;ValidSoCnt:2;DroppedCnt:3;Tid:1 2 ");
}

TEST_F(BootMonitorTest, DetailTextAndDebugDump)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setAppName("com.example.app");
    m.setThermelLevel(2, "");
    m.setCpuSceneMode(4);
    int unused = 0;
    std::lock_guard<std::mutex> lock(m.getMutex());
    EXPECT_EQ(m.showDetailInfo(unused),
              "mTelvoSize:0,AppName:com.example.app,thermalLevel:2,CpuPerfScene:4,ScanFlag:0,CameraScene:-1,"
              "mProcessEndIndex:0");
    m.showDebugInfo("missing");
    EXPECT_EQ(host::countLog("nothing, bad arg missing"), 1u);
    m.showDebugInfo("ROOT0");
}

}  // namespace
}  // namespace ost
