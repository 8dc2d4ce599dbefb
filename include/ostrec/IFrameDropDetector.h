#pragma once
// Frame-gap detector: decides, frame by frame, whether frames of a camera stream were lost. Each
// frame carries a 64-bit frame id (one more per delivered frame) and a 32-bit sequence number;
// when the frame id advanced by exactly one but the sequence jumped by more than one, the skipped
// sequence numbers are dropped frames.
//
// Every detection node owns one detector, but all detectors share one class-wide table (stream key
// -> last frame id and sequence), so a stream's continuity survives the start and end of single
// nodes while at least one detector is alive. The table is emptied when the last detector goes.
//
// The per-frame path takes no lock: it reads the table (and the frame-drop monitor's open nodes)
// inside a FrameReadSection, and whatever such a reader may still hold is freed only once no
// section that could have reached it is running (FrameReaders).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "ostrec/ThreadAnnotations.h"

namespace ost {

// Result of one check.
struct DropCheck {
    bool caught = false;             // a gap was found
    unsigned long badFrameId = 0;    // frame id stored for the key before the call (0: new key)
    unsigned int missingCount = 0;   // skipped sequence numbers; 0 unless caught
};

namespace frame_readers_detail {
// A reading thread's slot (see FrameReaders): the epoch its running section announced (0: none
// running) and its lane. Written by its thread only; claimed by a thread for its lifetime and
// taken over by a later thread once that one has ended.
struct alignas(64) ReaderSlot {
    std::atomic<uint64_t> epoch{0};
    uint64_t nextEpoch = 0;  // what the thread's next section announces: the epoch its last one saw
    unsigned lane = 0;  // the slot's number, smallest first: no two live threads share one
    // The frame filter's memory of the view it last recorded into on this thread: that view's
    // publish ticket (0: none) and the greatest frame id it recorded there.
    uint64_t filteredTicket = 0;
    unsigned long filteredGreatest = 0;
    std::atomic<bool> taken{false};
    ReaderSlot* next = nullptr;  // the slot created before this one; fixed once published
};
// What every section reads, built before any code runs (constant-initialised): the current epoch,
// on a cache line of its own, and the slots, newest first (never freed).
struct alignas(64) Epoch {
    std::atomic<uint64_t> value{1};
};
inline Epoch gEpoch;
inline std::atomic<ReaderSlot*> gSlots{nullptr};
// The calling thread's slot, null until its first read section.
inline thread_local ReaderSlot* tSlot = nullptr;
}  // namespace frame_readers_detail

// The pipeline threads that read what the frame path shares, and the safe release of what they
// may still be reading. A reader runs inside a read section: on entry it writes an epoch it read
// before (never a newer one than the current) into a slot of its own thread, then loads the
// published pointers it needs; on exit it clears the slot. Neither waits for anything. A writer that replaces a published object takes a ticket
// (the epoch after the swap) and releases the old object once no section that began before the
// ticket is still running (passed), since only those can hold it: through retire(), or by waiting
// where it may. Writers and releases run on the threads that open and close nodes, never on a
// frame's.
//
// One instance per process (instance()), never destroyed. Sections nest.
class CAPABILITY("frame read section") FrameReaders {
public:
    using Ticket = uint64_t;
    using Slot = frame_readers_detail::ReaderSlot;

    static FrameReaders& instance();

    // The calling thread's slot (claimed on its first use).
    static Slot& threadSlot()
    {
        Slot* slot = frame_readers_detail::tSlot;
        return slot != nullptr ? *slot : *claimSlot();
    }
    // Begins a section of the thread of `slot` unless one is running already (then false).
    static bool enter(Slot& slot) NO_THREAD_SAFETY_ANALYSIS
    {
        if (slot.epoch.load(std::memory_order_relaxed) != 0) {
            return false;  // nested in a running section, which holds what this one reads
        }
        // Sequentially consistent, like the writers' swap and scan: a writer's scan that misses
        // this store comes before it, so every pointer this section loads is the new one. The
        // epoch announced was read before (see sawEpoch): an older one only makes writers wait
        // longer.
        slot.epoch.store(slot.nextEpoch, std::memory_order_seq_cst);
        return true;
    }
    // What the thread's next section announces: an epoch read (acquire or stronger) after a
    // publish took it, such as the publish's ticket, or the current epoch.
    static void sawEpoch(Slot& slot, Ticket epoch) { slot.nextEpoch = epoch; }
    static Ticket currentEpoch() { return frame_readers_detail::gEpoch.value.load(std::memory_order_seq_cst); }
    // Ends the section that enter() began.
    static void exit(Slot& slot) NO_THREAD_SAFETY_ANALYSIS { slot.epoch.store(0, std::memory_order_release); }

    // A published pointer, loaded inside a section.
    template <class T>
    T* read(const std::atomic<T*>& published) const REQUIRES_SHARED(this)
    {
        return published.load(std::memory_order_seq_cst);
    }

    // Call right after replacing a published pointer (with a sequentially consistent store or
    // exchange): sections that can still hold the old object began before the ticket returned.
    static Ticket ticketAfterSwap()
    {
        return frame_readers_detail::gEpoch.value.fetch_add(1, std::memory_order_seq_cst) + 1;
    }
    // True when no section that began before `ticket` is still running. Cautious: a section
    // announces an epoch it read before it began (see sawEpoch), so one that began later may
    // count as older, until it ends. Once true, nothing replaced up to `ticket` is within any
    // section's reach again.
    bool passed(Ticket ticket) const { return ticket <= oldestRunning(); }
    // The oldest epoch a running section began in (none running: the largest ticket). One look at
    // every thread's slot, for the writers that judge several tickets at once.
    Ticket oldestRunning() const;
    // Waits until passed(ticket), for the threads that may (pool jobs, test and exit paths); false
    // when `bound` passed first. Never inside a section: it would wait for itself.
    bool waitUntilPassed(Ticket ticket, std::chrono::milliseconds bound) const EXCLUDES(this);
    // Runs `release` once passed(ticket): at once when it has, else in a later reclaim(). Releases
    // run on the retiring threads, never with a lock of this object held.
    void retire(Ticket ticket, std::function<void()> release) EXCLUDES(mRetiredMutex);
    // Runs the releases whose tickets have passed.
    void reclaim() EXCLUDES(mRetiredMutex);
    // Releases still waiting (tests).
    std::size_t retiredCount() const EXCLUDES(mRetiredMutex);

    FrameReaders(const FrameReaders&) = delete;
    FrameReaders& operator=(const FrameReaders&) = delete;

private:
    FrameReaders() = default;
    ~FrameReaders() = default;

    struct Retired {
        Ticket ticket;
        std::function<void()> release;
    };

    // The calling thread's slot, taken over from an ended thread or created; given back when the
    // thread ends.
    static Slot* claimSlot();

    mutable std::mutex mRetiredMutex;
    std::vector<Retired> mRetired GUARDED_BY(mRetiredMutex);
};

// Holds a read section of `readers` until the end of the scope (or joins the thread's running one).
class SCOPED_CAPABILITY FrameReadSection {
public:
    explicit FrameReadSection(FrameReaders& readers) ACQUIRE_SHARED(readers)
        : FrameReadSection(readers, FrameReaders::threadSlot())
    {
        FrameReaders::sawEpoch(*mSlot, FrameReaders::currentEpoch());
    }
    // With the calling thread's slot already at hand (FrameReaders::threadSlot()); the caller
    // tells the slot what epoch it sees (FrameReaders::sawEpoch).
    FrameReadSection([[maybe_unused]] FrameReaders& readers, FrameReaders::Slot& slot) ACQUIRE_SHARED(readers)
        : mSlot(&slot), mOutermost(FrameReaders::enter(slot))
    {
    }
    ~FrameReadSection() RELEASE()
    {
        if (mOutermost) {
            FrameReaders::exit(*mSlot);
        }
    }
    FrameReadSection(const FrameReadSection&) = delete;
    FrameReadSection& operator=(const FrameReadSection&) = delete;

    // The thread's lane (its slot's number): no other live thread has it.
    unsigned lane() const { return mSlot->lane; }

private:
    FrameReaders::Slot* mSlot = nullptr;
    bool mOutermost;
};

class IFrameDropDetector {
public:
    // The stored pair of a stream key, as frameDetail() returns it.
    struct FrameDetail {
        unsigned long lastFrameId = 0;
        unsigned int lastSequence = 0;
    };

    IFrameDropDetector();
    virtual ~IFrameDropDetector();
    IFrameDropDetector(const IFrameDropDetector&) = delete;
    IFrameDropDetector& operator=(const IFrameDropDetector&) = delete;

    // Checks one frame of `streamKey` against the stored pair and stores the new one.
    virtual DropCheck conditionMet2(const unsigned long& frameId, const unsigned int& sequence,
                                    const int& streamKey) EXCLUDES(sFrameReaders);
    // The same check inside a read section the caller holds (the frame-drop monitor's per-frame
    // filter, which reads its open nodes in the same section).
    static DropCheck checkFrame(unsigned long frameId, unsigned int sequence, int streamKey)
        REQUIRES_SHARED(sFrameReaders)
    {
        StreamEntry* stored = streamEntry(streamKey);
        if (stored == nullptr) {
            return {};  // no memory for a new stream's entry: the frame is not checked
        }
        const unsigned long lastFrameId = stored->lastFrameId.load(std::memory_order_relaxed);
        const unsigned int lastSequence = stored->lastSequence.load(std::memory_order_relaxed);

        DropCheck result;
        result.badFrameId = lastFrameId;
        if (lastFrameId != 0 && frameId == lastFrameId + 1 && sequence > lastSequence &&
            sequence != lastSequence + 1) {
            result.caught = true;
            result.missingCount = sequence - lastSequence - 1;
            logCaught(streamKey, frameId, sequence, lastFrameId, lastSequence);
        }
        stored->lastFrameId.store(frameId, std::memory_order_relaxed);
        stored->lastSequence.store(sequence, std::memory_order_relaxed);
        return result;
    }

    // Number of live detectors.
    static std::atomic<int32_t> sDetectorCount;

    // One stream key's stored pair. Written by the frames of that stream only, which come from one
    // thread at a time; the fields are atomic so that a reader elsewhere (or a caller that breaks
    // that rule) sees whole values. Each entry has a cache line of its own: pipeline threads
    // filtering different streams share none.
    struct alignas(64) StreamEntry {
        explicit StreamEntry(int streamKey) : key(streamKey) {}
        const int key;
        StreamEntry* next = nullptr;  // the bucket's older entry; fixed before the entry is published
        std::atomic<unsigned long> lastFrameId{0};
        std::atomic<unsigned int> lastSequence{0};
    };
    // The table shared by all detectors: stream key -> entry, in buckets that only grow (a new
    // entry goes to the head of its bucket by a compare-exchange) until the last detector's reset
    // empties them all at once. Frames read and extend it inside read sections; the entries a
    // reset takes out are freed through FrameReaders once no frame can still hold them. The
    // buckets exist before any code runs (constant-initialised) and for the whole process.
    struct StreamTable {
        static constexpr std::size_t kBuckets = 256;
        static std::size_t bucketOf(int streamKey)
        {
            return (static_cast<uint32_t>(streamKey) * 2654435761u) >> 24;  // the top 8 bits
        }
        StreamEntry* find(int streamKey) const
        {
            for (StreamEntry* entry = buckets[bucketOf(streamKey)].load(std::memory_order_seq_cst); entry != nullptr;
                 entry = entry->next) {
                if (entry->key == streamKey) {
                    return entry;
                }
            }
            return nullptr;
        }

        std::atomic<StreamEntry*> buckets[kBuckets];  // zero-initialised: the one table is a static
    };
    static inline StreamTable sStreamTable;

    // The readers of the frame path, for the whole process (never destroyed: a detector may still
    // be dropped while the process's statics are torn down). Detectors are counted up and down
    // under one lock of the table's, so that a detector created after the last one's reset finds
    // the table empty and one created before keeps what is stored; frames never take that lock.
    static FrameReaders& sFrameReaders;

    // Inspection of the shared table: the stored pair of a key, and the number of keys tracked.
    static std::optional<FrameDetail> frameDetail(int streamKey) EXCLUDES(sFrameReaders);
    static std::size_t trackedStreams() EXCLUDES(sFrameReaders);

private:
    // The entry of `streamKey` in the current table, added when the key is new (null only when no
    // memory is left for it).
    static StreamEntry* streamEntry(int streamKey) REQUIRES_SHARED(sFrameReaders)
    {
        if (StreamEntry* found = sStreamTable.find(streamKey)) {
            return found;
        }
        return addStream(streamKey);
    }
    static StreamEntry* addStream(int streamKey) REQUIRES_SHARED(sFrameReaders);
    // The INFO line of a caught gap.
    static void logCaught(int streamKey, unsigned long frameId, unsigned int sequence, unsigned long lastFrameId,
                          unsigned int lastSequence);
};

}  // namespace ost
