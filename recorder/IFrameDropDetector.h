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

#include "ThreadAnnotations.h"

namespace ost {

// Result of one check.
struct DropCheck {
    bool caught = false;             // a gap was found
    unsigned long badFrameId = 0;    // frame id stored for the key before the call (0: new key)
    unsigned int missingCount = 0;   // skipped sequence numbers; 0 unless caught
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
                                    const int& streamKey);
    // The same check for a caller that already holds sFrameDetailsMutex (the frame-drop monitor's
    // per-frame filter, which guards its own per-frame state with the same lock).
    static DropCheck checkFrameLocked(unsigned long frameId, unsigned int sequence, int streamKey)
        REQUIRES(sFrameDetailsMutex);

    // Number of live detectors.
    static std::atomic<int32_t> sDetectorCount;

    // The table shared by all detectors: stream key -> pair of the last frame seen, maximum load
    // factor 1.0. Guarded by sFrameDetailsMutex, which both the check and the last detector's
    // reset take. Table and lock live for the whole process (never destroyed: a detector may still
    // be dropped while the process's statics are torn down). No other lock of the library is
    // taken, and no detector is destroyed, while it is held.
    static std::unordered_map<int, FrameDetail>& sFrameDetails GUARDED_BY(sFrameDetailsMutex);
    static std::mutex& sFrameDetailsMutex;

    // Inspection of the shared table (taken under its lock): the stored pair of a key, and the
    // number of keys tracked.
    static std::optional<FrameDetail> frameDetail(int streamKey);
    static std::size_t trackedStreams();
};

}  // namespace ost
