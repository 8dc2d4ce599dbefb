#define OST_LOG_TAG "FrameDropMonitor"
// The per-frame filter and the drop details it files.
#include "framedrop/FrameDropMonitorInternal.h"

#include <limits>

#include "ostrec/IFrameDropDetector.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "ostrec/WrapperEvent.h"
#include "Trace.h"

namespace ost {

using namespace framedrop;

namespace {

size_t filedIn(const DroppedFrameCon& con, unsigned int missing)
{
    const auto bucket = con.find(bucketOf(missing));
    return bucket == con.end() ? 0 : bucket->second.size();
}

// The observer's record of a caught gap and of what the drop callback filed for it.
void notifyDropFiled(const DropFrameNode& node, unsigned long frameId, const DropCheck& check, size_t filedBefore)
{
    FrameDropFiled drop;
    drop.at = observer::now();
    drop.node = node.mTimeStamp;
    drop.frameId = frameId;
    drop.badFrameId = check.badFrameId;
    drop.missing = check.missingCount;
    drop.bucket = toString(bucketOf(check.missingCount));
    drop.filed = filedIn(node.mDroppedFrameCon, check.missingCount) > filedBefore;
    if (drop.filed) {
        const DroppedFrameDetail& detail = node.mDroppedFrameCon.at(bucketOf(check.missingCount)).back();
        drop.detail = {detail.msgId, detail.dropedFrameCnt, detail.extraF, detail.extraA, detail.extraB};
    }
    observer::post(std::move(drop), &RecorderObserver::onFrameDropFiled);
}

// onFilter's std::function as a plain drop filing.
void callDropCallback(const void* callback, unsigned long badFrameId, unsigned int missing, DroppedFrameCon& con)
{
    (*static_cast<const DropCallback*>(callback))(badFrameId, missing, con);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Per-frame filter

// The filter's lines carry its name, also those its gap path writes from the helpers below (kept
// out of the per-frame path so that a frame without a gap runs only what it needs).
#define OST_LOGI_FILTER(fmt, ...) \
    ::ost::log::write(::ost::log::BOTH_SINKS, ANDROID_LOG_INFO, OST_LOG_TAG, "onFilter", __LINE__, __FILE__, fmt, \
                      ##__VA_ARGS__)

void FrameDropMonitor::onFilter(const DropFrameFilterType& /*type*/, const unsigned long& frameId,
                                const unsigned int& sequence, int streamKey, const DropCallback& onDrop)
{
    filterFrame(frameId, sequence, streamKey, onDrop ? DropFiling{&callDropCallback, &onDrop} : DropFiling{});
}

void FrameDropMonitor::filterFrame(unsigned long frameId, unsigned int sequence, int streamKey, DropFiling onDrop)
{
    // No lock: the open nodes and the detectors' stream table are read in one read section, and
    // nothing they point to is freed before the section ends. Node open and close never wait for
    // a frame, nor a frame for them. After a node's open or close, the two cache lines the frame
    // must fetch anew come in together: its thread's slot, which the section's announcement writes
    // (and a writer's scan has read), and the monitor's line with the view pointer and the winners
    // beside it, prefetched before the announcement (a fence, which a prefetch passes).
    FrameReaders::Slot& slot = FrameReaders::threadSlot();
    __builtin_prefetch(&mFrameView);
    std::optional<unsigned long> parentKey;
    {
        FrameReadSection section(IFrameDropDetector::sFrameReaders, slot);
        const FrameReaders::Ticket published = mViewTicket.load(std::memory_order_acquire);
        const FrameView* view = IFrameDropDetector::sFrameReaders.read(mFrameView);
        if (view == nullptr) {
            return;  // no node is open: nothing to count or check
        }
        if (published != 0) {
            FrameReaders::sawEpoch(slot, published);  // where the frame finds it: no other line to read
        }
        const FoundView found = findWinner(*view, published);
        recordFrame(*view, slot, found, frameId);
        const FrameWinner& chosen = found.winner;
        if (chosen.node == nullptr) {
            OST_LOGI("no valid detector");
            return;
        }
        const DropCheck result = IFrameDropDetector::checkFrame(frameId, sequence, streamKey);
        if (!result.caught) {
            return;
        }
        parentKey = fileCaughtGap(chosen, frameId, streamKey, result, onDrop);
    }
    if (parentKey) {
        announceCaughtGap(*parentKey, frameId);
    }
}

std::optional<unsigned long> FrameDropMonitor::fileCaughtGap(FrameWinner chosen, unsigned long frameId,
                                                             int streamKey, const DropCheck& result,
                                                             DropFiling onDrop)
{
    DropFrameNode* const winner = chosen.node;
    OST_LOGI_FILTER("(%llu)(%u)(%s)(%d) catch badItem:(%llu)(%u)", ull(winner->mTimeStamp),
                    static_cast<unsigned>(streamKey), winner->mCaller.c_str(), chosen.candidates,
                    ull(result.badFrameId), result.missingCount);
    if (onDrop.file == nullptr) {
        OST_LOGI_FILTER("(%llu) bad callbackFuntion:%llu", ull(winner->mTimeStamp), ull(result.badFrameId));
        return std::nullopt;
    }
    // Frames of other streams may catch a gap into the same node at the same time; node open and
    // close never take this lock.
    std::lock_guard<std::mutex> nodeLock(mFrameNodeMutex);
    const bool observed = observer::active();
    const size_t filedBefore = observed ? filedIn(winner->mDroppedFrameCon, result.missingCount) : 0;
    onDrop.file(onDrop.context, result.badFrameId, result.missingCount, winner->mDroppedFrameCon);
    if (observed) {
        // Only queues the record (taking the delivery queue's and the pool's leaf locks): the
        // observer itself runs on a pool thread, with none of these locks held. Queued here, the
        // record keeps its place before the node's close.
        notifyDropFiled(*winner, frameId, result, filedBefore);
    }
    return winner->mParentTimeStamp;
}

void FrameDropMonitor::announceCaughtGap(unsigned long parentKey, unsigned long frameId)
{
    platform::traceInstant("ostrec gap");
    // The announcement is service work: it goes out after the read section.
    const int sendLine = __LINE__ + 1;
    if (!DfxMonitorAgency::GetInstance()->sendEvent<OstCamera::FrameDropDetail>(m_eventClient, parentKey, frameId)) {
        OST_LOGI_FILTER("%s send event failed at line:%d", "onFilter", sendLine);
    }
}

FrameDropMonitor::FrameWinner FrameDropMonitor::chooseWinner(const std::vector<DropFrameNode*>& nodes,
                                                             unsigned long previewStartKey, bool zoomActive,
                                                             bool normalActive) const
{
    // The first candidate in DropFrameNodeCompare's order wins, with the activity flags given.
    auto activeOf = [&](const DropFrameNode& node) {
        if (&node.mActive == &mZoomActive) {
            return zoomActive;
        }
        return &node.mActive == &mNormalActive ? normalActive : node.mActive.load();
    };
    FrameWinner chosen;
    for (DropFrameNode* node : nodes) {
        if (node->mTimeStamp < previewStartKey) {
            continue;
        }
        ++chosen.candidates;
        if (chosen.node == nullptr ||
            DropFrameNodeCompare::comesFirst(*node, activeOf(*node), *chosen.node, activeOf(*chosen.node))) {
            chosen.node = node;
        }
    }
    return chosen;
}

void FrameDropMonitor::setDropedVideoFrameDetail(const unsigned long& msgId, const unsigned int& dropedFrameCnt,
                                                 const float& extraF, const unsigned int& extraA,
                                                 const unsigned int& extraB, DroppedFrameCon& con)
{
    if (dropedFrameCnt == 0) {
        OST_LOGI("bad dropedFrameCnt on droppped msg id:%llu, return", ull(msgId));
        return;
    }
    std::vector<DroppedFrameDetail>& details = con[bucketOf(dropedFrameCnt)];
    if (details.size() >= kMaxDetailsPerBucket) {
        OST_LOGI("max num reached,skip:%llu", ull(msgId));
        return;
    }
    if (details.capacity() == 0) {
        details.reserve(kMaxDetailsPerBucket);
    }
    const int32_t count = dropedFrameCnt > static_cast<unsigned int>(std::numeric_limits<int32_t>::max())
                              ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>(dropedFrameCnt);
    details.push_back({static_cast<uint32_t>(msgId), count, extraF, extraA, extraB});
}

}  // namespace ost
