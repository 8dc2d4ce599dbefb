#pragma once
// Frame-gap detector: decides, frame by frame, whether frames of a camera stream were lost. Each
// frame carries a 64-bit frame id (one more per delivered frame) and a 32-bit sequence number;
// when the frame id advanced by exactly one but the sequence jumped by more than one, the skipped
// sequence numbers are dropped frames.
//
// Every detection node owns one detector, but all detectors share one class-wide table (stream key
// -> last frame id and sequence), so a stream's continuity survives the start and end of single
// nodes while at least one detector is alive. The table is emptied when the last detector goes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ostrec/ThreadAnnotations.h"

namespace ost {

// Result of one check.
struct DropCheck {
    bool caught = false;             // a gap was found
    unsigned long badFrameId = 0;    // frame id stored for the key before the call (0: new key)
    unsigned int missingCount = 0;   // skipped sequence numbers; 0 unless caught
};

// The locks of the per-frame path: one lane per group of stream keys (a key always falls into the
// same lane), each a mutex on a cache line of its own with the lane's own lookup state. A frame
// holds its key's lane only (the capability held shared), so pipeline threads filtering streams
// of different lanes share no lock and write no common line; node open and close and the stream
// table's reset, which change what every frame reads, hold all lanes (held exclusively).
class CAPABILITY("frame lanes") FrameLanes {
public:
    static constexpr std::size_t kLanes = 8;
    static std::size_t laneOf(int streamKey) { return static_cast<unsigned int>(streamKey) % kLanes; }

    void lockLane(std::size_t lane) ACQUIRE_SHARED() NO_THREAD_SAFETY_ANALYSIS { mLanes[lane].mutex.lock(); }
    void unlockLane(std::size_t lane) RELEASE_SHARED() NO_THREAD_SAFETY_ANALYSIS { mLanes[lane].mutex.unlock(); }
    void lockAll() ACQUIRE();
    void unlockAll() RELEASE();

    // The stream keys a lane checked last and their entries in the stream table, so that a frame
    // of a stream seen recently finds its pair without hashing its key. An entry keeps its
    // address until the table is emptied, and the reset forgets these with it.
    struct RecentEntry {
        int key = 0;
        void* entry = nullptr;  // the table's FrameDetail; null: the slot is free
    };
    static constexpr std::size_t kRecentEntries = 4;
    struct Recent {
        RecentEntry slots[kRecentEntries];
        std::size_t next = 0;  // the slot a newly looked-up key takes
    };
    // The lookup state of `lane`; the caller holds that lane (or all of them). The analysis sees
    // the lanes as one capability, so it checks that some lane is held, not which one.
    Recent& recentOf(std::size_t lane) REQUIRES_SHARED(this) NO_THREAD_SAFETY_ANALYSIS
    {
        return mLanes[lane].recent;
    }

private:
    struct alignas(64) Lane {
        std::mutex mutex;
        Recent recent GUARDED_BY(mutex);
    };
    Lane mLanes[kLanes];
};

// Holds one lane for a frame of `streamKey`.
class SCOPED_CAPABILITY FrameLaneLock {
public:
    FrameLaneLock(FrameLanes& lanes, int streamKey) ACQUIRE_SHARED(lanes)
        : mLanes(lanes), mLane(FrameLanes::laneOf(streamKey))
    {
        mLanes.lockLane(mLane);
    }
    ~FrameLaneLock() RELEASE() { mLanes.unlockLane(mLane); }
    FrameLaneLock(const FrameLaneLock&) = delete;
    FrameLaneLock& operator=(const FrameLaneLock&) = delete;

private:
    FrameLanes& mLanes;
    std::size_t mLane;
};

// Holds every lane, in lane order.
class SCOPED_CAPABILITY AllFrameLanesLock {
public:
    explicit AllFrameLanesLock(FrameLanes& lanes) ACQUIRE(lanes) : mLanes(lanes) { mLanes.lockAll(); }
    ~AllFrameLanesLock() RELEASE() { mLanes.unlockAll(); }
    AllFrameLanesLock(const AllFrameLanesLock&) = delete;
    AllFrameLanesLock& operator=(const AllFrameLanesLock&) = delete;

private:
    FrameLanes& mLanes;
};

class IFrameDropDetector {
public:
    // Value type of the shared table; a new entry is zeroed (no frame seen yet). Each entry has a
    // cache line of its own: pipeline threads filtering different streams share none.
    struct alignas(64) FrameDetail {
        unsigned long lastFrameId = 0;
        unsigned int lastSequence = 0;
    };

    IFrameDropDetector();
    virtual ~IFrameDropDetector();
    IFrameDropDetector(const IFrameDropDetector&) = delete;
    IFrameDropDetector& operator=(const IFrameDropDetector&) = delete;

    // Checks one frame of `streamKey` against the stored pair and stores the new one.
    virtual DropCheck conditionMet2(const unsigned long& frameId, const unsigned int& sequence,
                                    const int& streamKey) EXCLUDES(sFrameLanes, sFrameDetailsMutex);
    // The same check for a caller that already holds the lane of `streamKey` (the frame-drop
    // monitor's per-frame filter, which guards its own per-frame state with the same lanes).
    static DropCheck checkFrameInLane(unsigned long frameId, unsigned int sequence, int streamKey)
        REQUIRES_SHARED(sFrameLanes) EXCLUDES(sFrameDetailsMutex)
    {
        FrameDetail& stored = laneEntry(streamKey);
        const unsigned long lastFrameId = stored.lastFrameId;
        const unsigned int lastSequence = stored.lastSequence;

        DropCheck result;
        result.badFrameId = lastFrameId;
        if (lastFrameId != 0 && frameId == lastFrameId + 1 && sequence > lastSequence &&
            sequence != lastSequence + 1) {
            result.caught = true;
            result.missingCount = sequence - lastSequence - 1;
            logCaught(streamKey, frameId, sequence, lastFrameId, lastSequence);
        }
        stored.lastFrameId = frameId;
        stored.lastSequence = sequence;
        return result;
    }

    // Number of live detectors.
    static std::atomic<int32_t> sDetectorCount;

    // The table shared by all detectors: stream key -> pair of the last frame seen, maximum load
    // factor 1.0. Its keys and buckets are guarded by sFrameDetailsMutex, which a check takes
    // only for a key its lane has not looked up recently, and the last detector's reset takes to
    // empty it; a stored pair is read and written under the lane of its key (sFrameLanes). Table
    // and locks live for the whole process (never destroyed: a detector may still be dropped while
    // the process's statics are torn down). No other lock of the library is taken, and no detector
    // is destroyed, while one is held; a lane is taken before sFrameDetailsMutex.
    static std::unordered_map<int, FrameDetail>& sFrameDetails GUARDED_BY(sFrameDetailsMutex);
    static std::mutex& sFrameDetailsMutex;
    static FrameLanes& sFrameLanes;

    // Inspection of the shared table (taken under its locks): the stored pair of a key, and the
    // number of keys tracked.
    static std::optional<FrameDetail> frameDetail(int streamKey) EXCLUDES(sFrameLanes, sFrameDetailsMutex);
    static std::size_t trackedStreams() EXCLUDES(sFrameDetailsMutex);

private:
    // The stored pair of `streamKey`, from the lane's recent keys or else from the table (inserted
    // zeroed when the key is new).
    static FrameDetail& laneEntry(int streamKey) REQUIRES_SHARED(sFrameLanes) EXCLUDES(sFrameDetailsMutex)
    {
        FrameLanes::Recent& recent = sFrameLanes.recentOf(FrameLanes::laneOf(streamKey));
        for (const FrameLanes::RecentEntry& slot : recent.slots) {
            if (slot.key == streamKey && slot.entry != nullptr) {
                return *static_cast<FrameDetail*>(slot.entry);
            }
        }
        return enterKey(streamKey, recent);
    }
    static FrameDetail& enterKey(int streamKey, FrameLanes::Recent& recent) REQUIRES_SHARED(sFrameLanes)
        EXCLUDES(sFrameDetailsMutex);
    // The INFO line of a caught gap.
    static void logCaught(int streamKey, unsigned long frameId, unsigned int sequence, unsigned long lastFrameId,
                          unsigned int lastSequence);
};

}  // namespace ost
