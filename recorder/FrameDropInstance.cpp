#define OST_LOG_TAG "FrameDropMonitor"
#include "FrameDropMonitor.h"

#include "SyncManager.h"

namespace ost {

// The process-wide monitor: built while the library loads, with the platform's synchronisation
// interface; it connects to the event agency and subscribes to the stream events on the way.
FrameDropMonitor FrameDropMonitor::sFrameDropDetector(SyncManager::getInstance());

FrameDropMonitor* FrameDropMonitor::getInstance() { return &sFrameDropDetector; }

}  // namespace ost
