// The library's start-up does not depend on the order in which its units are linked: every object
// built while the library loads (the configuration and record holder, the frame-drop monitor) and
// the launch monitor built on first use find what they read from other units ready. This program
// is built twice, against the library linked in its listed order and against the same units linked
// in reverse order (startup_order_reversed_test), so a unit whose static initialisation reads
// another unit's statics fails in one of the two, whichever order puts the reader first.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ActionMap.h"
#include "ostrec/BootPerfMonitor.h"
#include "ostrec/BootPerfProxy.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "ostrec/IFrameDropDetector.h"
#include "records/PackageLists.h"
#include "TestSupport.h"

namespace ost {
namespace {

const char* const kConfig = R"(<MonitorConfig><BootConfig><BootItem>
  <Item Name="CameraModeApp" DefaultErrorThreshold="5000">
    <TimeOutThreshold AppPackageName="com.quenlar.camera" Error="100"/>
  </Item>
</BootItem></BootConfig></MonitorConfig>
)";

OST_CHILD_TEST(StartupOrderChild, ProxyBuiltAtLoad)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    EXPECT_EQ(proxy, BootPerfProxy::bootPerfInstance);
    EXPECT_TRUE(proxy->mConfigLoaded);
    EXPECT_EQ(proxy->getErrThreshold("com.quenlar.camera", CAMERA_MODE_APP), std::make_tuple(100, 0));
    EXPECT_EQ(host::countLog("branch one ok, forceReset 0 and init"), 1u);
    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    EXPECT_EQ(proxy->mScanRecord.records.at(BOOT_RECORDER).size(), 5u);
    EXPECT_EQ(proxy->mScanRecord.records.at(FRAME_RECORDER).size(), 4u);
}

OST_CHILD_TEST(StartupOrderChild, FrameDropMonitorBuiltAtLoad)
{
    // The node timeouts of the constructor's line come from the opener names and the timeout table.
    EXPECT_EQ(host::countLog("constructor ok, flag: 0, (30, 200)(10, 600)"), 1u);
    std::vector<uint32_t> ids = host::subscriptions("FrameDropMonitor");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{16386, 16387, 16388}));
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    EXPECT_EQ(monitor->mProxy, BootPerfProxy::GetInstance());
    EXPECT_EQ(monitor->mRecordLock, &BootPerfProxy::GetInstance()->mRecordMutex);
}

OST_CHILD_TEST(StartupOrderChild, SharedTablesReady)
{
    // The readers are bound by the detector unit's static initialisation: a reference still
    // unbound is null.
    EXPECT_EQ(IFrameDropDetector::sFrameReaders.retiredCount(), 0u);
    EXPECT_EQ(IFrameDropDetector::trackedStreams(), 0u);
    EXPECT_EQ(systemCameraPackage(), "com.quenlar.camera");
    EXPECT_FALSE(scanApps().empty());
}

OST_CHILD_TEST(StartupOrderChild, LaunchMonitorBuiltOnFirstUse)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    EXPECT_EQ(monitor.proxy, BootPerfProxy::GetInstance());
    EXPECT_NE(monitor.eventClient, nullptr);
    const auto& actions = ActionMap::GetInstance().mActions;
    EXPECT_EQ(actions.count({"OPEN", BEGIN}), 1u);
    EXPECT_EQ(actions.count({"ProFeature", END}), 1u);
    EXPECT_EQ(actions.count({"PROCESS", END}), 1u);
}

TEST(StartupOrder, EveryObjectFindsItsInputsReady)
{
    test::DeviceRoot root;
    root.writeFile("/odm/etc/camera/monitor_config.xml", kConfig);
    root.writeFile("/proc/meminfo", "MemTotal: 4000000 kB\nMemAvailable: 1024000 kB\n");
    root.makeDir("/data/vendor/camera");
    root.installQuiddle();
    for (const char* child : {"StartupOrderChild.ProxyBuiltAtLoad", "StartupOrderChild.FrameDropMonitorBuiltAtLoad",
                              "StartupOrderChild.SharedTablesReady", "StartupOrderChild.LaunchMonitorBuiltOnFirstUse"}) {
        SCOPED_TRACE(child);
        OST_EXPECT_CHILD_PASSES(child, root.path());
    }
}

}  // namespace
}  // namespace ost
