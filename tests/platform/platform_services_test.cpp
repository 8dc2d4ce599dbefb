#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "EventCasts.h"
#include "CamHalCmdUtils.h"
#include "DevicePaths.h"
#include "HostPlatform.h"
#include "MediaServices.h"
#include "Properties.h"
#include "SecureC.h"
#include "TestSupport.h"
#include "ThermalService.h"
#include "WallClock.h"
#include "ostrec/WrapperEvent.h"

using namespace std::chrono_literals;

namespace {
class HostPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }
    void TearDown() override { ost::host::resetAll(); }
};

TEST_F(HostPlatformTest, DevicePathsResolveUnderTheDeviceRoot)
{
    ost::test::DeviceRoot root;
    root.activate();
    root.writeFile("/proc/meminfo", "MemTotal: 1 kB\n");
    const std::string resolved = ost::platform::devicePath("/proc/meminfo");
    EXPECT_EQ(resolved, root.path() + "/proc/meminfo");
    std::ifstream in(resolved);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "MemTotal: 1 kB");
}

TEST_F(HostPlatformTest, ManualWallClockStaysPutUntilMoved)
{
    ost::host::setWallClock(1'700'000'000'123'456ull);
    timeval tv{};
    ost::platform::wallClockGettimeofday(&tv);
    EXPECT_EQ(tv.tv_sec, 1'700'000'000);
    EXPECT_EQ(tv.tv_usec, 123'456);
    ost::host::advanceWallClock(900'000);
    ost::platform::wallClockGettimeofday(&tv);
    EXPECT_EQ(tv.tv_sec, 1'700'000'001);
    EXPECT_EQ(tv.tv_usec, 23'456);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        ost::platform::wallClockNow().time_since_epoch());
    EXPECT_EQ(now.count(), 1'700'000'001'023'456ll);
}

TEST_F(HostPlatformTest, PropertiesAnswerFromTheTableElseTheDefault)
{
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("ro.logsystem.usertype", value, "0"), 1);
    EXPECT_STREQ(value, "0");
    ost::host::setProperty("ro.logsystem.usertype", "0x6");
    property_get("ro.logsystem.usertype", value, "0");
    EXPECT_STREQ(value, "0x6");
    ost::host::setProperty("long", std::string(200, 'a'));
    EXPECT_EQ(property_get("long", value, ""), PROPERTY_VALUE_MAX - 1);
    ost::host::clearProperty("ro.logsystem.usertype");
    property_get("ro.logsystem.usertype", value, "fallback");
    EXPECT_STREQ(value, "fallback");
}

TEST_F(HostPlatformTest, MonitoringServiceAnswersAsSet)
{
    auto event = std::make_shared<ost::WrapperEvent<TELVO_TRACE_DUMP, int>>(1);
    auto* telvo = TelvoManager::GetInstance();

    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Verdict, 3);
    std::future<int> verdict = telvo->reportMsgImpl(event);
    ASSERT_EQ(verdict.wait_for(0ms), std::future_status::ready);
    EXPECT_EQ(verdict.get(), 3);

    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::NoFuture);
    EXPECT_FALSE(telvo->reportMsgImpl(event).valid());

    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Deferred);
    EXPECT_EQ(telvo->reportMsgImpl(event).wait_for(0ms), std::future_status::deferred);

    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Late, 0);
    {
        std::future<int> dropped = telvo->reportMsgImpl(event);
        EXPECT_EQ(dropped.wait_for(0ms), std::future_status::timeout);
    }  // dropping an unfinished future does not wait for the verdict
    std::future<int> late = telvo->reportMsgImpl(event);
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(late.get(), 0);

    EXPECT_TRUE(ost::host::waitForTelvoEvents(5, 1s));
    EXPECT_EQ(ost::host::telvoEvents().size(), 5u);
    EXPECT_EQ(ost::host::telvoEvents()[0], event);
}

TEST_F(HostPlatformTest, WrapperEventsCarryTheirIdAndACopyOfThePayload)
{
    std::vector<int> pending = {1, 2, 3};
    auto event = std::make_shared<ost::WrapperEvent<TELVO_BOOT_REPORT, std::vector<int>>>(pending);
    pending.clear();
    EXPECT_EQ(event->mData, (std::vector<int>{1, 2, 3}));
    std::shared_ptr<TelvoEventBase> base = event;
    EXPECT_EQ(base->getInnerID(), 25);
    EXPECT_EQ((ost::WrapperEvent<TELVO_AF_BIGDATA_NOTE, int>(0).getInnerID()), 14);
    EXPECT_EQ((ost::WrapperEvent<TELVO_TRACE_DUMP, int>(0).getInnerID()), 26);
    EXPECT_EQ((ost::WrapperEvent<TELVO_FRAME_DROP_REPORT, int>(0).getInnerID()), 27);
    EXPECT_EQ((ost::WrapperEvent<TELVO_SCAN_STATISTICS, int>(0).getInnerID()), 30);

    EXPECT_EQ(OstCamera::DfxBootTimeoutEvent("x").GetEventId(), 16390u);
    EXPECT_EQ(OstCamera::FrameDropDetail(1, 2).GetEventId(), 16389u);
    EXPECT_EQ(OstCamera::DfxFrameDropEvent("x").GetEventId(), 16391u);
}

TEST_F(HostPlatformTest, EventBaseAccessorsAndScopeCopies)
{
    OstCamera::DfxFrameDropEvent event("info");
    EXPECT_FALSE(event.GetSyncStatus());
    EXPECT_EQ(event.GetPriority(), 0);
    Orm::EventProperty scope;
    scope.scopeValue = 4;
    scope.scopeIds = {1, 2};
    event.SetAgencyScope(scope);
    Orm::EventProperty out;
    event.GetAgencyScope(out);
    EXPECT_EQ(out.scopeValue, 4);
    EXPECT_EQ(out.scopeIds, (std::vector<uint32_t>{1, 2}));
    const Orm::EventProperty& same = out;
    out = same;  // self-assignment keeps the value
    EXPECT_EQ(out.scopeIds.size(), 2u);
}

TEST_F(HostPlatformTest, SendEventReportsTheClientsAnswer)
{
    auto* agency = DfxMonitorAgency::GetInstance();
    EXPECT_FALSE(agency->sendEvent<OstCamera::DfxBootTimeoutEvent>(nullptr, std::string("lost")));

    auto client = agency->GetEventAgency()->CreateEventClient("SenderClient");
    ASSERT_TRUE(client);
    EXPECT_TRUE(agency->sendEvent<OstCamera::DfxBootTimeoutEvent>(client, std::string("accepted")));
    ost::host::setSendResult(-1);
    EXPECT_FALSE(agency->sendEvent<OstCamera::DfxFrameDropEvent>(client, std::string("refused")));

    const auto sent = ost::host::sentEvents();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].client, "SenderClient");
    EXPECT_EQ(ost::test::eventAs<OstCamera::DfxBootTimeoutEvent>(sent[0].event)->info, "accepted");
    EXPECT_EQ(sent[1].event->GetEventId(), 16391u);
}

TEST_F(HostPlatformTest, PublishedEventsReachSubscribedClientsOnTheFrameworkThread)
{
    auto agency = DfxMonitorAgency::GetInstance()->GetEventAgency();
    auto subscribed = agency->CreateEventClient("Subscribed");
    auto other = agency->CreateEventClient("Other");
    ASSERT_EQ(subscribed->SubscribeEvents({OstCamera::DfxPreviewStartInd::EVENT_ID}), 0);
    ASSERT_EQ(other->SubscribeEvents({OstCamera::DfxPreviewEndInd::EVENT_ID}), 0);

    std::mutex mutex;
    std::vector<uint32_t> received;
    std::thread::id deliveryThread;
    subscribed->RegisterEventHandler([&](std::shared_ptr<Orm::IEvent> event) {
        std::lock_guard<std::mutex> lock(mutex);
        auto start = ost::test::eventAs<OstCamera::DfxPreviewStartInd>(event);
        received.push_back(start ? start->sceneMode : 0);
        deliveryThread = std::this_thread::get_id();
        return 0;
    });
    int othersDeliveries = 0;
    other->RegisterEventHandler([&](std::shared_ptr<Orm::IEvent>) {
        std::lock_guard<std::mutex> lock(mutex);
        ++othersDeliveries;
        return 0;
    });

    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(100, 59));
    ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
    ost::host::drainEvents();
    // After this no delivery to the handlers (and their references to this frame) runs.
    subscribed->RegisterEventHandler(nullptr);
    other->RegisterEventHandler(nullptr);

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(received, (std::vector<uint32_t>{59}));
    EXPECT_NE(deliveryThread, std::this_thread::get_id());
    EXPECT_EQ(othersDeliveries, 0);
    EXPECT_EQ(ost::host::subscriptions("Subscribed"), (std::vector<uint32_t>{16387}));
}

TEST_F(HostPlatformTest, UnavailableAgencyClientAndRefusedSubscription)
{
    ost::host::setEventAgencyAvailable(false);
    EXPECT_FALSE(DfxMonitorAgency::GetInstance()->GetEventAgency());
    ost::host::setEventAgencyAvailable(true);
    ost::host::setEventClientAvailable(false);
    EXPECT_FALSE(DfxMonitorAgency::GetInstance()->GetEventAgency()->CreateEventClient("None"));
    ost::host::setEventClientAvailable(true);
    ost::host::setSubscribeResult(-5);
    auto client = DfxMonitorAgency::GetInstance()->GetEventAgency()->CreateEventClient("Refused");
    EXPECT_EQ(client->SubscribeEvents({1}), -5);
    EXPECT_TRUE(ost::host::subscriptions("Refused").empty());
}

TEST_F(HostPlatformTest, SyncFuturesCompleteOnStopClearOrByHand)
{
    ISyncInterface& sync = SyncManager::getInstance();
    auto stopped = sync.startSync(1).second;
    auto cleared = sync.startSync(2).second;
    auto byHand = sync.startSync(3).second;
    ost::host::completeSync(3, MAX_FILE_REACHED);
    sync.stopSync(1);
    sync.clearSync();
    EXPECT_EQ(stopped.get(), DONE_OK);
    EXPECT_EQ(cleared.get(), DESTORY);
    EXPECT_EQ(byHand.get(), MAX_FILE_REACHED);
    ost::host::setStartSyncGivesFuture(false);
    EXPECT_FALSE(sync.startSync(4).second.valid());

    const auto calls = ost::host::syncCalls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].op, "start");
    EXPECT_EQ(calls[3].op, "stop");
    EXPECT_EQ(calls[3].key, 1u);
    EXPECT_EQ(calls[4].op, "clear");
}

TEST_F(HostPlatformTest, ThermalClickDownAndMediaServices)
{
    ost::host::setThermalLevel(3);
    auto observer = CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel");
    ASSERT_TRUE(observer);
    EXPECT_EQ(observer->GetThermalLevel(), 3);
    ost::host::setThermalObserverAvailable(false);
    EXPECT_FALSE(CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));

    EXPECT_FALSE(ost::host::lastClickDownTime());
    CamHalCmdUtils::getInstance().SetClickDownTime(1234);
    EXPECT_EQ(ost::host::lastClickDownTime(), 1234);

    KRV::GetKRVInstance()->GetVideoAttr()->closeTime = 77;
    DWQ::GetDWQInstance()->ReportVideoAttr(*KRV::GetKRVInstance()->GetVideoAttr());
    EXPECT_EQ(ost::host::videoAttr().closeTime, 77);
    EXPECT_EQ(ost::host::videoAttrReports(), 1);
    ost::host::setMediaReportServiceAvailable(false);
    EXPECT_EQ(DWQ::GetDWQInstance(), nullptr);

    ost::host::resetAll();
    EXPECT_EQ(ost::host::videoAttr().closeTime, 0);
    EXPECT_EQ(ost::host::videoAttrReports(), 0);
    EXPECT_FALSE(ost::host::lastClickDownTime());
    EXPECT_TRUE(CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));
}

TEST_F(HostPlatformTest, FixedVectorKeepsFirstHighestLowest)
{
    KRV::WechatVideo::FixedVector<int, 3> series;
    for (int sample : {40, 45, 38, 41}) {
        series.emplace_back(sample);
    }
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0], 40);
    EXPECT_EQ(series[1], 45);
    EXPECT_EQ(series[2], 38);
}

TEST_F(HostPlatformTest, BoundedCopiesRefuseWhatDoesNotFit)
{
    char small[4];
    EXPECT_NE(memcpy_s(small, sizeof(small), "abcdef", 6), 0);
    EXPECT_EQ(memcpy_s(small, sizeof(small), "abc", 4), 0);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(snprintf_s(small, sizeof(small), sizeof(small) - 1, "%d", 123), 3);
    EXPECT_EQ(snprintf_s(small, sizeof(small), sizeof(small) - 1, "%d", 12345), -1);
    int parsed = 0;
    EXPECT_EQ(sscanf_s("42", "%d", &parsed), 1);
    EXPECT_EQ(parsed, 42);
}

// Start-up state: a child process sees the device root and environment prepared for it.
OST_CHILD_TEST(HostStartupChild, SeesPreparedRootAndEnvironment)
{
    std::ifstream in(ost::platform::devicePath("/proc/device-tree/product_name_camera/product-name"));
    std::string name;
    std::getline(in, name);
    EXPECT_EQ(name, "ProductX");
    EXPECT_FALSE(DfxMonitorAgency::GetInstance()->GetEventAgency());
    EXPECT_FALSE(CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));
}

TEST(HostStartup, ChildRunsWithItsOwnDeviceRootAndEnvironment)
{
    ost::test::DeviceRoot root;
    root.writeFile("/proc/device-tree/product_name_camera/product-name", "ProductX\n");
    OST_EXPECT_CHILD_PASSES("HostStartupChild.SeesPreparedRootAndEnvironment", root.path(),
                            {{"OST_HOST_NO_EVENT_AGENCY", "1"}, {"OST_HOST_NO_THERMAL", "1"}});
}

OST_CHILD_TEST(HostStartupChild, RunsAtAll) {}

// A cross build's test programs cannot start themselves without a binfmt handler: the child is
// started through the emulator the environment names, never directly.
TEST(HostStartup, ChildStartsThroughTheConfiguredEmulator)
{
    ost::test::DeviceRoot root;
    const std::string log = root.hostPath("/emulator.log");
    OST_EXPECT_CHILD_PASSES("HostStartupChild.RunsAtAll", root.path(),
                            {{"OSTREC_EMULATOR", ost::test::loggingEmulator(log)}});
    EXPECT_NE(root.readFile("/emulator.log").find("--gtest_filter=HostStartupChild.DISABLED_InChild_RunsAtAll"),
              std::string::npos);
}

TEST(HostStartup, AFailingOrMissingChildTestIsReported)
{
    ost::test::DeviceRoot root;
    EXPECT_NE(ost::test::runTestInChild("HostStartupChild.SeesPreparedRootAndEnvironment", root.path()).exitCode, 0);
    EXPECT_NE(ost::test::runTestInChild("HostStartupChild.NoSuchTest", root.path()).exitCode, 0);
}
}  // namespace
