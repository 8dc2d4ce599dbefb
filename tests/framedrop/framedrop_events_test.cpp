// The process-wide frame-drop monitor as the library builds it at load time: its connection to the
// event agency, and stream events published on the host event bus reaching it on the framework's
// thread. Every scenario runs in a child process of its own, so each starts from a fresh monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "EventCasts.h"
#include "ostrec/BootPerfProxy.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/WrapperEvent.h"

using namespace std::chrono_literals;
using ost::DropFrameFilterType;
using ost::DroppedFrameCon;
using ost::FrameDropMonitor;

namespace {

constexpr unsigned long kT0 = 1700000000000000UL;
constexpr unsigned long kSecond = 1000000UL;

size_t androidWarnings(const std::string& fragment)
{
    size_t count = 0;
    for (const ost::host::LogLine& line : ost::host::logLines()) {
        if (line.text.find(fragment) != std::string::npos) {
            EXPECT_EQ(line.sink, ost::host::Sink::Android);
            EXPECT_EQ(line.priority, ANDROID_LOG_WARN);
            EXPECT_EQ(line.tag, "FrameDropMonitor");
            ++count;
        }
    }
    return count;
}

class FrameDropStartupTest : public ::testing::Test {
protected:
    void SetUp() override { root.makeDir("/data/vendor/camera"); }

    ost::test::DeviceRoot root;
};

// --- What the monitor did while the library loaded ---------------------------------------------

OST_CHILD_TEST(FrameDropStartupChild, ConnectedAndSubscribed)
{
    EXPECT_EQ(ost::host::countLog("constructor ok, flag: 0, (30, 200)(10, 600)"), 1u);
    const auto clients = ost::host::eventClients();
    EXPECT_EQ(std::count(clients.begin(), clients.end(), "FrameDropMonitor"), 1);
    std::vector<uint32_t> ids = ost::host::subscriptions("FrameDropMonitor");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{16386, 16387, 16388}));
    EXPECT_TRUE(FrameDropMonitor::getInstance()->m_eventClient);
}

OST_CHILD_TEST(FrameDropStartupChild, NoEventAgency)
{
    EXPECT_EQ(androidWarnings("eventAgency == nullptr is true!"), 1u);
    EXPECT_FALSE(FrameDropMonitor::getInstance()->m_eventClient);
    EXPECT_EQ(ost::host::countLog("eventAgency == nullptr", ost::host::Sink::Diagnostic), 0u);
}

OST_CHILD_TEST(FrameDropStartupChild, NoEventClient)
{
    EXPECT_EQ(androidWarnings("m_eventClient == nullptr is true!"), 1u);
    EXPECT_FALSE(FrameDropMonitor::getInstance()->m_eventClient);
    // Direct calls still work; sends through the missing client report failure.
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    monitor->setDropedVideoGeneralDetail(59, DropFrameFilterType::Video);
    auto onDrop = [](unsigned long bad, unsigned int missing, DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(bad, missing, 1.0f, 0, 0, con);
    };
    monitor->onFilter(DropFrameFilterType::Video, 1, 1, 0, onDrop);
    monitor->onFilter(DropFrameFilterType::Video, 2, 3, 0, onDrop);
    EXPECT_EQ(ost::host::countLog("onFilter send event failed at line:"), 1u);
    monitor->Update(false);
    EXPECT_TRUE(monitor->waitForPendingJobs(5s));
}

OST_CHILD_TEST(FrameDropStartupChild, SubscriptionRefused)
{
    // The host answers subscriptions with 0 at load; a refused renewal is only logged.
    ost::host::setSubscribeResult(-5);
    FrameDropMonitor::getInstance()->SubscribeEvent({16386});
    EXPECT_EQ(ost::host::countLog("SubscribeEvents failed, ret = -5"), 1u);
}

OST_CHILD_TEST(FrameDropStartupChild, NoThermalObserver)
{
    // The observer is looked up once, on first use, and kept for the life of the process.
    ost::host::setThermalObserverAvailable(false);
    EXPECT_EQ(FrameDropMonitor::getThermalLevel(), 255);
    EXPECT_EQ(ost::host::countLog("failed, return default"), 1u);
    ost::host::setThermalObserverAvailable(true);
    ost::host::setThermalLevel(2);
    EXPECT_EQ(FrameDropMonitor::getThermalLevel(), 255);
}

TEST_F(FrameDropStartupTest, ConnectsToTheAgencyAndSubscribes)
{
    OST_EXPECT_CHILD_PASSES("FrameDropStartupChild.ConnectedAndSubscribed", root.path());
}

TEST_F(FrameDropStartupTest, WorksWithoutEventAgency)
{
    OST_EXPECT_CHILD_PASSES("FrameDropStartupChild.NoEventAgency", root.path(), {{"OST_HOST_NO_EVENT_AGENCY", "1"}});
}

TEST_F(FrameDropStartupTest, WorksWithoutEventClient)
{
    OST_EXPECT_CHILD_PASSES("FrameDropStartupChild.NoEventClient", root.path(), {{"OST_HOST_NO_EVENT_CLIENT", "1"}});
}

TEST_F(FrameDropStartupTest, MissingThermalObserverGivesLevel255)
{
    OST_EXPECT_CHILD_PASSES("FrameDropStartupChild.NoThermalObserver", root.path());
}

TEST_F(FrameDropStartupTest, RefusedSubscriptionIsLogged)
{
    OST_EXPECT_CHILD_PASSES("FrameDropStartupChild.SubscriptionRefused", root.path());
}

// --- Events through the bus --------------------------------------------------------------------

int movieCount(FrameDropMonitor* monitor, const std::string& label)
{
    std::lock_guard<std::mutex> lock(*monitor->mRecordLock);
    auto& group = monitor->mRecord->records[ost::XML_RECORDER::FRAME_RECORDER];
    auto found = group.find("MOVIE");
    if (found == group.end()) {
        return -1;
    }
    return found->second.counters[label];
}

// The count of `bucket` in the record `name` of the statistics file, -1 when absent.
int fileCount(const std::string& name, const std::string& bucket)
{
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile((ost::host::deviceRoot() + "/data/vendor/camera/scanRecord.xml").c_str()) != tinyxml2::XML_SUCCESS) {
        return -1;
    }
    for (auto* record = doc.RootElement()->FirstChildElement("FrameRecord"); record != nullptr;
         record = record->NextSiblingElement("FrameRecord")) {
        const char* recordName = record->Attribute("Name");
        if (recordName != nullptr && name == recordName) {
            auto* counter = record->FirstChildElement(bucket.c_str());
            return counter != nullptr && counter->GetText() != nullptr ? std::stoi(counter->GetText()) : -1;
        }
    }
    return -1;
}

OST_CHILD_TEST(FrameDropEventsChild, PreviewStartArrivesOnTheFrameworkThread)
{
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    ost::host::clearLog();
    {
        // The node lock is held here, so the event can only be handled on another thread, once
        // the lock is free again.
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(kT0, 7));
        EXPECT_TRUE(monitor->mFilterCon.empty());
    }
    ost::host::drainEvents();
    EXPECT_EQ(ost::host::countLog("Rec PREVIEW_START_IND (" + std::to_string(kT0) + ", 7)"), 1u);
    std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
    ASSERT_EQ(monitor->mFilterCon.count(kT0), 1u);
    EXPECT_EQ(monitor->mFilterCon[kT0]->mType, DropFrameFilterType::Preview);
    EXPECT_EQ(monitor->mPreviewStartKey, kT0);
}

OST_CHILD_TEST(FrameDropEventsChild, PreviewWithVideoRecordingEndsInRecordAndReport)
{
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    ost::host::setWallClock(kT0 + 3 * kSecond);
    ost::host::clearSentEvents();
    ost::host::clearTelvoEvents();

    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(kT0, 1));
    ost::host::drainEvents();
    const int moviesBefore = movieCount(monitor, "MIN_5_MAX_9");
    monitor->setDropedVideoGeneralDetail(59, DropFrameFilterType::Video);
    const unsigned long video = kT0 + 3 * kSecond;

    auto onDrop = [](unsigned long bad, unsigned int missing, DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(bad, missing, 16.6f, 1, 2, con);
    };
    unsigned int sequence = 0;
    for (unsigned long id = 1; id <= 40; ++id) {
        sequence += (id == 20) ? 6 : 1;  // five frames lost before frame 20
        monitor->onFilter(DropFrameFilterType::Video, id, sequence, 3, onDrop);
    }
    ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(kT0));
    ost::host::drainEvents();
    ASSERT_TRUE(monitor->waitForPendingJobs(5s));

    {
        std::lock_guard<std::mutex> lock(monitor->mFilterMutex);
        EXPECT_TRUE(monitor->mFilterCon.empty());
    }
    EXPECT_EQ(moviesBefore, 0);
    EXPECT_EQ(movieCount(monitor, "MIN_5_MAX_9"), 1);
    EXPECT_EQ(fileCount("MOVIE", "MIN_5_MAX_9"), 1);
    size_t details = 0;
    for (const auto& sent : ost::host::sentEvents()) {
        if (auto detail = ost::test::eventAs<OstCamera::FrameDropDetail>(sent.event)) {
            EXPECT_EQ(sent.client, "FrameDropMonitor");
            EXPECT_EQ(detail->parentTimeStamp, kT0);
            EXPECT_EQ(detail->frameId, 20u);
            ++details;
        }
    }
    EXPECT_EQ(details, 1u);

    std::lock_guard<ost::platform::Mutex> lock(monitor->mReportMutex);
    ASSERT_EQ(monitor->mPtrTelvoCon->perfData.size(), 1u);
    monitor->trySendToTelvoManager("timeOut");
    auto events = ost::host::telvoEvents();
    ASSERT_EQ(events.size(), 1u);
    auto report = ost::test::telvoAs<ost::WrapperEvent<TELVO_FRAME_DROP_REPORT, ost::telvoVideoPerfCon>>(events[0]);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->mData.perfData.size(), 1u);
    const auto& item = report->mData.perfData[0];
    EXPECT_EQ(item.general->sceneMode, 59u);
    EXPECT_EQ(item.general->timeSeconds, static_cast<uint32_t>(video / kSecond));
    ASSERT_EQ(item.basicData.size(), 2u);
    EXPECT_EQ(item.basicData[0].bucket, 5);
    EXPECT_EQ(item.basicData[0].dropPairs, "(19,5)");
    EXPECT_EQ(item.basicData[0].startSeconds, static_cast<int32_t>(kT0 / kSecond));
    EXPECT_EQ(item.basicData[1].bucket, 11);
    EXPECT_EQ(ost::host::countLog("Ready(0->DONE_OK )"), 1u);
    size_t dfx = 0;
    for (const auto& sent : ost::host::sentEvents()) {
        if (auto drop = ost::test::eventAs<OstCamera::DfxFrameDropEvent>(sent.event)) {
            EXPECT_EQ(drop->info, std::to_string(video / kSecond));
            ++dfx;
        }
    }
    EXPECT_EQ(dfx, 1u);
}

TEST_F(FrameDropStartupTest, PublishedEventsReachTheMonitorOnTheFrameworkThread)
{
    OST_EXPECT_CHILD_PASSES("FrameDropEventsChild.PreviewStartArrivesOnTheFrameworkThread", root.path());
}

TEST_F(FrameDropStartupTest, PreviewWithVideoRecordingThroughEvents)
{
    OST_EXPECT_CHILD_PASSES("FrameDropEventsChild.PreviewWithVideoRecordingEndsInRecordAndReport", root.path());
}

}  // namespace
