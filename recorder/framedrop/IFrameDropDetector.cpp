#define OST_LOG_TAG "IFrameDropDetector"
#include "ostrec/IFrameDropDetector.h"

#include <mutex>
#include <unordered_map>

#include "ostrec/RecorderLog.h"
#include "ostrec/ThreadAnnotations.h"

namespace ost {

namespace {

// The shared table, its lock and the frame lanes that keep the checks and the last detector's
// reset apart (the checks run on the pipeline's threads, the reset on whatever thread drops the
// last node). Reached through a function so that it exists whenever a detector does, whatever the
// start-up order.
struct SharedFrameDetails {
    SharedFrameDetails() { table.max_load_factor(1.0f); }
    FrameLanes lanes;
    std::mutex mutex;
    std::unordered_map<int, IFrameDropDetector::FrameDetail> table GUARDED_BY(mutex);
};

SharedFrameDetails& sharedFrameDetails()
{
    static SharedFrameDetails* shared = new SharedFrameDetails();
    return *shared;
}

}  // namespace

std::atomic<int32_t> IFrameDropDetector::sDetectorCount{0};
std::unordered_map<int, IFrameDropDetector::FrameDetail>& IFrameDropDetector::sFrameDetails = sharedFrameDetails().table;
std::mutex& IFrameDropDetector::sFrameDetailsMutex = sharedFrameDetails().mutex;
FrameLanes& IFrameDropDetector::sFrameLanes = sharedFrameDetails().lanes;

void FrameLanes::lockAll() NO_THREAD_SAFETY_ANALYSIS
{
    for (Lane& lane : mLanes) {
        lane.mutex.lock();
    }
}

void FrameLanes::unlockAll() NO_THREAD_SAFETY_ANALYSIS
{
    for (std::size_t lane = kLanes; lane-- > 0;) {
        mLanes[lane].mutex.unlock();
    }
}

IFrameDropDetector::IFrameDropDetector()
{
    sDetectorCount.fetch_add(1, std::memory_order_acq_rel);
}

IFrameDropDetector::~IFrameDropDetector()
{
    SharedFrameDetails& shared = sharedFrameDetails();
    std::unordered_map<int, FrameDetail> fresh;
    fresh.max_load_factor(1.0f);
    {
        // Counted down under every lane and the table lock: a detector created after this point
        // checks only once the reset is done, so the reset never wipes what a live detector has
        // stored, and no lane keeps an entry of the emptied table.
        AllFrameLanesLock lanes(shared.lanes);
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (sDetectorCount.fetch_add(-1, std::memory_order_acq_rel) != 1) {
            return;
        }
        shared.table.swap(fresh);  // releases the bucket storage along with the entries
        for (std::size_t lane = 0; lane < FrameLanes::kLanes; ++lane) {
            shared.lanes.recentOf(lane) = FrameLanes::Recent();
        }
    }
    OST_LOGI("reset IFrameDropDetector counter");
}

DropCheck IFrameDropDetector::conditionMet2(const unsigned long& frameId, const unsigned int& sequence,
                                            const int& streamKey)
{
    FrameLaneLock lane(sFrameLanes, streamKey);
    return checkFrameInLane(frameId, sequence, streamKey);
}

IFrameDropDetector::FrameDetail& IFrameDropDetector::enterKey(int streamKey, FrameLanes::Recent& recent)
{
    std::lock_guard<std::mutex> lock(sFrameDetailsMutex);
    FrameDetail& stored = sFrameDetails[streamKey];
    recent.slots[recent.next] = {streamKey, &stored};
    recent.next = (recent.next + 1) % FrameLanes::kRecentEntries;
    return stored;
}

void IFrameDropDetector::logCaught(int streamKey, unsigned long frameId, unsigned int sequence,
                                   unsigned long lastFrameId, unsigned int lastSequence)
{
    // Logged under the name of the check it reports, whichever entry point ran it.
    log::write(log::BOTH_SINKS, ANDROID_LOG_INFO, OST_LOG_TAG, "conditionMet2", __LINE__, __FILE__,
               "IFrameDropDetector catch bad frame(%u) %llu, %u, %lu, %u", static_cast<unsigned>(streamKey),
               static_cast<unsigned long long>(frameId), sequence, lastFrameId, lastSequence);
}

std::optional<IFrameDropDetector::FrameDetail> IFrameDropDetector::frameDetail(int streamKey)
{
    SharedFrameDetails& shared = sharedFrameDetails();
    AllFrameLanesLock lanes(shared.lanes);
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.table.find(streamKey);
    if (found == shared.table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t IFrameDropDetector::trackedStreams()
{
    SharedFrameDetails& shared = sharedFrameDetails();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.table.size();
}

}  // namespace ost
