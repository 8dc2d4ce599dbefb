#define OST_LOG_TAG "FrameDropMonitor"
// Frame-drop event intake (framework events) and the stream indications of the pipeline.
#include "framedrop/FrameDropMonitorInternal.h"

#include <limits>
#include <utility>

#include "CamHalCmdUtils.h"
#include "ostrec/RecorderLog.h"
#include "ostrec/PerfTime.h"
#include "runtime/Switches.h"

namespace ost {

using namespace framedrop;

// ---------------------------------------------------------------------------------------------
// Event intake and stream indications

void FrameDropMonitor::SubscribeEvent(const std::vector<unsigned int>& eventIds)
{
    if (!m_eventClient) {
        return;
    }
    m_eventClient->RegisterEventHandler(
        [this](std::shared_ptr<Orm::IEvent> event) { return ReceiveEvent(std::move(event)); });
    const std::vector<uint32_t> ids(eventIds.begin(), eventIds.end());
    const int ret = m_eventClient->SubscribeEvents(ids);
    if (ret != 0) {
        OST_LOGI("SubscribeEvents failed, ret = %d", ret);
    }
}

int FrameDropMonitor::ReceiveEvent(std::shared_ptr<Orm::IEvent> event)
{
    if (!event) {
        return kEmptyEventResult;
    }
    if (!recorderEnabled()) {
        return 0;
    }
    const uint32_t eventId = event->GetEventId();
    switch (eventId) {
    case kPreviewEndEvent: {
        std::shared_ptr<OstCamera::DfxPreviewEndInd> previewEnd = concreteEvent<OstCamera::DfxPreviewEndInd>(event);
        if (!previewEnd) {
            OST_LOGI("bad event type for eventId = %u", eventId);
            break;
        }
        const unsigned long key = previewEnd->timeStamp;
        OST_LOGI("Rec PREVIEW_END_IND (%llu)", ull(key));
        std::lock_guard<std::mutex> lock(mFilterMutex);
        eraseAllUnFinishedSnapItem(key);
        if (mZoomDetecting.load()) {
            eraseAllUnFinishedSnapItem(mZoomKey);
            mZoomDetecting.store(false);
            mZoomActive.store(false);
            mZoomStatus.reset();
        }
        break;
    }
    case kPreviewStartEvent: {
        std::shared_ptr<OstCamera::DfxPreviewStartInd> previewStart =
            concreteEvent<OstCamera::DfxPreviewStartInd>(event);
        if (!previewStart) {
            OST_LOGI("bad event type for eventId = %u", eventId);
            break;
        }
        const unsigned long key = previewStart->timeStamp;
        const unsigned int sceneMode = previewStart->sceneMode;
        OST_LOGI("Rec PREVIEW_START_IND (%llu, %d)", ull(key), static_cast<int>(sceneMode));
        std::lock_guard<std::mutex> lock(mFilterMutex);
        createNodeLocked(key, sceneMode, kPreviewCaller, DropFrameFilterType::Preview, false);
        mPreviewStartKey = key;
        publishOpenNodes();  // the frames' winners are those of the new preview
        break;
    }
    case kVideoStopEvent:
        Update(false);
        break;
    default:
        OST_LOGI("unknown eventId = %u", eventId);
        break;
    }
    return 0;
}

void FrameDropMonitor::Update(bool begin)
{
    if (begin) {
        OST_LOGI("video filter begin action ignore here");
        return;
    }
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (!mFilterStartTime) {
        OST_LOGI("Fail to stop video filter as mFilterStartTime invalid");
    } else {
        const unsigned long key = *mFilterStartTime;
        auto found = mFilterCon.find(key);
        if (found == mFilterCon.end()) {
            OST_LOGI("fail to stop video filter (%llu), no item in mFilterCon", ull(key));
        } else {
            OST_LOGI("video filter begin to stop filter (%llu)", ull(key));
            if (found->second) {
                found->second->mTimeoutTimer.cancel();
            }
            eraseAllUnFinishedSnapItem(key);
        }
    }
    mFilterStartTime.reset();
}

void FrameDropMonitor::UpdateZoomData(int masterId, int activeCamera)
{
    // The whole update runs under the node lock, so that a preview end cannot slip in between the
    // test of mZoomDetecting and the opening of the zoom node.
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (!mZoomStatus) {
        mZoomStatus = activeCamera;
        mZoomActive.store(false);
        OST_LOGI("masterId:%d, activeCamera:%d", masterId, activeCamera);
        return;
    }
    if (activeCamera == *mZoomStatus) {
        if (mStableCount < std::numeric_limits<int32_t>::max()) {
            ++mStableCount;
        }
        if (mStableCount == 20 && mZoomDetecting.load()) {
            OST_LOGI("mZoomStatus stable. deactive zoom detector");
            mZoomActive.store(false);
        }
    } else {
        OST_LOGI("change from:%d->%d", *mZoomStatus, activeCamera);
        mStableCount = 0;
        mZoomStatus = activeCamera;
        mZoomActive.store(true);
    }

    if (mZoomDetecting.load()) {
        return;
    }
    mZoomKey = getPerfTime();
    createNodeLocked(mZoomKey, 0, kZoomCaller, DropFrameFilterType::ZoomChange, true);
    mZoomDetecting.store(true);
}

void FrameDropMonitor::setDropedVideoGeneralDetail(unsigned int sceneMode, DropFrameFilterType type)
{
    OST_LOGI("video start indication:sceneMode(%u %s)", sceneMode, toString(type));
    std::lock_guard<std::mutex> lock(mFilterMutex);
    const unsigned long key = getPerfTime();
    mFilterStartTime = key;
    createNodeLocked(key, sceneMode, kVideoCaller, type, false);
}

void FrameDropMonitor::setDropedVideoSnapshotDetail(unsigned int sceneMode)
{
    OST_LOGI("VideoSnapshot start indication:sceneMode(%u)", sceneMode);
    const unsigned long nowMs = getPerfTime() / 1000;
    CamHalCmdUtils::getInstance().SetClickDownTime(static_cast<int64_t>(nowMs));
    createFrameDropDetector(nowMs * 1000, sceneMode, kSnapshotCaller, DropFrameFilterType::Snapshot, false);
}

void FrameDropMonitor::clearAll()
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    mFilterStartTime.reset();
    mSyncInterface.clearSync();
}

}  // namespace ost
