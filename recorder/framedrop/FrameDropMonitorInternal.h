#pragma once
// Private constants and helpers shared by the frame-drop monitor's units (nodes, filtering,
// reporting, event intake). Not part of the library's interface.
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/IFrameDropDetector.h"
#include "ostrec/OrmThreadManager.h"
#include "records/RecordBuckets.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ost {
namespace framedrop {

inline constexpr uint32_t kVideoStopEvent = 16386;     // 0x4002
inline constexpr uint32_t kPreviewStartEvent = 16387;  // 0x4003
inline constexpr uint32_t kPreviewEndEvent = 16388;    // 0x4004
inline constexpr int kEmptyEventResult = -22;
inline constexpr int kDefaultThermalLevel = 255;
inline constexpr size_t kMaxDetailsPerBucket = 10;
inline constexpr uint32_t kPreviewSceneMark = 0x80;
inline constexpr uint32_t kZoomSceneMark = 0x100;
inline constexpr auto kMemorySampleWait = std::chrono::milliseconds(500);
inline constexpr auto kSyncFutureWait = std::chrono::milliseconds(30);  // each open sync future, when a batch is sent
// Replaced frame views kept unsettled before a node open settles them (a close always does).
inline constexpr size_t kMaxUnsettledViews = 8;
// How long a node's deferred close waits for a frame still reading it before it says so.
inline constexpr auto kUnreadNodeWait = std::chrono::milliseconds(1000);

// Plain character constants: the process-wide monitor is built (and reads them) during static
// initialisation, possibly before any unit's own non-constant statics are.
inline constexpr const char* kPreviewCaller = "preview";
inline constexpr const char* kVideoCaller = "video";
inline constexpr const char* kSnapshotCaller = "snapshot";
inline constexpr const char* kZoomCaller = "zoomChange";

inline unsigned long long ull(unsigned long value) { return static_cast<unsigned long long>(value); }

// The concrete event behind `event`, found without RTTI (the library is built without it): every
// framework event derives from Orm::IEventBase and is owned by a shared pointer of its own, whose
// id says the concrete type. Null when the event has no own shared pointer, when `event` is not
// that object, or when the owner's id is not E's.
template <class E>
inline std::shared_ptr<E> concreteEvent(const std::shared_ptr<Orm::IEvent>& event)
{
    auto* base = static_cast<Orm::IEventBase*>(event.get());
    std::shared_ptr<Orm::IEventBase> own = base->weak_from_this().lock();
    if (!own || own.get() != base || own->GetEventId() != E::EVENT_ID) {
        return nullptr;
    }
    return std::static_pointer_cast<E>(own);
}

// The drop-count buckets are the enumerators of DroppedConName, smallest count first.
static_assert(std::size(kDropCountBuckets) == 5 &&
                  kDropCountBuckets[0].fromCount == static_cast<unsigned int>(DroppedConName::ONE) &&
                  kDropCountBuckets[1].fromCount == static_cast<unsigned int>(DroppedConName::TWO) &&
                  kDropCountBuckets[2].fromCount == static_cast<unsigned int>(DroppedConName::MIN_3_MAX_4) &&
                  kDropCountBuckets[3].fromCount == static_cast<unsigned int>(DroppedConName::MIN_5_MAX_9) &&
                  kDropCountBuckets[4].fromCount == static_cast<unsigned int>(DroppedConName::TEN_OR_MORE),
              "kDropCountBuckets lists DroppedConName in order");

// The bucket of a gap of `dropedFrameCnt` frames (a gap of 0 counts as one frame).
inline DroppedConName bucketOf(unsigned int dropedFrameCnt)
{
    DroppedConName worst = DroppedConName::ONE;
    for (const DropCountBucket& bucket : kDropCountBuckets) {
        if (dropedFrameCnt >= bucket.fromCount) {
            worst = static_cast<DroppedConName>(bucket.fromCount);
        }
    }
    return worst;
}

// Record name of a closed video or zoom node in the statistics record; empty for other callers.
inline std::string recordNameOf(const std::string& caller, int sceneMode)
{
    if (caller == kVideoCaller) {
        if (sceneMode == 59) {
            return kMovieRecord;
        }
        return sceneMode == 28 ? kVideoRecord : kOtherRecord;
    }
    if (caller == kZoomCaller) {
        return kZoomRecord;
    }
    return {};
}

inline telvoVideoPerfBasicData bucketLine(DroppedConName bucket, const std::vector<DroppedFrameDetail>& details,
                                   unsigned long parentTimeStamp)
{
    std::ostringstream pairs;
    std::ostringstream values;
    std::ostringstream drops;
    for (const DroppedFrameDetail& detail : details) {
        pairs << "(" << detail.extraA << "," << detail.extraB << ")";
        values << detail.extraF << ",";
        drops << "(" << detail.msgId << "," << detail.dropedFrameCnt << ")";
    }
    telvoVideoPerfBasicData line;
    line.extraPairs = pairs.str();
    line.extraValues = values.str();
    line.startSeconds = static_cast<int32_t>(parentTimeStamp / 1000000);
    line.dropPairs = drops.str();
    line.bucket = static_cast<int32_t>(bucket);
    line.entryCount = static_cast<int32_t>(details.size());
    return line;
}

}  // namespace framedrop

template <class F>
void FrameDropMonitor::enqueueJob(F&& job)
{
    std::shared_ptr<LifetimeGate> gate = mJobGate;
    std::shared_ptr<JobCount> count = mJobCount;
    {
        std::lock_guard<std::mutex> lock(count->mutex);
        ++count->unfinished;
    }
    GetThreadPool().enqueue([gate, count, job = std::forward<F>(job)]() mutable {
        {
            // What the job owns (a closed node with its detector, futures and timer handle) goes
            // with it here, before the job counts as finished.
            auto owned = std::move(job);
            if (LifetimeGate::Pass pass = gate->enter()) {
                owned();
            }
        }
        std::lock_guard<std::mutex> lock(count->mutex);
        if (--count->unfinished == 0) {
            count->idle.notify_all();
        }
    });
}

}  // namespace ost
