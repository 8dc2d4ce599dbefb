#define OST_LOG_TAG "IFrameDropDetector"
#include "IFrameDropDetector.h"

#include <mutex>
#include <unordered_map>

#include "RecorderLog.h"

namespace ost {

namespace {

// The shared table and the lock that keeps a check and the last detector's reset apart (the check
// runs under the monitor's node lock, the reset on whatever thread drops the last node).
// Never destroyed: detectors may still be dropped while the process's statics are torn down.
struct SharedFrameDetails {
    SharedFrameDetails() { table.max_load_factor(1.0f); }
    std::mutex mutex;
    std::unordered_map<int, IFrameDropDetector::FrameDetail> table;  // guarded by mutex
};

SharedFrameDetails& sFrameDetails()
{
    static SharedFrameDetails* shared = new SharedFrameDetails();
    return *shared;
}

}  // namespace

std::atomic<int32_t> IFrameDropDetector::sDetectorCount{0};

IFrameDropDetector::IFrameDropDetector()
{
    sDetectorCount.fetch_add(1, std::memory_order_acq_rel);
}

IFrameDropDetector::~IFrameDropDetector()
{
    if (sDetectorCount.fetch_add(-1, std::memory_order_acq_rel) != 1) {
        return;
    }
    SharedFrameDetails& shared = sFrameDetails();
    std::unordered_map<int, FrameDetail> fresh;
    fresh.max_load_factor(1.0f);
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.table.swap(fresh);  // releases the bucket storage along with the entries
    }
    OST_LOGI("reset IFrameDropDetector counter");
}

DropCheck IFrameDropDetector::conditionMet2(const unsigned long& frameId, const unsigned int& sequence,
                                            const int& streamKey)
{
    SharedFrameDetails& shared = sFrameDetails();
    std::lock_guard<std::mutex> lock(shared.mutex);
    FrameDetail& stored = shared.table[streamKey];
    const unsigned long lastFrameId = stored.lastFrameId;
    const unsigned int lastSequence = stored.lastSequence;

    DropCheck result;
    result.badFrameId = lastFrameId;
    if (lastFrameId != 0 && frameId == lastFrameId + 1 && sequence > lastSequence &&
        sequence != lastSequence + 1) {
        result.caught = true;
        result.missingCount = sequence - lastSequence - 1;
        OST_LOGI("IFrameDropDetector catch bad frame(%u) %llu, %u, %lu, %u", static_cast<unsigned>(streamKey),
                 static_cast<unsigned long long>(frameId), sequence, lastFrameId, lastSequence);
    }
    stored.lastFrameId = frameId;
    stored.lastSequence = sequence;
    return result;
}

std::optional<IFrameDropDetector::FrameDetail> IFrameDropDetector::frameDetail(int streamKey)
{
    SharedFrameDetails& shared = sFrameDetails();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.table.find(streamKey);
    if (found == shared.table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t IFrameDropDetector::trackedStreams()
{
    SharedFrameDetails& shared = sFrameDetails();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.table.size();
}

}  // namespace ost
