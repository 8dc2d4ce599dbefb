// The frame-drop monitor driven through its direct calls: nodes, the per-frame filter, the drop
// details and the reporting. Each test has a monitor of its own on the host synchronisation
// service; the process-wide instance is left alone (no event is published on the bus here).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventCasts.h"
#include "ostrec/BootPerfProxy.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/WrapperEvent.h"
#include "ostrec/PerfTime.h"

using namespace std::chrono_literals;
using ost::DropFrameFilterType;
using ost::DropFrameNode;
using ost::DroppedConName;
using ost::DroppedFrameCon;
using ost::DroppedFrameDetail;
using ost::FrameDropMonitor;
using ost::telvoVideoPerfCon;
using ost::telvoVideoPerfData;

namespace {

constexpr unsigned long kT0 = 1700000000000000UL;  // wall clock at the start of every test (µs)
constexpr unsigned long kSecond = 1000000UL;

using FrameDropReport = ost::WrapperEvent<TELVO_FRAME_DROP_REPORT, telvoVideoPerfCon>;

// Files every caught gap with fixed measurements.
void fileDrop(unsigned long badFrameId, unsigned int missing, DroppedFrameCon& con)
{
    FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, 33.3f, 5, 7, con);
}

class FrameDropMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        root.writeFile("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 204800 kB\nMemAvailable: 1048576 kB\n");
        root.activate();
        ost::host::setWallClock(kT0);
        FrameDropMonitor::setNodeTimeoutMsForTesting(0);
        monitor = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
        seedFrameRecords();
        ost::host::clearLog();
        ost::host::clearSentEvents();
        ost::host::clearSyncCalls();
        ost::host::clearTelvoEvents();
    }

    void TearDown() override
    {
        EXPECT_TRUE(monitor->waitForPendingJobs(5s));
        monitor.reset();
        FrameDropMonitor::setNodeTimeoutMsForTesting(0);
    }

    // Zeroed frame records in the proxy's in-memory statistics record.
    void seedFrameRecords()
    {
        std::lock_guard<std::mutex> lock(*monitor->mRecordLock);
        auto& group = monitor->mRecord->records[ost::XML_RECORDER::FRAME_RECORDER];
        for (const char* name : {"MOVIE", "OTHER", "VIDEO", "ZOOM"}) {
            ost::XmlRecordTemplate record;
            record.appName = name;
            for (const char* bucket : {"MIN_3_MAX_4", "MIN_5_MAX_9", "OK_STATE", "ONE", "TEN_OR_MORE", "TWO"}) {
                record.counters[bucket] = 0;
            }
            group[name] = record;
        }
    }

    int recordCount(const std::string& name, const std::string& label)
    {
        std::lock_guard<std::mutex> lock(*monitor->mRecordLock);
        auto& group = monitor->mRecord->records[ost::XML_RECORDER::FRAME_RECORDER];
        auto found = group.find(name);
        if (found == group.end()) {
            return -1;
        }
        auto counter = found->second.counters.find(label);
        return counter == found->second.counters.end() ? 0 : counter->second;
    }

    std::vector<telvoVideoPerfData> pending()
    {
        std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
        return monitor->mPtrTelvoCon->perfData;
    }

    std::shared_ptr<DropFrameNode> node(unsigned long key)
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        auto found = monitor->mFilterCon.find(key);
        return found == monitor->mFilterCon.end() ? nullptr : found->second;
    }

    size_t nodeCount()
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        return monitor->mFilterCon.size();
    }

    void previewStart(unsigned long key, unsigned int scene)
    {
        EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(key, scene)), 0);
    }

    void previewEnd(unsigned long key)
    {
        EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(key)), 0);
    }

    // Opens a video node at the current wall clock and returns its key.
    unsigned long videoStart(unsigned int scene)
    {
        const unsigned long key = ost::getPerfTime();
        monitor->setDropedVideoGeneralDetail(scene, DropFrameFilterType::Video);
        return key;
    }

    void frame(unsigned long frameId, unsigned int sequence, int stream = 0,
               const ost::DropCallback& onDrop = fileDrop)
    {
        monitor->onFilter(DropFrameFilterType::Video, frameId, sequence, stream, onDrop);
    }

    // Frames 1..count with sequence numbers advancing by one, then one gap of `missing` frames.
    void framesWithGap(unsigned long firstFrame, unsigned int missing, int stream = 0)
    {
        frame(firstFrame, 100, stream);
        frame(firstFrame + 1, 101 + missing, stream);
    }

    // One second later, a snapshot node that sees one gap from `firstFrame` and is then closed.
    void snapshotNodeWithOneDrop(unsigned long firstFrame)
    {
        ost::host::advanceWallClock(kSecond);
        const unsigned long key = ost::getPerfTime();
        monitor->createFrameDropDetector(key, 0, "snapshot", DropFrameFilterType::Snapshot, false);
        framesWithGap(firstFrame, 1);
        monitor->deActivateDetector(key);
    }

    static std::vector<std::shared_ptr<Orm::IEvent>> sentWithId(uint32_t id)
    {
        std::vector<std::shared_ptr<Orm::IEvent>> found;
        for (const ost::host::SentEvent& sent : ost::host::sentEvents()) {
            if (sent.event && sent.event->GetEventId() == id) {
                found.push_back(sent.event);
            }
        }
        return found;
    }

    static std::vector<std::shared_ptr<FrameDropReport>> reports()
    {
        std::vector<std::shared_ptr<FrameDropReport>> found;
        for (const auto& event : ost::host::telvoEvents()) {
            if (auto report = ost::test::telvoAs<FrameDropReport>(event)) {
                found.push_back(report);
            }
        }
        return found;
    }

    ost::test::DeviceRoot root;
    std::unique_ptr<FrameDropMonitor> monitor;
};

// --- Names and text forms ----------------------------------------------------------------------

TEST(FrameDropNamesTest, TypeBucketAndSyncCodeNames)
{
    EXPECT_STREQ(ost::toString(DropFrameFilterType::Preview), "Preview");
    EXPECT_STREQ(ost::toString(DropFrameFilterType::Video), "Video");
    EXPECT_STREQ(ost::toString(DropFrameFilterType::Snapshot), "Snapshot");
    EXPECT_STREQ(ost::toString(DropFrameFilterType::ZoomChange), "ZoomChange");
    EXPECT_STREQ(ost::toString(static_cast<DropFrameFilterType>(7)), "unknown");
    EXPECT_STREQ(ost::toString(DroppedConName::MIN_3_MAX_4), "MIN_3_MAX_4");
    EXPECT_STREQ(ost::toString(static_cast<DroppedConName>(4)), "unknown");
    EXPECT_STREQ(ost::toString(DONE_OK), "DONE_OK");
    EXPECT_STREQ(ost::toString(DESTORY), "DESTORY");
    EXPECT_STREQ(ost::toString(MAX_FILE_REACHED), "MAX_FILE_REACHED");
    EXPECT_STREQ(ost::toString(static_cast<VdrSyncCode>(9)), "unknown");
}

TEST(FrameDropNamesTest, NodeTimeoutTable)
{
    EXPECT_EQ(FrameDropMonitor::nodeTimeoutSeconds("snapshot"), 30);
    EXPECT_EQ(FrameDropMonitor::nodeTimeoutSeconds("preview"), 800);
    EXPECT_EQ(FrameDropMonitor::nodeTimeoutSeconds("video"), 200);
    EXPECT_EQ(FrameDropMonitor::nodeTimeoutSeconds("zoomChange"), 800);
    EXPECT_EQ(FrameDropMonitor::nodeTimeoutSeconds("somethingElse"), 50);
}

TEST(FrameDropNamesTest, DetailAndSystemTextForms)
{
    std::ostringstream detail;
    detail << DroppedFrameDetail{120, 2, 33.3f, 5, 7};
    EXPECT_EQ(detail.str(), "(120,2,33.3,5,7)");

    FrameDropMonitor::SystemDetail system;
    system.lastFrame = 0;
    system.freeMemMB = 200;
    system.availMemMB = 1024;
    system.totalMemGB = 8;
    std::ostringstream text;
    text << system;
    EXPECT_EQ(text.str(), "1F:18446744073709551615,LF:0,FM:200MB,AM:1024MB,TM:8GB");
}

// --- Drop details -------------------------------------------------------------------------------

TEST(FrameDropDetailTest, CountsAreFiledIntoTheirBuckets)
{
    const struct {
        unsigned int count;
        DroppedConName bucket;
    } cases[] = {{1, DroppedConName::ONE},          {2, DroppedConName::TWO},
                 {3, DroppedConName::MIN_3_MAX_4},  {4, DroppedConName::MIN_3_MAX_4},
                 {5, DroppedConName::MIN_5_MAX_9},  {9, DroppedConName::MIN_5_MAX_9},
                 {10, DroppedConName::TEN_OR_MORE}, {250, DroppedConName::TEN_OR_MORE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        DroppedFrameCon con;
        FrameDropMonitor::setDropedVideoFrameDetail(42, c.count, 1.5f, 2, 3, con);
        ASSERT_EQ(con.size(), 1u);
        ASSERT_EQ(con.count(c.bucket), 1u);
        EXPECT_EQ(con[c.bucket][0].dropedFrameCnt, static_cast<int32_t>(c.count));
    }
}

TEST(FrameDropDetailTest, ZeroCountIsRefusedAndEachBucketHoldsTen)
{
    ost::host::resetAll();
    DroppedFrameCon con;
    FrameDropMonitor::setDropedVideoFrameDetail(7, 0, 0.0f, 0, 0, con);
    EXPECT_TRUE(con.empty());
    EXPECT_EQ(ost::host::countLog("bad dropedFrameCnt on droppped msg id:7, return"), 1u);

    for (unsigned long id = 0; id < 10; ++id) {
        FrameDropMonitor::setDropedVideoFrameDetail(id, 1, 0.0f, 0, 0, con);
    }
    FrameDropMonitor::setDropedVideoFrameDetail(99, 1, 0.0f, 0, 0, con);
    EXPECT_EQ(con[DroppedConName::ONE].size(), 10u);
    EXPECT_EQ(ost::host::countLog("max num reached,skip:99"), 1u);
    FrameDropMonitor::setDropedVideoFrameDetail(100, 2, 0.0f, 0, 0, con);
    EXPECT_EQ(con[DroppedConName::TWO].size(), 1u);
}

TEST(FrameDropDetailTest, MessageIdKeepsItsLow32Bits)
{
    DroppedFrameCon con;
    FrameDropMonitor::setDropedVideoFrameDetail((1UL << 32) + 1, 1, 0.0f, 0, 0, con);
    EXPECT_EQ(con[DroppedConName::ONE][0].msgId, 1u);
}

// --- Nodes --------------------------------------------------------------------------------------

TEST_F(FrameDropMonitorTest, DuplicateKeyIsRefusedAndTheFirstNodeStays)
{
    monitor->createFrameDropDetector(kT0, 1, "video", DropFrameFilterType::Video, false);
    monitor->createFrameDropDetector(kT0, 2, "snapshot", DropFrameFilterType::Snapshot, false);
    EXPECT_EQ(ost::host::countLog("Snapshot DropFrameNode existed:" + std::to_string(kT0) + ", caller:snapshot"), 1u);
    ASSERT_EQ(nodeCount(), 1u);
    EXPECT_EQ(node(kT0)->mCaller, "video");
}

TEST_F(FrameDropMonitorTest, VideoNodeTakesTheNewestPreviewAsParentAndShareItsSyncFuture)
{
    const unsigned long older = kT0 - 5 * kSecond;
    const unsigned long newer = kT0 - 2 * kSecond;
    previewStart(older, 1);
    previewStart(newer, 1);
    const unsigned long video = videoStart(59);

    auto videoNode = node(video);
    ASSERT_TRUE(videoNode);
    EXPECT_EQ(videoNode->mParentTimeStamp, newer);
    EXPECT_EQ(node(newer)->mParentTimeStamp, newer);
    ASSERT_TRUE(videoNode->mSyncFuture.valid());
    auto sync = ost::host::syncCalls();
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[1].op, "start");
    EXPECT_EQ(sync[1].key, newer);
    ost::host::completeSync(newer, DONE_OK);
    EXPECT_EQ(videoNode->mSyncFuture.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(ost::host::countLog("Video DropFrameNode created:" + std::to_string(video) + "(" + std::to_string(newer) +
                                  "), caller:video, valid:(1), scenemode(59)"),
              1u);
}

TEST_F(FrameDropMonitorTest, VideoNodeWithoutPreviewIsItsOwnParent)
{
    const unsigned long video = videoStart(28);
    EXPECT_EQ(ost::host::countLog("failed to find ParentTimeStamp " + std::to_string(video)), 1u);
    EXPECT_EQ(node(video)->mParentTimeStamp, video);
    EXPECT_FALSE(node(video)->mSyncFuture.valid());
    EXPECT_EQ(ost::host::countLog("valid:(0), scenemode(28)"), 1u);
}

TEST_F(FrameDropMonitorTest, ZoomNodeTakesThePreviewSceneMode)
{
    previewStart(kT0 - kSecond, 35);
    monitor->UpdateZoomData(0, 1);  // first update: nothing opens
    EXPECT_EQ(nodeCount(), 1u);
    monitor->UpdateZoomData(0, 1);
    ASSERT_EQ(nodeCount(), 2u);
    auto zoom = node(monitor->mZoomKey);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->mType, DropFrameFilterType::ZoomChange);
    EXPECT_EQ(zoom->mDroppedGeneralInfo->sceneMode, 35u);
    EXPECT_EQ(zoom->mParentTimeStamp, kT0 - kSecond);
    EXPECT_TRUE(monitor->mZoomDetecting.load());
}

TEST_F(FrameDropMonitorTest, BindingTakesTheNewestUnboundNodeOfTheSameSecond)
{
    const unsigned long second = kT0 / kSecond;
    monitor->createFrameDropDetector(second * kSecond + 100, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->createFrameDropDetector(second * kSecond + 900, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->createFrameDropDetector((second + 1) * kSecond, 0, "snapshot", DropFrameFilterType::Snapshot, false);

    const unsigned long timeMs = second * 1000 + 500;
    monitor->bindFrameDropDetector(timeMs, "a.jpg");
    EXPECT_EQ(node(second * kSecond + 900)->mJpegName, "a.jpg");
    EXPECT_TRUE(node(second * kSecond + 100)->mJpegName.empty());
    monitor->bindFrameDropDetector(timeMs, "b.jpg");
    EXPECT_EQ(node(second * kSecond + 100)->mJpegName, "b.jpg");
    monitor->bindFrameDropDetector(timeMs, "c.jpg");
    EXPECT_EQ(ost::host::countLog("bind error :" + std::to_string(timeMs) + ", c.jpg, no baseItem"), 1u);
    EXPECT_EQ(ost::host::countLog("bind ok :"), 2u);
    EXPECT_TRUE(node((second + 1) * kSecond)->mJpegName.empty());
    EXPECT_EQ(monitor->mJpegNameCon.size(), 2u);
}

TEST_F(FrameDropMonitorTest, ClosingByJpegNameRemovesOnlyThatName)
{
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->createFrameDropDetector(kT0 + 1000, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->bindFrameDropDetector(kT0 / 1000, "first.jpg");
    monitor->bindFrameDropDetector(kT0 / 1000, "second.jpg");

    monitor->deActivateDetector(std::string("first.jpg"));
    EXPECT_EQ(nodeCount(), 1u);
    EXPECT_EQ(monitor->mJpegNameCon.count("first.jpg"), 0u);
    EXPECT_EQ(monitor->mJpegNameCon.count("second.jpg"), 1u);

    monitor->deActivateDetector(std::string("first.jpg"));
    EXPECT_EQ(ost::host::countLog("first.jpg ignore"), 1u);
    monitor->deActivateDetector(std::string("second.jpg"));
    EXPECT_EQ(nodeCount(), 0u);
    EXPECT_TRUE(monitor->mJpegNameCon.empty());
    monitor->deActivateDetector(std::string("second.jpg"));
    EXPECT_EQ(ost::host::countLog("mFilterCon empty, second.jpg ignore"), 1u);
}

TEST_F(FrameDropMonitorTest, JpegNameBoundTwiceStaysWithTheNewerNode)
{
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->createFrameDropDetector(kT0 + 1000, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->bindFrameDropDetector(kT0 / 1000, "same.jpg");  // newest: kT0 + 1000
    monitor->bindFrameDropDetector(kT0 / 1000, "same.jpg");  // then kT0
    EXPECT_EQ(monitor->mJpegNameCon.at("same.jpg"), kT0);

    monitor->deActivateDetector(kT0 + 1000);  // the older binding's node goes; the name stays bound
    EXPECT_EQ(monitor->mJpegNameCon.at("same.jpg"), kT0);
    monitor->deActivateDetector(std::string("same.jpg"));
    EXPECT_EQ(nodeCount(), 0u);
}

TEST_F(FrameDropMonitorTest, ClosingTheLastNodeEmptiesTheNameMap)
{
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->createFrameDropDetector(kT0 + 2 * kSecond, 0, "video", DropFrameFilterType::Video, false);
    monitor->bindFrameDropDetector(kT0 / 1000, "x.jpg");
    monitor->bindFrameDropDetector((kT0 + 2 * kSecond) / 1000, "y.jpg");  // a video node can be bound too
    monitor->deActivateDetector(kT0);
    EXPECT_EQ(monitor->mJpegNameCon.size(), 1u);
    monitor->deActivateDetector(kT0 + 2 * kSecond);
    EXPECT_TRUE(monitor->mJpegNameCon.empty());
}

TEST_F(FrameDropMonitorTest, ClosingUnknownKeysChangesNothing)
{
    monitor->deActivateDetector(1234UL);
    EXPECT_EQ(ost::host::countLog("=====exit, mFilterCon(empty)====="), 1u);
    monitor->createFrameDropDetector(kT0, 0, "video", DropFrameFilterType::Video, false);
    monitor->deActivateDetector(1234UL);
    EXPECT_EQ(nodeCount(), 1u);
    EXPECT_EQ(ost::host::countLog("erase Detector begin"), 0u);
}

TEST_F(FrameDropMonitorTest, DebugShowListsKeysNewestFirst)
{
    EXPECT_EQ(monitor->debugShow(), "(debugShow:mFilterCon empty)");
    monitor->createFrameDropDetector(10, 0, "video", DropFrameFilterType::Video, false);
    monitor->createFrameDropDetector(30, 0, "video", DropFrameFilterType::Video, false);
    std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
    EXPECT_EQ(monitor->debugShow(), "(debugShow:size:2, contents:30 10 )");
}

TEST_F(FrameDropMonitorTest, NodeTimesOutAndATimeoutAfterCloseDoesNothing)
{
    FrameDropMonitor::setNodeTimeoutMsForTesting(20);
    monitor->createFrameDropDetector(kT0, 0, "mystery", DropFrameFilterType::Video, false);
    ASSERT_TRUE(ost::test::waitUntil([&] { return nodeCount() == 0; }));
    ASSERT_TRUE(ost::test::waitUntil(
        [] { return ost::host::countLog(std::to_string(kT0) + " callback working end") == 1; }));
    EXPECT_EQ(ost::host::countLog(std::to_string(kT0) + " callback working begin(50)"), 1u);
    EXPECT_EQ(ost::host::countLog("skip op, need check"), 1u);

    // A node closed before its timer fires: the cancelled timer never reaches the monitor. The
    // second node's later timeout firing shows the first one's deadline has passed; the first
    // timeout leaves a loaded machine ample time to close the node before it.
    FrameDropMonitor::setNodeTimeoutMsForTesting(250);
    monitor->createFrameDropDetector(kT0 + 1, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->deActivateDetector(kT0 + 1);
    FrameDropMonitor::setNodeTimeoutMsForTesting(300);
    monitor->createFrameDropDetector(kT0 + 2, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    ASSERT_TRUE(ost::test::waitUntil([&] { return nodeCount() == 0; }));
    EXPECT_EQ(ost::host::countLog(std::to_string(kT0 + 1) + " callback working begin"), 0u);
    EXPECT_EQ(ost::host::countLog(std::to_string(kT0 + 2) + " callback working begin(30)"), 1u);
}

TEST_F(FrameDropMonitorTest, TimeoutRunningWhileAnotherPathClosesTheNodeFindsNothing)
{
    FrameDropMonitor::setNodeTimeoutMsForTesting(300);
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        ASSERT_EQ(monitor->mFilterCon.count(kT0), 1u);
        // The expiry starts running and waits for the node lock held here.
        ASSERT_TRUE(ost::test::waitUntil(
            [] { return ost::host::countLog(std::to_string(kT0) + " callback working begin(30)") == 1; }));
        monitor->eraseAllUnFinishedSnapItem(kT0);
    }
    ASSERT_TRUE(ost::test::waitUntil(
        [] { return ost::host::countLog(std::to_string(kT0) + " callback working end") == 1; }));
    EXPECT_EQ(ost::host::countLog(std::to_string(kT0) + " no exist"), 1u);
}

TEST_F(FrameDropMonitorTest, NodeThatSawNoFrameReportsTheLargestFirstFrame)
{
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        FrameDropMonitor::setDropedVideoFrameDetail(5, 1, 0.0f, 0, 0, monitor->mFilterCon[kT0]->mDroppedFrameCon);
    }
    monitor->deActivateDetector(kT0);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    auto items = pending();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].basicData.back().extraPairs.rfind("1F:18446744073709551615,LF:0,", 0), 0u);
}

TEST_F(FrameDropMonitorTest, FinishedReportJobHasDroppedTheClosedNode)
{
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    framesWithGap(10, 1);
    monitor->deActivateDetector(kT0);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    // The node's detector went with the job: it was the last one, so the shared table is reset.
    EXPECT_EQ(ost::IFrameDropDetector::sDetectorCount.load(), 0);
    EXPECT_EQ(ost::host::countLog("reset IFrameDropDetector counter"), 1u);
    EXPECT_EQ(ost::IFrameDropDetector::trackedStreams(), 0u);
}

// --- Per-frame filter ---------------------------------------------------------------------------

TEST_F(FrameDropMonitorTest, NoNodeMeansNoCheckAndNoLog)
{
    const size_t tracked = ost::IFrameDropDetector::trackedStreams();
    frame(1, 1, 4242);
    EXPECT_TRUE(ost::host::logLines().empty());
    EXPECT_EQ(ost::IFrameDropDetector::trackedStreams(), tracked);
    EXPECT_FALSE(ost::IFrameDropDetector::frameDetail(4242).has_value());
}

TEST_F(FrameDropMonitorTest, NodesOfAnOlderPreviewOnlyCountFrames)
{
    previewStart(kT0 - 10 * kSecond, 1);
    monitor->createFrameDropDetector(kT0 - 9 * kSecond, 0, "video", DropFrameFilterType::Video, false);
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        monitor->mPreviewStartKey = kT0;  // a newer preview started (its node already closed)
    }
    frame(7, 1, 4343);
    frame(8, 5, 4343);
    EXPECT_EQ(ost::host::countLog("no valid detector"), 2u);
    EXPECT_FALSE(ost::IFrameDropDetector::frameDetail(4343).has_value());
    auto video = node(kT0 - 9 * kSecond);
    EXPECT_EQ(video->mFirstFrame.value_or(0), 7u);
    EXPECT_EQ(video->mLastFrame, 8u);
}

// Streams may number their frames apart: a node's last frame is the greatest id it saw while open,
// neither one filtered before it opened nor the lower one that happened to come last.
TEST_F(FrameDropMonitorTest, LastFrameIsTheGreatestIdSeenWhileOpen)
{
    const unsigned long previewKey = kT0 - 10 * kSecond;
    previewStart(previewKey, 1);
    auto preview = node(previewKey);
    ASSERT_TRUE(preview);
    frame(900, 1, 1);
    ost::host::advanceWallClock(kSecond);
    auto video = node(videoStart(59));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->mLastFrame, 0u);
    frame(100, 1, 2);
    frame(101, 2, 2);
    frame(50, 1, 3);
    EXPECT_EQ(video->mFirstFrame.value_or(0), 100u);
    EXPECT_EQ(video->mLastFrame, 101u);
    EXPECT_EQ(preview->mLastFrame, 900u);

    monitor->deActivateDetector(video->mTimeStamp);
    frame(950, 2, 1);
    frame(102, 3, 2);
    EXPECT_EQ(video->mLastFrame, 101u);  // kept from its close
    EXPECT_EQ(preview->mLastFrame, 950u);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
}

TEST_F(FrameDropMonitorTest, WinnerIsActiveZoomThenHighestTypeThenNewest)
{
    const unsigned long preview = kT0 - 10 * kSecond;
    previewStart(preview, 1);
    const unsigned long video = kT0 - 8 * kSecond;
    const unsigned long snapshot = kT0 - 9 * kSecond;
    monitor->createFrameDropDetector(video, 0, "video", DropFrameFilterType::Video, false);
    monitor->createFrameDropDetector(snapshot, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    monitor->UpdateZoomData(0, 1);
    ost::host::advanceWallClock(kSecond);
    monitor->UpdateZoomData(0, 2);  // camera change: the zoom node opens active
    const unsigned long zoom = monitor->mZoomKey;
    ASSERT_TRUE(node(zoom));

    unsigned long id = 100;
    auto gapWinner = [&](int stream) {
        frame(id, 10, stream);
        frame(id + 1, 12, stream);
        id += 2;
    };
    gapWinner(1);
    EXPECT_EQ(node(zoom)->mDroppedFrameCon.size(), 1u);

    monitor->mZoomActive.store(false);
    gapWinner(2);
    EXPECT_EQ(node(snapshot)->mDroppedFrameCon.size(), 1u);

    monitor->deActivateDetector(snapshot);
    gapWinner(3);
    EXPECT_EQ(node(video)->mDroppedFrameCon.size(), 1u);

    // Among equals the newest key wins.
    const unsigned long newerVideo = kT0 - 7 * kSecond;
    monitor->createFrameDropDetector(newerVideo, 0, "video", DropFrameFilterType::Video, false);
    gapWinner(4);
    EXPECT_EQ(node(newerVideo)->mDroppedFrameCon.size(), 1u);
    EXPECT_EQ(node(video)->mDroppedFrameCon.size(), 1u);
    EXPECT_TRUE(node(preview)->mDroppedFrameCon.empty());
}

TEST_F(FrameDropMonitorTest, NodeComparatorTable)
{
    std::atomic<bool> on{true};
    std::atomic<bool> off{false};
    auto make = [](unsigned long key, DropFrameFilterType type, std::atomic<bool>& active) {
        return std::make_shared<DropFrameNode>(key, key, 0, 0, "video", std::future<std::tuple<int, int>>(), type,
                                               TimeControl::timer(), std::shared_future<VdrSyncCode>(), active);
    };
    const ost::DropFrameNodeCompare before;
    auto activePreview = make(1, DropFrameFilterType::Preview, on);
    auto idleZoom = make(9, DropFrameFilterType::ZoomChange, off);
    EXPECT_TRUE(before(activePreview, idleZoom));
    EXPECT_FALSE(before(idleZoom, activePreview));
    auto snapshot = make(1, DropFrameFilterType::Snapshot, on);
    auto video = make(5, DropFrameFilterType::Video, on);
    EXPECT_TRUE(before(snapshot, video));
    auto newer = make(6, DropFrameFilterType::Video, on);
    EXPECT_TRUE(before(newer, video));
    EXPECT_FALSE(before(video, video));
}

TEST_F(FrameDropMonitorTest, CaughtGapFilesADetailAndSendsTheParentKey)
{
    const unsigned long preview = kT0 - kSecond;
    previewStart(preview, 1);
    const unsigned long video = videoStart(59);
    frame(500, 40);
    frame(501, 43);

    auto videoNode = node(video);
    ASSERT_EQ(videoNode->mDroppedFrameCon.count(DroppedConName::TWO), 1u);
    const DroppedFrameDetail& detail = videoNode->mDroppedFrameCon[DroppedConName::TWO][0];
    EXPECT_EQ(detail.msgId, 500u);
    EXPECT_EQ(detail.dropedFrameCnt, 2);
    EXPECT_EQ(ost::host::countLog("(" + std::to_string(video) + ")(0)(video)(2) catch badItem:(500)(2)"), 1u);

    auto events = sentWithId(OstCamera::FrameDropDetail::EVENT_ID);
    ASSERT_EQ(events.size(), 1u);
    auto sent = ost::test::eventAs<OstCamera::FrameDropDetail>(events[0]);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->parentTimeStamp, preview);
    EXPECT_EQ(sent->frameId, 501u);
}

// Pipeline threads filtering streams of their own (each key in a lane of its own, and two keys
// sharing one) at the same time: every thread's gaps reach the one winning node, each bucket gets
// exactly the details filed into it, and the node's first frame is stamped once, by one of them.
TEST_F(FrameDropMonitorTest, ThreadsOfDifferentStreamsFileTheirGapsIntoTheWinner)
{
    previewStart(kT0 - kSecond, 1);
    const unsigned long video = videoStart(59);
    struct Stream {
        int key;
        unsigned int missing;  // every gap of the stream loses this many frames: one bucket each
        DroppedConName bucket;
    };
    const std::vector<Stream> streams = {{1, 1, DroppedConName::ONE},
                                         {2, 2, DroppedConName::TWO},
                                         {3, 3, DroppedConName::MIN_3_MAX_4},
                                         {11, 5, DroppedConName::MIN_5_MAX_9}};  // 11: the lane of 3
    constexpr int kGaps = 4;
    constexpr unsigned long kFramesPerGap = 50;
    std::vector<std::thread> threads;
    for (const Stream& stream : streams) {
        threads.emplace_back([this, stream] {
            unsigned int sequence = 0;
            for (unsigned long frameId = 1; frameId <= kGaps * kFramesPerGap; ++frameId) {
                sequence += frameId % kFramesPerGap == 0 ? stream.missing + 1 : 1;
                frame(frameId, sequence, stream.key);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    auto videoNode = node(video);
    ASSERT_TRUE(videoNode);
    EXPECT_EQ(videoNode->mFirstFrame, std::optional<unsigned long>(1));
    EXPECT_EQ(videoNode->mLastFrame, kGaps * kFramesPerGap);
    for (const Stream& stream : streams) {
        ASSERT_EQ(videoNode->mDroppedFrameCon.count(stream.bucket), 1u) << "stream " << stream.key;
        EXPECT_EQ(videoNode->mDroppedFrameCon[stream.bucket].size(), static_cast<size_t>(kGaps))
            << "stream " << stream.key;
    }
    EXPECT_EQ(sentWithId(OstCamera::FrameDropDetail::EVENT_ID).size(), streams.size() * kGaps);
}

// More filtering threads than the frame lanes of their own, all alive at once: the node's last
// frame is still the greatest id any of them filtered, and its first frame is stamped once.
TEST_F(FrameDropMonitorTest, LastFrameIsTheGreatestOfEveryThreadBeyondTheOwnLanes)
{
    const unsigned long video = videoStart(59);
    constexpr int kThreads = static_cast<int>(ost::ViewFrameLanes::kOwnLanes) + 5;
    constexpr unsigned long kFramesEach = 100;
    std::atomic<int> started{0};
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &started, going] {
            const unsigned long first = static_cast<unsigned long>(t) * 1000 + 1;
            frame(first, 1, 300 + t);  // takes the thread's lane while every other thread lives
            started.fetch_add(1);
            going.wait();
            for (unsigned long id = first + 1; id < first + kFramesEach; ++id) {
                frame(id, static_cast<unsigned int>(id - first + 1), 300 + t);
            }
        });
    }
    ASSERT_TRUE(ost::test::waitUntil([&started] { return started.load() == kThreads; }));
    go.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    auto videoNode = node(video);
    EXPECT_EQ(videoNode->mLastFrame, static_cast<unsigned long>(kThreads - 1) * 1000 + kFramesEach);
    ASSERT_TRUE(videoNode->mFirstFrame.has_value());
    EXPECT_EQ(videoNode->mFirstFrame.value_or(0) % 1000, 1u);
}

// A frame that caught a gap is still inside the drop callback (filing into the video node) while
// the pipeline stops the video, opens and closes a snapshot node and filters frames of another
// stream: none of them waits for it. The video node's close goes on once the frame is done, and its
// report carries the detail the frame filed while the node was open.
TEST_F(FrameDropMonitorTest, NodeClosedUnderAGapFrameNeitherWaitsNorLosesItsDetail)
{
    previewStart(kT0 - kSecond, 1);
    videoStart(59);
    std::promise<void> inCallback;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const ost::DropCallback heldDrop = [&inCallback, released](unsigned long bad, unsigned int missing,
                                                                DroppedFrameCon& con) {
        fileDrop(bad, missing, con);
        inCallback.set_value();
        released.wait();
    };
    frame(10, 1, 5);
    std::thread gapFrame([this, &heldDrop] { frame(11, 3, 5, heldDrop); });  // the stream's next frame
    inCallback.get_future().wait();

    monitor->Update(false);
    ost::host::advanceWallClock(kSecond);
    const unsigned long snapshot = ost::getPerfTime();
    monitor->createFrameDropDetector(snapshot, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    frame(100, 1, 6);
    frame(101, 2, 6);
    monitor->deActivateDetector(snapshot);
    EXPECT_EQ(nodeCount(), 1u);
    EXPECT_EQ(recordCount("MOVIE", "ONE"), 0);  // the video's close waits for the frame
    EXPECT_TRUE(pending().empty());

    release.set_value();
    gapFrame.join();
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(recordCount("MOVIE", "ONE"), 1);
    auto items = pending();
    ASSERT_EQ(items.size(), 1u);
    ASSERT_FALSE(items[0].basicData.empty());
    EXPECT_EQ(items[0].basicData[0].dropPairs, "(10,1)");
}

TEST_F(FrameDropMonitorTest, CaughtGapWithoutCallbackOnlyLogs)
{
    const unsigned long video = videoStart(59);
    frame(10, 1, 0, ost::DropCallback());
    frame(11, 5, 0, ost::DropCallback());
    EXPECT_EQ(ost::host::countLog("(" + std::to_string(video) + ") bad callbackFuntion:10"), 1u);
    EXPECT_TRUE(node(video)->mDroppedFrameCon.empty());
    EXPECT_TRUE(sentWithId(OstCamera::FrameDropDetail::EVENT_ID).empty());
}

TEST_F(FrameDropMonitorTest, RefusedDetailEventIsLogged)
{
    videoStart(59);
    ost::host::setSendResult(-1);
    framesWithGap(10, 1);
    EXPECT_EQ(ost::host::countLog("onFilter send event failed at line:"), 1u);
}

TEST_F(FrameDropMonitorTest, LabelAndDetailText)
{
    const unsigned long video = videoStart(59);
    auto videoNode = node(video);
    EXPECT_EQ(videoNode->getLabel(), "OK_STATE");
    EXPECT_EQ(videoNode->showDetail(), "(type:Video,mDroppedFrameCon:)");

    FrameDropMonitor::setDropedVideoFrameDetail(120, 2, 33.3f, 5, 7, videoNode->mDroppedFrameCon);
    FrameDropMonitor::setDropedVideoFrameDetail(180, 2, 33.3f, 5, 9, videoNode->mDroppedFrameCon);
    EXPECT_EQ(videoNode->showDetail(),
              "(type:Video,mDroppedFrameCon:==key:TWO, size:2, contents:(120,2,33.3,5,7) (180,2,33.3,5,9) ==)");
    FrameDropMonitor::setDropedVideoFrameDetail(200, 1, 0.0f, 0, 0, videoNode->mDroppedFrameCon);
    FrameDropMonitor::setDropedVideoFrameDetail(300, 7, 0.0f, 0, 0, videoNode->mDroppedFrameCon);
    EXPECT_EQ(videoNode->getLabel(), "MIN_5_MAX_9");

    std::ostringstream text;
    text << *videoNode;
    EXPECT_EQ(text.str(), "TimeStamp:" + std::to_string(video) +
                              ",JpegName:,caller:video,FirstFrame:18446744073709551615,LastFrame:0");
}

// --- Reporting ----------------------------------------------------------------------------------

TEST_F(FrameDropMonitorTest, PreviewWithoutDropsStopsSyncAndQueuesNothing)
{
    previewStart(kT0, 1);
    previewEnd(kT0);
    auto sync = ost::host::syncCalls();
    ASSERT_EQ(sync.size(), 2u);
    EXPECT_EQ(sync[1].op, "stop");
    EXPECT_EQ(sync[1].key, kT0);
    EXPECT_EQ(ost::host::countLog(std::to_string(kT0) + " Preview everything ok, just return"), 1u);
    EXPECT_EQ(ost::host::countLog("enqueue now"), 0u);
    EXPECT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_TRUE(pending().empty());
}

TEST_F(FrameDropMonitorTest, VideoWithoutDropsCountsOkStateUnderMovie)
{
    videoStart(59);
    monitor->Update(false);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(recordCount("MOVIE", "OK_STATE"), 1);
    EXPECT_EQ(ost::host::countLog("xmlName MOVIE update OK_STATE"), 1u);
    EXPECT_TRUE(pending().empty());
}

TEST_F(FrameDropMonitorTest, RecordNamesFollowTheSceneMode)
{
    const struct {
        unsigned int scene;
        const char* record;
    } cases[] = {{59, "MOVIE"}, {28, "VIDEO"}, {3, "OTHER"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        ost::host::advanceWallClock(kSecond);
        videoStart(c.scene);
        framesWithGap(ost::getPerfTime(), 1);
        monitor->Update(false);
        ASSERT_TRUE(monitor->waitForPendingJobs(5s));
        EXPECT_EQ(recordCount(c.record, "ONE"), 1);
    }
}

TEST_F(FrameDropMonitorTest, RecordJobRefusalsAndAFailedFileWrite)
{
    // This device root has no statistics file, so every file write fails; the in-memory count
    // stays incremented.
    ASSERT_FALSE(std::filesystem::exists(ost::host::deviceRoot() + "/data/vendor/camera/scanRecord.xml"));
    const struct {
        const char* caller;
        const char* label;
        int scene;
        const char* line;
        const char* record;  // record whose count is checked; nullptr: nothing may be counted
        int count;
    } cases[] = {
        {"snapshot", "ONE", 59, "snapshot return as out of scope", nullptr, 0},
        {"preview", "TWO", 28, "preview return as out of scope", nullptr, 0},
        {"video", "TWO", 59, "updateUser app:video, failed(", "MOVIE", 1},
        {"zoomChange", "ONE", 0, "updateUser app:zoomChange, failed(", "ZOOM", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        ost::host::clearLog();
        monitor->updateDropRecord(c.caller, c.label, c.scene);
        EXPECT_EQ(ost::host::countLog(c.line), 1u);
        if (c.record != nullptr) {
            EXPECT_EQ(recordCount(c.record, c.label), c.count);
        } else {
            EXPECT_EQ(ost::host::countLog("xmlName"), 0u);
            for (const char* name : {"MOVIE", "OTHER", "VIDEO", "ZOOM"}) {
                EXPECT_EQ(recordCount(name, c.label), 0);
            }
        }
    }

    // A record name the frame group lacks: nothing is counted, the line names the group's records.
    {
        std::lock_guard<std::mutex> lock(*monitor->mRecordLock);
        auto& group = monitor->mRecord->records[ost::XML_RECORDER::FRAME_RECORDER];
        for (const char* name : {"OTHER", "VIDEO", "ZOOM"}) {
            group.erase(name);
        }
    }
    monitor->updateDropRecord("video", "ONE", 28);
    EXPECT_EQ(ost::host::countLog("update framedrop app:video, VIDEO, ONE, MOVIE failed"), 1u);
    EXPECT_EQ(recordCount("VIDEO", "ONE"), -1);
    EXPECT_EQ(recordCount("MOVIE", "ONE"), 0);
}

TEST_F(FrameDropMonitorTest, NodeWithoutGeneralDetailIsNeitherCountedNorReported)
{
    const unsigned long video = videoStart(59);
    framesWithGap(10, 1);
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        monitor->mFilterCon[video]->mDroppedGeneralInfo.reset();
    }
    monitor->Update(false);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(ost::host::countLog("skip op due to scenemode unknown"), 1u);
    EXPECT_EQ(ost::host::countLog("xmlName"), 0u);
    EXPECT_EQ(ost::host::countLog("bad mDroppedGeneralInfo"), 1u);
    EXPECT_EQ(recordCount("MOVIE", "ONE"), 0);
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(monitor->mTimerStatus.load());
}

TEST_F(FrameDropMonitorTest, WithoutAPendingListNothingIsQueuedOrSent)
{
    {
        std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
        monitor->mPtrTelvoCon.reset();
    }
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    framesWithGap(10, 1);
    monitor->deActivateDetector(kT0);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(ost::host::countLog("bad mPtrTelvoCon, return"), 1u);

    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    EXPECT_TRUE(monitor->mSyncFutures.empty());
    EXPECT_TRUE(monitor->triggerEventReport("timeOut"));
    EXPECT_EQ(ost::host::countLog("timeOut bad mPtrTelvoCon, return"), 1u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(FrameDropMonitorTest, ZoomNodeWithDropsIsRecordedAndReported)
{
    monitor->UpdateZoomData(0, 1);
    monitor->UpdateZoomData(0, 2);
    const unsigned long zoom = monitor->mZoomKey;
    framesWithGap(10, 2);   // TWO
    framesWithGap(20, 12);  // TEN_OR_MORE
    monitor->deActivateDetector(zoom);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));

    EXPECT_EQ(recordCount("ZOOM", "TEN_OR_MORE"), 1);
    auto items = pending();
    ASSERT_EQ(items.size(), 1u);
    const telvoVideoPerfData& item = items[0];
    ASSERT_TRUE(item.general);
    EXPECT_EQ(item.general->sceneMode, 0x100u);
    EXPECT_EQ(item.general->availMemMB, 1024);
    EXPECT_EQ(item.general->timeSeconds, static_cast<uint32_t>(zoom / kSecond));
    ASSERT_EQ(item.basicData.size(), 3u);
    int buckets = 0;
    for (const auto& line : item.basicData) {
        if (line.bucket == 2) {
            EXPECT_EQ(line.dropPairs, "(10,2)");
            EXPECT_EQ(line.extraPairs, "(5,7)");
            EXPECT_EQ(line.extraValues, "33.3,");
            EXPECT_EQ(line.entryCount, 1);
            EXPECT_EQ(line.startSeconds, static_cast<int32_t>(zoom / kSecond));
            ++buckets;
        } else if (line.bucket == 10) {
            EXPECT_EQ(line.dropPairs, "(20,12)");
            ++buckets;
        }
    }
    EXPECT_EQ(buckets, 2);
    const auto& system = item.basicData.back();
    EXPECT_EQ(system.bucket, 11);
    EXPECT_EQ(system.extraPairs, "1F:10,LF:21,FM:200MB,AM:1024MB,TM:8GB");
    EXPECT_EQ(system.entryCount, 0);
    EXPECT_TRUE(system.dropPairs.empty());
    EXPECT_TRUE(monitor->mTimerStatus.load());
}

TEST_F(FrameDropMonitorTest, SnapshotWithDropsIsReportedButNotRecorded)
{
    ost::host::setThermalLevel(3);
    monitor->setDropedVideoSnapshotDetail(5);
    const unsigned long snapshot = kT0;  // the wall clock in whole milliseconds, times 1000
    EXPECT_EQ(ost::host::lastClickDownTime().value_or(0), static_cast<int64_t>(kT0 / 1000));
    ASSERT_TRUE(node(snapshot));
    framesWithGap(10, 1);
    monitor->deActivateDetector(snapshot);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(ost::host::countLog("xmlName"), 0u);
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].general->sceneMode, 5u);
    EXPECT_EQ(pending()[0].general->thermalLevel, 3);
}

TEST_F(FrameDropMonitorTest, PreviewNodeWithDropsIsMarked)
{
    previewStart(kT0, 3);
    framesWithGap(10, 1);
    previewEnd(kT0);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    ASSERT_EQ(pending().size(), 1u);
    EXPECT_EQ(pending()[0].general->sceneMode, 0x83u);
}

TEST_F(FrameDropMonitorTest, TenthItemForcesAnAcceptedSend)
{
    for (int i = 0; i < 10; ++i) {
        snapshotNodeWithOneDrop(1000 + 10 * static_cast<unsigned long>(i));
        ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    }
    auto sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->getInnerID(), 27);
    EXPECT_EQ(sent[0]->mData.perfData.size(), 10u);
    EXPECT_EQ(ost::host::countLog("maxCntReach call telvo:10"), 1u);
    EXPECT_EQ(ost::host::countLog("total:10,TimeOut():Deferred():InValid(0 1 2 3 4 5 6 7 8 9 ):Ready()"), 1u);
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(monitor->mTimerStatus.load());

    auto dfx = sentWithId(OstCamera::DfxFrameDropEvent::EVENT_ID);
    ASSERT_EQ(dfx.size(), 10u);
    auto first = ost::test::eventAs<OstCamera::DfxFrameDropEvent>(dfx[0]);
    EXPECT_EQ(first->info, std::to_string(kT0 / kSecond + 1));
}

TEST_F(FrameDropMonitorTest, RefusedBatchOfTenKeepsNine)
{
    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Verdict, 3);
    for (int i = 0; i < 10; ++i) {
        snapshotNodeWithOneDrop(1000 + 10 * static_cast<unsigned long>(i));
        ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    }
    auto items = pending();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].general->timeSeconds, static_cast<uint32_t>(kT0 / kSecond + 2));
    EXPECT_EQ(monitor->mSyncFutures.size(), 9u);
    EXPECT_EQ(ost::host::countLog("bad returnStatus:(0,3) waiting"), 1u);
    EXPECT_TRUE(sentWithId(OstCamera::DfxFrameDropEvent::EVENT_ID).empty());
    EXPECT_TRUE(monitor->mTimerStatus.load());  // re-armed for a later attempt

    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    EXPECT_FALSE(monitor->triggerEventReport("again"));
    EXPECT_EQ(monitor->mPtrTelvoCon->perfData.size(), 9u);  // below the limit nothing is dropped
}

TEST_F(FrameDropMonitorTest, UnansweredBatchIsDiscarded)
{
    const ost::host::TelvoAnswer answers[] = {ost::host::TelvoAnswer::NoFuture, ost::host::TelvoAnswer::Deferred,
                                              ost::host::TelvoAnswer::Late};
    for (auto answer : answers) {
        ost::host::setTelvoAnswer(answer, 0);
        snapshotNodeWithOneDrop(10);
        ASSERT_TRUE(monitor->waitForPendingJobs(5s));
        std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
        ASSERT_EQ(monitor->mPtrTelvoCon->perfData.size(), 1u);
        EXPECT_TRUE(monitor->triggerEventReport("timeOut"));
        EXPECT_TRUE(monitor->mPtrTelvoCon->perfData.empty());
        EXPECT_TRUE(monitor->mSyncFutures.empty());
    }
    EXPECT_TRUE(sentWithId(OstCamera::DfxFrameDropEvent::EVENT_ID).empty());
}

TEST_F(FrameDropMonitorTest, SurveyNamesReadySyncFutures)
{
    previewStart(kT0, 1);
    ost::host::advanceWallClock(kSecond);
    videoStart(59);
    framesWithGap(10, 1);
    monitor->Update(false);  // the video item carries the preview's (still open) sync future
    framesWithGap(30, 1);
    previewEnd(kT0);         // stopSync completes it with DONE_OK
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    ASSERT_EQ(pending().size(), 2u);

    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    EXPECT_TRUE(monitor->triggerEventReport("timeOut"));
    EXPECT_EQ(ost::host::countLog("total:2,TimeOut():Deferred():InValid():Ready(0->DONE_OK 1->DONE_OK )"), 1u);
    EXPECT_EQ(ost::host::countLog("send done,result:accept"), 1u);
}

TEST_F(FrameDropMonitorTest, ReportTimerSendsWhatIsPending)
{
    ost::setReportTimerDelayMsForTesting(30);
    monitor->createFrameDropDetector(kT0, 0, "snapshot", DropFrameFilterType::Snapshot, false);
    framesWithGap(10, 1);
    monitor->deActivateDetector(kT0);
    ASSERT_TRUE(ost::host::waitForTelvoEvents(1, 5s));
    ASSERT_TRUE(ost::test::waitUntil([&] { return ost::host::countLog("send done,result:accept") == 1; }));
    ASSERT_TRUE(ost::test::waitUntil([&] { return !monitor->mTimerStatus.load(); }));
    EXPECT_EQ(ost::host::countLog("timeOut call telvo:1"), 1u);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(sentWithId(OstCamera::DfxFrameDropEvent::EVENT_ID).size(), 1u);
    ost::setReportTimerDelayMsForTesting(0);
}

TEST_F(FrameDropMonitorTest, RefusedDfxEventDoesNotStopTheBatch)
{
    for (int i = 0; i < 2; ++i) {
        snapshotNodeWithOneDrop(10 + 10 * static_cast<unsigned long>(i));
    }
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    ost::host::setSendResult(-1);
    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    EXPECT_TRUE(monitor->triggerEventReport("timeOut"));
    EXPECT_EQ(ost::host::countLog("triggerEventReport send event failed at line:"), 2u);
    EXPECT_TRUE(monitor->mPtrTelvoCon->perfData.empty());
    EXPECT_EQ(ost::host::countLog("send done,result:accept"), 1u);
}

TEST_F(FrameDropMonitorTest, MissingMemorySampleReportsZeros)
{
    root.remove("/proc/meminfo");
    snapshotNodeWithOneDrop(10);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    auto items = pending();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].general->availMemMB, 0);
    EXPECT_NE(items[0].basicData.back().extraPairs.find(",FM:0MB,AM:0MB,"), std::string::npos);
}

TEST_F(FrameDropMonitorTest, ZoomUpdatesBeforeAnyPreview)
{
    monitor->UpdateZoomData(3, 1);
    EXPECT_EQ(nodeCount(), 0u);
    monitor->UpdateZoomData(3, 1);
    auto zoom = node(monitor->mZoomKey);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->mParentTimeStamp, monitor->mZoomKey);
    EXPECT_EQ(zoom->mDroppedGeneralInfo->sceneMode, 0u);
    EXPECT_EQ(ost::host::countLog("failed to find ParentTimeStamp"), 1u);
    // Closed by its timeout before any preview end: no new zoom node opens.
    monitor->deActivateDetector(monitor->mZoomKey);
    ost::host::advanceWallClock(kSecond);
    monitor->UpdateZoomData(3, 2);
    EXPECT_EQ(nodeCount(), 0u);
}

TEST_F(FrameDropMonitorTest, NothingPendingIsNothingToSend)
{
    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    EXPECT_TRUE(monitor->triggerEventReport("timeOut"));
    EXPECT_EQ(ost::host::countLog("no frameDropTelvo item, skipped op"), 1u);
    EXPECT_TRUE(reports().empty());
}

// --- Event intake and stream indications ------------------------------------------------------

TEST_F(FrameDropMonitorTest, EmptyUnknownAndMistypedEvents)
{
    EXPECT_EQ(monitor->ReceiveEvent(nullptr), -22);
    EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxFrameDropEvent>("x")), 0);
    EXPECT_EQ(ost::host::countLog("unknown eventId = 16391"), 1u);

    // The concrete event is the event's own shared pointer: an event that no shared pointer of its
    // own holds (a plain object, or a member of another shared object) is not read.
    OstCamera::DfxPreviewStartInd unowned(kT0, 1);
    struct Holder {
        OstCamera::DfxPreviewStartInd start{kT0, 2};
    };
    auto holder = std::make_shared<Holder>();
    const std::shared_ptr<Orm::IEvent> mistyped[] = {
        std::shared_ptr<Orm::IEvent>(std::shared_ptr<void>(), &unowned),
        std::shared_ptr<Orm::IEvent>(holder, &holder->start),
    };
    for (const auto& event : mistyped) {
        EXPECT_EQ(monitor->ReceiveEvent(event), 0);
    }
    EXPECT_EQ(nodeCount(), 0u);
    EXPECT_EQ(ost::host::countLog("bad event type for eventId = 16387"), 2u);
}

TEST_F(FrameDropMonitorTest, PreviewEndClosesTheZoomNodeAndResetsTheZoomFlow)
{
    previewStart(kT0 - kSecond, 1);
    monitor->UpdateZoomData(0, 1);
    monitor->UpdateZoomData(0, 1);
    ASSERT_EQ(nodeCount(), 2u);
    previewEnd(kT0 - kSecond);
    EXPECT_EQ(nodeCount(), 0u);
    EXPECT_FALSE(monitor->mZoomDetecting.load());
    EXPECT_FALSE(monitor->mZoomActive.load());
    EXPECT_FALSE(monitor->mZoomStatus.has_value());
    monitor->UpdateZoomData(0, 1);  // again a first update
    EXPECT_EQ(nodeCount(), 0u);
}

TEST_F(FrameDropMonitorTest, ZoomFlowDeactivatesAfterTwentyStableUpdates)
{
    monitor->UpdateZoomData(0, 1);
    EXPECT_FALSE(monitor->mZoomActive.load());
    EXPECT_EQ(ost::host::countLog("masterId:0, activeCamera:1"), 1u);
    monitor->UpdateZoomData(0, 2);
    EXPECT_EQ(ost::host::countLog("change from:1->2"), 1u);
    EXPECT_TRUE(monitor->mZoomActive.load());
    for (int i = 0; i < 19; ++i) {
        monitor->UpdateZoomData(0, 2);
    }
    EXPECT_TRUE(monitor->mZoomActive.load());
    monitor->UpdateZoomData(0, 2);
    EXPECT_FALSE(monitor->mZoomActive.load());
    for (int i = 0; i < 30; ++i) {
        monitor->UpdateZoomData(0, 2);
    }
    EXPECT_EQ(ost::host::countLog("mZoomStatus stable. deactive zoom detector"), 1u);
    EXPECT_EQ(nodeCount(), 1u);  // one zoom node for the whole flow
}

TEST_F(FrameDropMonitorTest, VideoStopPaths)
{
    monitor->Update(true);
    EXPECT_EQ(ost::host::countLog("video filter begin action ignore here"), 1u);
    monitor->Update(false);
    EXPECT_EQ(ost::host::countLog("Fail to stop video filter as mFilterStartTime invalid"), 1u);

    const unsigned long video = videoStart(59);
    EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxVideoStopInd>()), 0);
    EXPECT_EQ(ost::host::countLog("video filter begin to stop filter (" + std::to_string(video) + ")"), 1u);
    EXPECT_EQ(nodeCount(), 0u);
    monitor->Update(false);
    EXPECT_EQ(ost::host::countLog("Fail to stop video filter as mFilterStartTime invalid"), 2u);

    ost::host::advanceWallClock(kSecond);
    const unsigned long closedEarly = videoStart(59);
    monitor->deActivateDetector(closedEarly);
    monitor->Update(false);
    EXPECT_EQ(ost::host::countLog("fail to stop video filter (" + std::to_string(closedEarly) +
                                  "), no item in mFilterCon"),
              1u);

    ost::host::advanceWallClock(kSecond);
    videoStart(59);
    monitor->clearAll();
    EXPECT_FALSE(monitor->mFilterStartTime.has_value());
    EXPECT_EQ(ost::host::syncCalls().back().op, "clear");
}

TEST_F(FrameDropMonitorTest, WholePreviewWithVideoRecording)
{
    const unsigned long preview = kT0;
    previewStart(preview, 1);
    ost::host::advanceWallClock(2 * kSecond);
    const unsigned long video = videoStart(59);
    unsigned long id = 1;
    unsigned int seq = 1;
    for (int i = 0; i < 50; ++i, ++id, ++seq) {
        if (i == 10) {
            seq += 3;  // three frames lost
        }
        if (i == 30) {
            seq += 1;
        }
        frame(id, seq);
    }
    EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxVideoStopInd>()), 0);
    for (int i = 0; i < 10; ++i, ++id, ++seq) {
        frame(id, seq);
    }
    previewEnd(preview);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));

    EXPECT_EQ(recordCount("MOVIE", "MIN_3_MAX_4"), 1);
    EXPECT_EQ(sentWithId(OstCamera::FrameDropDetail::EVENT_ID).size(), 2u);
    auto items = pending();
    ASSERT_EQ(items.size(), 1u);  // the preview saw no drop of its own
    EXPECT_EQ(items[0].general->timeSeconds, static_cast<uint32_t>(video / kSecond));
    EXPECT_EQ(items[0].basicData.back().extraPairs, "1F:1,LF:50,FM:200MB,AM:1024MB,TM:8GB");

    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    monitor->trySendToTelvoManager("timeOut");
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0]->mData.perfData.size(), 1u);
    auto dfx = sentWithId(OstCamera::DfxFrameDropEvent::EVENT_ID);
    ASSERT_EQ(dfx.size(), 1u);
    EXPECT_EQ(ost::test::eventAs<OstCamera::DfxFrameDropEvent>(dfx[0])->info,
              std::to_string(video / kSecond));
    EXPECT_FALSE(monitor->mTimerStatus.load());
}

}  // namespace

// --- Test seam ------------------------------------------------------------------------------------

TEST_F(FrameDropMonitorTest, ResetForTestingLeavesTheMonitorAsBuilt)
{
    snapshotNodeWithOneDrop(10);  // one pending item, report timer armed
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    ASSERT_EQ(pending().size(), 1u);
    previewStart(kT0, 1);
    const unsigned long video = videoStart(59);
    framesWithGap(20, 2);
    monitor->bindFrameDropDetector(video / 1000, "IMG_1.jpg");
    ost::host::clearTelvoEvents();

    monitor->resetForTesting();

    EXPECT_EQ(nodeCount(), 0u);
    EXPECT_TRUE(pending().empty());
    EXPECT_FALSE(monitor->mTimerStatus.load());
    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        EXPECT_TRUE(monitor->mJpegNameCon.empty());
        EXPECT_FALSE(monitor->mFilterStartTime.has_value());
        EXPECT_EQ(monitor->mPreviewStartKey, 0u);
    }
    // The dropped nodes were neither counted nor reported, and a video stop finds no video.
    monitor->Update(false);
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));
    EXPECT_EQ(recordCount("MOVIE", "TWO"), 0);
    EXPECT_TRUE(reports().empty());
    // The same keys open again.
    previewStart(kT0, 1);
    monitor->createFrameDropDetector(video, 59, "video", DropFrameFilterType::Video, false);
    EXPECT_EQ(nodeCount(), 2u);
}
