// A frame-drop node's timeout on the platform's driven clocks: each kind of node closes after its
// own timeout of monotonic time (snapshot 30 s, video 200 s, preview and zoom 800 s, anything else
// 50 s), not a moment sooner, and no real time passes.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "HostPlatform.h"
#include "SyncManager.h"
#include "TestSupport.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/OrmThreadManager.h"

namespace {

using ost::DropFrameFilterType;
using ost::FrameDropMonitor;

constexpr uint64_t kT0 = 1773478800000000ULL;  // 2026-03-14T09:00:00Z

struct Timeout {
    const char* caller;
    DropFrameFilterType type;
    uint64_t seconds;
};

const Timeout kTimeouts[] = {
    {"snapshot", DropFrameFilterType::Snapshot, 30},
    {"video", DropFrameFilterType::Video, 200},
    {"preview", DropFrameFilterType::Preview, 800},
    {"zoomChange", DropFrameFilterType::ZoomChange, 800},
    {"mystery", DropFrameFilterType::Video, 50},
};

size_t openNodes(FrameDropMonitor& monitor)
{
    std::lock_guard<std::mutex> lock(monitor.mFilterMutex);
    return monitor.mFilterCon.size();
}

TEST(FrameDropDrivenTimeouts, EachNodeClosesAfterItsOwnTimeoutOfDrivenTime)
{
    ost::test::DeviceRoot root;
    root.writeFile("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 204800 kB\nMemAvailable: 1048576 kB\n");
    root.activate();
    for (const Timeout& timeout : kTimeouts) {
        SCOPED_TRACE(timeout.caller);
        ost::host::resetAll();
        FrameDropMonitor::setNodeTimeoutMsForTesting(0);
        (void)ost::GetThreadPool();
        ost::host::driveClocks(kT0);
        auto monitor = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
        monitor->createFrameDropDetector(kT0, 59, timeout.caller, timeout.type,
                                         timeout.type == DropFrameFilterType::ZoomChange);
        ost::host::advanceClocks(timeout.seconds * 1000000 - 1000);
        EXPECT_EQ(openNodes(*monitor), 1u);
        EXPECT_EQ(ost::host::countLog("callback working begin"), 0u);
        ost::host::advanceClocks(1000);
        EXPECT_EQ(openNodes(*monitor), 0u);
        EXPECT_EQ(ost::host::countLog(std::to_string(kT0) + " callback working begin(" +
                                      std::to_string(timeout.seconds) + ")"),
                  1u);
        monitor.reset();
        ost::host::releaseClocks();
    }
    ost::host::resetAll();
}

}  // namespace
