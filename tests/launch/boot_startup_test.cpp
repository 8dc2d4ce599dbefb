// Launch monitor with the library's start-up: the configuration read while the library loads
// decides which launch is slow, and the process exits cleanly while report jobs and timer expiries
// of the monitor are still on their way.
#include <gtest/gtest.h>

#include "ostrec/BootPerfMonitor.h"
#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/TimerControl.h"
#include "ostrec/WrapperEvent.h"

namespace ost {
namespace {

constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;

const char* const kConfig = R"(<MonitorConfig>
  <BootConfig>
    <BootItem>
      <Item Name="CameraModeApp" DefaultErrorThreshold="5000">
        <TimeOutThreshold AppPackageName="com.quenlar.camera" Error="100"/>
      </Item>
    </BootItem>
  </BootConfig>
</MonitorConfig>
)";

void prepareDevice(test::DeviceRoot& root)
{
    root.writeFile("/odm/etc/camera/monitor_config.xml", kConfig);
    root.writeFile("/proc/meminfo", "MemTotal: 4000000 kB\nMemAvailable: 1024000 kB\n");
    root.makeDir("/data/vendor/camera");
    root.installQuiddle();
}

// `thermalLevel` other than -1 is the level the pipeline reports during the launch.
void recordSlowLaunch(BootPerfMonitor& m, int cameraId, int thermalLevel = -1)
{
    m.cameraOpenAction(cameraId);
    if (thermalLevel != -1) {
        m.setThermelLevel(thermalLevel, "pipeline");
    }
    m.setAppName("com.quenlar.camera");
    host::advanceWallClock(150000);
    m.setBootMonitorPoint("OPEN", false, 0);
    m.updateIndex(cameraId, 0);
    {
        ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
        host::advanceWallClock(50000);
    }
    m.reProcessCaptureResCondMeet(0);
    m.processCaptureResAction(0);
    m.removeFromActiveList(cameraId);
}

OST_CHILD_TEST(BootStartupChild, ConfiguredThresholdJudgesTheLaunch)
{
    host::setWallClock(kT0);
    BootPerfMonitor& m = BootPerfMonitor::GetInstance();
    EXPECT_NE(m.eventClient, nullptr);
    recordSlowLaunch(m, 0);  // 200 ms against a threshold of 100 ms
    ASSERT_TRUE(test::waitUntil([&m] { return m.getValidCount() == 1; }));
    std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
    EXPECT_EQ(m.mTelvoMsg[0].actualCost, 200);
    EXPECT_EQ(m.mTelvoMsg[0].cfgThreshold.rfind("100(", 0), 0u);
    EXPECT_EQ(m.mTelvoMsg[0].startMemory, 1000 | (4 << 16));
    EXPECT_EQ(m.mTelvoMsg[0].bootBeginTime, static_cast<int64_t>(kT0));
}

TEST(BootStartup, ConfiguredThresholdJudgesTheLaunch)
{
    test::DeviceRoot root;
    prepareDevice(root);
    OST_EXPECT_CHILD_PASSES("BootStartupChild.ConfiguredThresholdJudgesTheLaunch", root.path());
}

// Without a thermal observer at the first report the level stays -1 for good (the observer is
// looked up once), a level set by the pipeline is kept, and without an event client every line of
// an accepted batch logs its failed announcement while the batch still counts as sent.
OST_CHILD_TEST(BootStartupChild, NoThermalObserverNorEventClient)
{
    host::setWallClock(kT0);
    host::setThermalObserverAvailable(false);
    host::setEventClientAvailable(false);
    BootPerfMonitor& m = BootPerfMonitor::GetInstance();
    EXPECT_EQ(m.eventClient, nullptr);
    recordSlowLaunch(m, 0);
    ASSERT_TRUE(test::waitUntil([&m] { return m.getValidCount() == 1; }));
    EXPECT_EQ(host::countLog("get thermalLevel failed"), 1u);

    host::setThermalObserverAvailable(true);
    host::setThermalLevel(4);
    recordSlowLaunch(m, 0);
    ASSERT_TRUE(test::waitUntil([&m] { return m.getValidCount() == 2; }));
    EXPECT_EQ(host::countLog("get thermalLevel failed"), 2u);

    recordSlowLaunch(m, 0, 2);
    ASSERT_TRUE(test::waitUntil([&m] { return m.getValidCount() == 3; }));
    EXPECT_EQ(host::countLog("get thermalLevel failed"), 2u);

    std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
    ASSERT_EQ(m.mTelvoMsg.size(), 3u);
    EXPECT_EQ(m.mTelvoMsg[0].thermalLevel, -1);
    EXPECT_EQ(m.mTelvoMsg[1].thermalLevel, -1);
    EXPECT_EQ(m.mTelvoMsg[2].thermalLevel, 2);
    EXPECT_TRUE(m.triggerEventReport("timeOut"));
    EXPECT_EQ(host::countLog("triggerEventReport send event failed at line:"), 3u);
    EXPECT_TRUE(m.mTelvoMsg.empty());
}

TEST(BootStartup, NoThermalObserverNorEventClient)
{
    test::DeviceRoot root;
    prepareDevice(root);
    OST_EXPECT_CHILD_PASSES("BootStartupChild.NoThermalObserverNorEventClient", root.path());
}

// Exits with report jobs queued and a report timer about to fire: nothing may touch the monitor
// once it is gone, and the exit must neither crash nor hang.
OST_CHILD_TEST(BootStartupChild, ExitWithWorkInFlight)
{
    host::setWallClock(kT0);
    setReportTimerDelayMsForTesting(1);
    BootPerfMonitor& m = BootPerfMonitor::GetInstance();
    for (int launch = 0; launch < 12; ++launch) {
        recordSlowLaunch(m, 0);
    }
    // The test ends here; the process exits with the report jobs and the timer still pending.
}

TEST(BootStartup, ExitWithWorkInFlight)
{
    test::DeviceRoot root;
    prepareDevice(root);
    for (int run = 0; run < 3; ++run) {
        OST_EXPECT_CHILD_PASSES("BootStartupChild.ExitWithWorkInFlight", root.path());
    }
}

}  // namespace
}  // namespace ost
