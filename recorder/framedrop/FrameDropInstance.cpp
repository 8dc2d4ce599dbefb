#define OST_LOG_TAG "FrameDropMonitor"
#include "ostrec/FrameDropMonitor.h"

#include "SyncManager.h"

namespace ost {

// The process-wide monitor, built with the platform's synchronisation interface; it connects to the
// event agency and subscribes to the stream events on the way. Never destroyed (see
// ProcessLifetime.h).
FrameDropMonitor* FrameDropMonitor::getInstance()
{
    static FrameDropMonitor* const instance = [] {
        auto* monitor = new FrameDropMonitor(SyncManager::getInstance());
        addProcessExitStep(ExitStage::Monitors, [monitor] { monitor->finalise(); });
        return monitor;
    }();
    return instance;
}

namespace {
// Builds the monitor while the library loads.
FrameDropMonitor* const gFrameDropMonitorAtLoad = FrameDropMonitor::getInstance();
}  // namespace

}  // namespace ost
