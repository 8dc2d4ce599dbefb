#define OST_LOG_TAG "IFrameDropDetector"
#include "ostrec/IFrameDropDetector.h"

#include <algorithm>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "ostrec/RecorderLog.h"
#include "ostrec/ThreadAnnotations.h"

namespace ost {

namespace {

// The lock the detectors' counting takes. Reached through a function so that it exists whenever
// a detector does, whatever the start-up order; never destroyed.
std::mutex& detectorLifetimeMutex()
{
    static std::mutex* mutex = new std::mutex();  // guards no data: orders the counting against the last detector's reset
    return *mutex;
}

void deleteChains(const std::vector<IFrameDropDetector::StreamEntry*>& chains)
{
    for (IFrameDropDetector::StreamEntry* entry : chains) {
        while (entry != nullptr) {
            delete std::exchange(entry, entry->next);
        }
    }
}

// Gives the thread's slot back when the thread ends, for a later thread to take over.
struct SlotGiveBack {
    FrameReaders::Slot* slot = nullptr;
    ~SlotGiveBack()
    {
        if (slot != nullptr) {
            frame_readers_detail::tSlot = nullptr;
            slot->epoch.store(0, std::memory_order_relaxed);
            slot->taken.store(false, std::memory_order_release);
        }
    }
};
thread_local SlotGiveBack tGiveBack;

}  // namespace

// ---------------------------------------------------------------------------------------------
// FrameReaders

FrameReaders& FrameReaders::instance()
{
    static FrameReaders* readers = new FrameReaders();  // never destroyed: threads read until the end
    return *readers;
}

FrameReaders::Slot* FrameReaders::claimSlot()
{
    using frame_readers_detail::gSlots;
    Slot* slot = nullptr;
    for (Slot* ended = gSlots.load(std::memory_order_acquire); ended != nullptr && slot == nullptr;
         ended = ended->next) {
        bool taken = false;
        if (!ended->taken.load(std::memory_order_relaxed) &&
            ended->taken.compare_exchange_strong(taken, true, std::memory_order_acq_rel)) {
            slot = ended;
        }
    }
    if (slot == nullptr) {
        slot = new Slot();
        slot->taken.store(true, std::memory_order_relaxed);
        Slot* head = gSlots.load(std::memory_order_acquire);  // with the lane of the slot before
        do {
            slot->next = head;
            slot->lane = head != nullptr ? head->lane + 1 : 0;
            // Sequentially consistent: a scan that misses this slot comes before the slot's first
            // section, which then loads only what the scanning writer published.
        } while (!gSlots.compare_exchange_weak(head, slot, std::memory_order_seq_cst, std::memory_order_acquire));
    }
    slot->nextEpoch = frame_readers_detail::gEpoch.value.load(std::memory_order_seq_cst);
    tGiveBack.slot = slot;
    frame_readers_detail::tSlot = slot;
    return slot;
}

FrameReaders::Ticket FrameReaders::oldestRunning() const
{
    Ticket oldest = std::numeric_limits<Ticket>::max();
    for (const Slot* slot = frame_readers_detail::gSlots.load(std::memory_order_seq_cst); slot != nullptr;
         slot = slot->next) {
        const Ticket began = slot->epoch.load(std::memory_order_seq_cst);
        if (began != 0) {
            oldest = std::min(oldest, began);
        }
    }
    return oldest;
}

bool FrameReaders::waitUntilPassed(Ticket ticket, std::chrono::milliseconds bound) const
{
    // Sections are short (a frame's filter, or a caught gap's lines and callback): a few yields
    // cover almost every wait, and a preempted reader is waited for without spinning.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (int attempt = 0; !passed(ticket); ++attempt) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (attempt < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    return true;
}

void FrameReaders::retire(Ticket ticket, std::function<void()> release)
{
    try {
        std::lock_guard<std::mutex> lock(mRetiredMutex);
        mRetired.push_back({ticket, std::move(release)});
    } catch (const std::bad_alloc&) {
        OST_LOGE("no memory to retire an object of ticket %llu: it is kept", static_cast<unsigned long long>(ticket));
        return;
    }
    reclaim();
}

void FrameReaders::reclaim()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(mRetiredMutex);
        const Ticket oldest = oldestRunning();
        auto kept = std::partition(mRetired.begin(), mRetired.end(),
                                   [oldest](const Retired& retired) { return retired.ticket > oldest; });
        for (auto passedOne = kept; passedOne != mRetired.end(); ++passedOne) {
            due.push_back(std::move(passedOne->release));
        }
        mRetired.erase(kept, mRetired.end());
    }
    for (std::function<void()>& release : due) {
        release();
    }
}

std::size_t FrameReaders::retiredCount() const
{
    std::lock_guard<std::mutex> lock(mRetiredMutex);
    return mRetired.size();
}

// ---------------------------------------------------------------------------------------------
// The detectors' stream table

std::atomic<int32_t> IFrameDropDetector::sDetectorCount{0};
FrameReaders& IFrameDropDetector::sFrameReaders = FrameReaders::instance();

IFrameDropDetector::IFrameDropDetector()
{
    std::lock_guard<std::mutex> lock(detectorLifetimeMutex());
    sDetectorCount.fetch_add(1, std::memory_order_acq_rel);
}

IFrameDropDetector::~IFrameDropDetector()
{
    std::vector<StreamEntry*> chains;
    {
        // A detector created after this point finds the table empty, so the reset never wipes what
        // a live detector has stored. Frames that still hold an entry taken out write into it
        // unseen until it is freed.
        std::lock_guard<std::mutex> lock(detectorLifetimeMutex());
        if (sDetectorCount.fetch_add(-1, std::memory_order_acq_rel) != 1) {
            return;
        }
        try {
            chains.reserve(StreamTable::kBuckets);
        } catch (const std::bad_alloc&) {
            OST_LOGE("no memory to reset the stream table: the streams stay tracked");
            return;
        }
        for (std::atomic<StreamEntry*>& bucket : sStreamTable.buckets) {
            if (StreamEntry* chain = bucket.exchange(nullptr, std::memory_order_seq_cst)) {
                chains.push_back(chain);
            }
        }
    }
    if (!chains.empty()) {
        sFrameReaders.retire(sFrameReaders.ticketAfterSwap(), [chains = std::move(chains)] { deleteChains(chains); });
    }
    OST_LOGI("reset IFrameDropDetector counter");
}

DropCheck IFrameDropDetector::conditionMet2(const unsigned long& frameId, const unsigned int& sequence,
                                            const int& streamKey)
{
    FrameReadSection section(sFrameReaders);
    return checkFrame(frameId, sequence, streamKey);
}

IFrameDropDetector::StreamEntry* IFrameDropDetector::addStream(int streamKey)
{
    StreamEntry* added = new (std::nothrow) StreamEntry(streamKey);
    if (added == nullptr) {
        return nullptr;
    }
    std::atomic<StreamEntry*>& bucket = sStreamTable.buckets[StreamTable::bucketOf(streamKey)];
    StreamEntry* head = bucket.load(std::memory_order_seq_cst);
    for (;;) {
        for (StreamEntry* entry = head; entry != nullptr; entry = entry->next) {
            if (entry->key == streamKey) {
                delete added;  // another frame of the key added it first
                return entry;
            }
        }
        added->next = head;
        if (bucket.compare_exchange_weak(head, added, std::memory_order_seq_cst, std::memory_order_seq_cst)) {
            return added;
        }
    }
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
    FrameReadSection section(sFrameReaders);
    const StreamEntry* entry = sStreamTable.find(streamKey);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return FrameDetail{entry->lastFrameId.load(std::memory_order_relaxed),
                       entry->lastSequence.load(std::memory_order_relaxed)};
}

std::size_t IFrameDropDetector::trackedStreams()
{
    FrameReadSection section(sFrameReaders);
    std::size_t tracked = 0;
    for (const std::atomic<StreamEntry*>& bucket : sStreamTable.buckets) {
        for (const StreamEntry* entry = bucket.load(std::memory_order_seq_cst); entry != nullptr; entry = entry->next) {
            ++tracked;
        }
    }
    return tracked;
}

}  // namespace ost
