#pragma once
// The frame-drop monitor of the camera pipeline. It keeps one detection node per watched stream
// phase (a preview, a video recording, a snapshot taken during video, a zoom change between
// cameras), checks every delivered frame for sequence gaps (onFilter), files each caught gap into
// the node that owns it, and when a node closes (by event, direct call or its own timeout) counts
// it in the statistics record and reports it to the monitoring service in batches (event 27),
// followed by one DFX frame-drop event per accepted item.
//
// Usage from the pipeline:
//   ost::FrameDropMonitor* monitor = ost::FrameDropMonitor::getInstance();
//   monitor->setDropedVideoGeneralDetail(59, ost::DropFrameFilterType::Video);   // video starts
//   monitor->onFilter(ost::DropFrameFilterType::Video, frameId, sequence, streamKey,
//       [](unsigned long badFrameId, unsigned int missing, ost::DroppedFrameCon& con) {
//           ost::FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, 33.3f, 5, 7, con);
//       });
//   monitor->Update(false);                                                        // video stops
// Preview start / end and video stop also arrive as DFX events (16387, 16388, 16386).
//
// Locks: mFilterMutex (the node lock) guards the nodes and the node-side state. The per-frame
// filter takes no lock: node open and close publish the open nodes as an immutable view
// (mFrameView, swapped whole), which frames read inside a read section
// (IFrameDropDetector::sFrameReaders); a replaced view is freed, and a closed node collected, only
// once no frame can still be reading it. A frame writes only what is its own: its stream's pair,
// and its thread's lane of the view (its first and its greatest frame, which the node side later
// settles into the view's nodes), so frames wait neither for node open and close nor for each
// other. A frame that caught a gap files it into the winning node under mFrameNodeMutex, which
// only such frames take. mReportMutex (of TimerControl) guards the pending report list; it is
// never taken together with the node lock.
// The contracts are compiler-checked (ThreadAnnotations.h).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "ostrec/BootPerfProxy.h"
#include "DfxMonitorAgency.h"
#include "ostrec/IFrameDropDetector.h"
#include "SyncManager.h"
#include "ostrec/ProcessLifetime.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/TimerControl.h"
#include "ostrec/Export.h"

namespace ost {

// Kind of stream phase a node watches.
enum class DropFrameFilterType : uint32_t {
    Preview = 0,
    Video = 1,
    Snapshot = 2,
    ZoomChange = 3,
};
// "Preview", "Video", "Snapshot", "ZoomChange", or "unknown".
const char* toString(DropFrameFilterType type);

// Drop-count bucket of a caught gap (the enumerator's value is the smallest count it holds).
enum class DroppedConName : uint32_t {
    ONE = 1,
    TWO = 2,
    MIN_3_MAX_4 = 3,
    MIN_5_MAX_9 = 5,
    TEN_OR_MORE = 10,
};
// The enumerator's name, or "unknown".
const char* toString(DroppedConName name);

// "MAX_FILE_REACHED", "DONE_OK", "DESTORY", or "unknown".
const char* toString(VdrSyncCode code);

// One caught gap, as the pipeline's drop callback files it.
struct DroppedFrameDetail {
    uint32_t msgId = 0;          // low 32 bits of the frame id after which frames were lost
    int32_t dropedFrameCnt = 0;  // frames lost
    float extraF = 0.0f;         // measurements of the pipeline, stored and printed only
    uint32_t extraA = 0;
    uint32_t extraB = 0;
};
// "(msgId,dropedFrameCnt,extraF,extraA,extraB)".
std::ostream& operator<<(std::ostream& os, const DroppedFrameDetail& detail);

// A node's drop details per bucket; at most 10 entries per bucket.
using DroppedFrameCon = std::unordered_map<DroppedConName, std::vector<DroppedFrameDetail>>;

// The drop callback of onFilter: (frame id before the gap, frames missing, the node's details).
using DropCallback = std::function<void(unsigned long, unsigned int, DroppedFrameCon&)>;

// The same callback as a plain function with a context it is handed: `file(context, frame id before
// the gap, frames missing, the node's details)`; `file` null: no callback.
struct DropFiling {
    using File = void (*)(const void* context, unsigned long badFrameId, unsigned int missing, DroppedFrameCon& con);
    File file = nullptr;
    const void* context = nullptr;
};

// Stream facts taken when a node opens; shared by the node and its report.
struct DroppedVideoGeneralDetail {
    DroppedVideoGeneralDetail(unsigned int scene, int thermal, unsigned long stamp,
                              std::future<std::tuple<int, int>>&& memory)
        : sceneMode(scene), thermalLevel(thermal), timeStamp(stamp), memBeforeStart(std::move(memory))
    {
    }

    uint32_t sceneMode;
    int32_t thermalLevel;    // thermal level at node start
    unsigned long timeStamp; // the node key
    std::future<std::tuple<int, int>> memBeforeStart;  // (available MB, free MB) at node start
};

// Payload of the monitoring event 27 (field order and widths are the service's).
struct telvoVideoGeneral {
    uint32_t sceneMode = 0;     // bit 0x80 marks a preview node, 0x100 a zoom node
    int32_t thermalLevel = 0;
    int32_t availMemMB = 0;     // 0 when the memory sample was not available
    uint32_t timeSeconds = 0;   // node key in seconds
};

struct telvoVideoPerfBasicData {
    std::string extraPairs;     // "(extraA,extraB)" per detail; the system text on the system line
    std::string extraValues;    // "extraF," per detail
    int32_t startSeconds = 0;   // parent (preview) key in seconds; 0 on the system line
    int32_t spare1 = 0;
    std::string dropPairs;      // "(msgId,dropedFrameCnt)" per detail
    int32_t bucket = 0;         // DroppedConName value, 11 on the system line
    int32_t entryCount = 0;     // details in the bucket
    int32_t spare2 = 0;
};

inline constexpr int32_t SYSTEM_LINE_BUCKET = 11;

struct telvoVideoPerfData {
    telvoVideoPerfData() = default;
    telvoVideoPerfData(const telvoVideoPerfData&) = default;  // shares general, copies basicData
    telvoVideoPerfData& operator=(const telvoVideoPerfData&) = default;
    telvoVideoPerfData(telvoVideoPerfData&&) = default;
    telvoVideoPerfData& operator=(telvoVideoPerfData&&) = default;
    ~telvoVideoPerfData() { reset(); }

    // Releases general and all of basicData with its storage.
    void reset();

    std::shared_ptr<telvoVideoGeneral> general;
    std::vector<telvoVideoPerfBasicData> basicData;
};

struct telvoVideoPerfCon {
    std::vector<telvoVideoPerfData> perfData;  // pending items, oldest first
};

class DropFrameNode;

// What the frames that read one view of the open nodes (FrameView) filtered: per thread lane (its
// read-section lane, which no other live thread has) the greatest frame id, and the first frame
// with the moment it was filtered. Each own lane is a cache line that only its thread writes, so
// a frame writes only lines of its own thread, and needs not read them first when the thread
// remembers what it wrote (FrameReaders::Slot). Threads beyond the first kOwnLanes share one more
// lane, which they update by compare-exchange.
class ViewFrameLanes {
public:
    static constexpr std::size_t kOwnLanes = 15;

    // Whether a node of the view may still take its first frame from it (else the lanes keep no
    // first frames). Set before the view is published.
    bool keepsFirstFrames = true;

    // A frame of the thread of `lane` that is either its first through the view (`first`) or above
    // the greatest it recorded in it: written without reading the lane. `keepFirst`: the view
    // keeps first frames (as keepsFirstFrames, which the caller found published beside the view).
    void recordKnown(unsigned int lane, unsigned long frameId, bool first, bool keepFirst)
    {
        if (lane >= kOwnLanes) {
            recordShared(frameId);
            return;
        }
        Lane& own = mLanes[lane];
        if (first && keepFirst) {
            own.firstFrame.store(frameId, std::memory_order_relaxed);
            own.firstAt.store(now(), std::memory_order_relaxed);
        }
        own.greatest.store(frameId, std::memory_order_relaxed);
    }
    // A frame of the thread of `lane` that does not know what it recorded before: the lane is read.
    void record(unsigned int lane, unsigned long frameId);
    unsigned long greatest() const;
    // The first frame of the lane that filtered one first.
    std::optional<unsigned long> first() const;
    // Where `lane` records.
    const void* laneOf(unsigned int lane) const { return &mLanes[std::min<std::size_t>(lane, kOwnLanes)]; }

private:
    struct alignas(64) Lane {
        std::atomic<unsigned long> greatest{0};
        std::atomic<unsigned long> firstFrame{0};
        std::atomic<long long> firstAt{0};  // when, on a counter all processors share; 0: no frame yet
    };
    static long long now();
    void recordShared(unsigned long frameId);

    Lane mLanes[kOwnLanes + 1];
};

class FrameDropMonitor;

// What frames write for the open nodes goes to the view of them they read (FrameView): per
// thread, its first frame and its greatest. Once no frame writes a replaced view any more, the
// node side settles it into each of its nodes, views in the order they were published, under the
// monitor's node lock (when a node closes, or when many views wait). A node's stamp so reads the
// value settled into it, and while the node is open, what its views not yet settled hold (asking
// its monitor); once the node is closed and settled, no frame changes it.
class FollowedStamp {
public:
    // While `node` is open, its frames are in the views of `monitor`.
    void follow(FrameDropMonitor& monitor, const DropFrameNode& node)
    {
        mNode = &node;
        mMonitor.store(&monitor, std::memory_order_relaxed);
    }
    // The node has closed and every view it was in is settled: the value is final.
    void freeze() { mMonitor.store(nullptr, std::memory_order_relaxed); }

protected:
    // The first frame and the greatest that the node's views not yet settled hold (none once
    // frozen).
    struct Unsettled {
        std::optional<unsigned long> first;
        unsigned long greatest = 0;
    };
    Unsettled unsettled() const;

private:
    std::atomic<FrameDropMonitor*> mMonitor{nullptr};
    const DropFrameNode* mNode = nullptr;
};

// The first frame of a node: the first frame id filtered after it opened, on any stream (the
// first frame of the earliest of its views that a frame went through). Reads as
// std::optional<unsigned long>, empty until then.
class FirstFrameStamp : public FollowedStamp {
public:
    FirstFrameStamp() = default;
    // For a closed node, which no frame changes any more.
    FirstFrameStamp(const FirstFrameStamp& other);
    FirstFrameStamp& operator=(const FirstFrameStamp&) = delete;

    std::optional<unsigned long> get() const;
    operator std::optional<unsigned long>() const { return get(); }
    bool has_value() const { return get().has_value(); }
    unsigned long value_or(unsigned long fallback) const { return get().value_or(fallback); }
    friend bool operator==(const FirstFrameStamp& stamp, const std::optional<unsigned long>& frameId)
    {
        return stamp.get() == frameId;
    }
    // Takes in the first frame of a view the node was in, unless an earlier view had one.
    void settle(std::optional<unsigned long> viewFirst);
    bool isSettled() const { return mSettled.load(std::memory_order_acquire); }

private:
    std::atomic<unsigned long> mValue{0};
    std::atomic<bool> mSettled{false};
};

// The last frame of a node: the greatest frame id filtered, on any stream, while the node was open
// (0 until its first frame). Where frame ids rise across the device's streams, as request numbers
// do, that is the latest frame filtered. Reads as an unsigned long.
class LastFrameStamp : public FollowedStamp {
public:
    LastFrameStamp() = default;
    // For a closed node, which no frame changes any more.
    LastFrameStamp(const LastFrameStamp& other);
    LastFrameStamp& operator=(const LastFrameStamp&) = delete;

    operator unsigned long() const { return value(); }
    unsigned long value() const;
    // Takes in the greatest frame of a view the node was in.
    void settle(unsigned long viewGreatest);

private:
    std::atomic<unsigned long> mSettled{0};
};

// One detection node. Open from createFrameDropDetector until it is closed; only open nodes are
// in FrameDropMonitor::mFilterCon (and its frame view). While open, its contents are guarded by
// the monitor's mFilterMutex, except mDroppedFrameCon, which frames that caught a gap file into
// under the monitor's mFrameNodeMutex; mFirstFrame and mLastFrame are settled from the frame views
// it was in. When it closes, its close reads those only once no frame can still be reading the
// node; then they belong to the report job.
class DropFrameNode {
public:
    DropFrameNode(unsigned long key, unsigned long parentKey, unsigned int sceneMode, int thermalLevel,
                  const std::string& caller, std::future<std::tuple<int, int>>&& memory, DropFrameFilterType type,
                  TimeControl::timer&& timeoutTimer, std::shared_future<VdrSyncCode>&& syncFuture,
                  std::atomic<bool>& active);
    DropFrameNode(DropFrameNode&&) = default;

    // Name of the worst bucket holding entries, or "OK_STATE".
    std::string getLabel() const;
    // "(type:<type>,mDroppedFrameCon:==key:<bucket>, size:<n>, contents:<details> ==...)".
    std::string showDetail() const;

    unsigned long mTimeStamp;        // node key: wall-clock microseconds
    unsigned long mParentTimeStamp;  // key of the preview node it belongs to (own key for a preview)
    std::string mJpegName;           // bound JPEG name (snapshot nodes), empty until bound
    std::string mCaller;             // "preview", "video", "snapshot" or "zoomChange"
    DropFrameFilterType mType;
    std::shared_future<VdrSyncCode> mSyncFuture;  // may be empty
    std::unique_ptr<telvoVideoPerfData> mPerfData;
    std::shared_ptr<DroppedVideoGeneralDetail> mDroppedGeneralInfo;
    std::unique_ptr<IFrameDropDetector> mDetector;
    DroppedFrameCon mDroppedFrameCon;
    TimeControl::timer mTimeoutTimer;
    std::atomic<bool>& mActive;      // the monitor's mZoomActive (zoom nodes) or mNormalActive
    FirstFrameStamp mFirstFrame;  // first frame id seen while open
    LastFrameStamp mLastFrame;    // last frame id seen while open
};
// "TimeStamp:<key>,JpegName:<name>,caller:<caller>,FirstFrame:<first>,LastFrame:<last>"; an absent
// first frame prints as the largest unsigned 64-bit number.
std::ostream& operator<<(std::ostream& os, const DropFrameNode& node);

// Orders nodes for the frame filter: the active one first, then the higher type (ZoomChange,
// Snapshot, Video, Preview), then the newer key.
struct DropFrameNodeCompare {
    // The same order with the nodes' activity given.
    static bool comesFirst(const DropFrameNode& a, bool aActive, const DropFrameNode& b, bool bActive);
    bool operator()(const DropFrameNode& a, const DropFrameNode& b) const;
    bool operator()(const std::shared_ptr<DropFrameNode>& a, const std::shared_ptr<DropFrameNode>& b) const
    {
        return (*this)(*a, *b);
    }
};

// The open nodes as the per-frame filter reads them. Built by node open and close under the node
// lock and published whole, never changed afterwards; freed once no frame can still be reading it.
// It shares the ownership of its nodes, so a node lives at least as long as a view a frame may
// reach it through.
struct FrameView {
    // The node that takes the frames' drops, chosen from the open nodes.
    struct Winner {
        DropFrameNode* node = nullptr;  // null: no node of the latest preview is open
        int candidates = 0;             // open nodes of the latest preview
    };
    Winner winner(bool zoomActive, bool normalActive) const { return {winners[zoomActive][normalActive], candidates}; }

    // The latest preview's key the winners were chosen for, the winners by [zoom nodes active]
    // [other nodes active] (the monitor also publishes them beside the view, where frames read
    // them), and the number of open nodes of that preview.
    unsigned long previewStartKey = 0;
    DropFrameNode* winners[2][2] = {};
    int candidates = 0;

    std::vector<DropFrameNode*> nodes;  // newest key first
    std::vector<std::shared_ptr<DropFrameNode>> owners;  // the same nodes; never read by frames
    // What the frames through the view filtered: for its nodes' first and last frames.
    mutable ViewFrameLanes frames;
};

class OSTREC_EXPORT FrameDropMonitor : public TimerControl<FrameDropMonitor> {
public:
    // Memory and frame facts of a reported node, as text.
    struct SystemDetail {
        unsigned long firstFrame = ~0UL;  // all ones when no frame arrived
        unsigned long lastFrame = 0;
        uint32_t freeMemMB = 0;
        uint32_t availMemMB = 0;
        uint32_t totalMemGB = 0;
    };

    explicit FrameDropMonitor(ISyncInterface& sync);
    ~FrameDropMonitor();
    FrameDropMonitor(const FrameDropMonitor&) = delete;
    FrameDropMonitor& operator=(const FrameDropMonitor&) = delete;

    // The process-wide monitor, built while the library loads and never destroyed; its work ends
    // at process exit (see ProcessLifetime.h): the event handler is withdrawn, timers disarmed, jobs
    // refused, the nodes dropped, and no later call opens a node.
    static FrameDropMonitor* getInstance();
    static std::shared_ptr<TimeControl::TimerQueue> getPerfTimeQueue();

    // --- Nodes ---
    // Opens a node for `key`; an existing key is refused (ERROR line).
    void createFrameDropDetector(unsigned long key, unsigned int sceneMode, const std::string& caller,
                                 DropFrameFilterType type, bool zoom) EXCLUDES(mFilterMutex);
    // Closes the node `key`.
    void eraseAllUnFinishedSnapItem(unsigned long key) REQUIRES(mFilterMutex);
    // Closes the node `key`.
    void deActivateDetector(unsigned long key) EXCLUDES(mFilterMutex);
    // Closes the snapshot node bound to `jpegName`.
    void deActivateDetector(const std::string& jpegName) EXCLUDES(mFilterMutex);
    // Binds `jpegName` to the newest unbound node opened in the same second as `timeMs`.
    void bindFrameDropDetector(unsigned long timeMs, const std::string& jpegName) EXCLUDES(mFilterMutex);
    // Current thermal level, 255 when no thermal observer exists.
    static int getThermalLevel();
    // Starts an asynchronous (available MB, free MB) sample.
    static std::future<std::tuple<int, int>> getMemBeforeStart();
    // "(debugShow:size:<n>, contents:<keys newest first> )" or "(debugShow:mFilterCon empty)".
    // Reads the nodes.
    std::string debugShow() REQUIRES(mFilterMutex);

    // --- Per-frame filter ---
    // Checks one delivered frame; a caught gap is handed to `onDrop` with the winning node's
    // details and announced as a DFX FrameDropDetail event. `type` is not used.
    void onFilter(const DropFrameFilterType& type, const unsigned long& frameId, const unsigned int& sequence,
                  int streamKey, const DropCallback& onDrop) EXCLUDES(mFilterMutex);
    // onFilter with the drop callback as a plain function (the HAL's per-frame call, which so
    // builds no std::function for a frame).
    OSTREC_HIDDEN void filterFrame(unsigned long frameId, unsigned int sequence, int streamKey, DropFiling onDrop)
        EXCLUDES(mFilterMutex);
    // Files one detail into `con` (no lock: safe inside the drop callback).
    static void setDropedVideoFrameDetail(const unsigned long& msgId, const unsigned int& dropedFrameCnt,
                                          const float& extraF, const unsigned int& extraA,
                                          const unsigned int& extraB, DroppedFrameCon& con);

    // --- Reporting ---
    // Turns a closing node into its record and report jobs.
    void collectEventReport(DropFrameNode& node) REQUIRES(mFilterMutex);
    // Counts a closed video or zoom node in the statistics record (pool job).
    void updateDropRecord(const std::string& caller, const std::string& label, int sceneMode)
        EXCLUDES(mProxy->mRecordMutex);
    // Arms the report timer unless armed.
    void triggerTimerOp() REQUIRES(mReportMutex);
    // Sends the pending items as event 27. False only when the service refused.
    bool triggerEventReport(const std::string& caller) REQUIRES(mReportMutex);

    // --- Event intake and stream indications ---
    void SubscribeEvent(const std::vector<unsigned int>& eventIds);
    // Event-framework callback: -22 for an empty event, otherwise 0.
    int ReceiveEvent(std::shared_ptr<Orm::IEvent> event) EXCLUDES(mFilterMutex);
    // Video start (ignored) / stop (closes the running video node).
    void Update(bool begin) EXCLUDES(mFilterMutex);
    // Zoom-flow update; opens the zoom node from the second update on.
    void UpdateZoomData(int masterId, int activeCamera) EXCLUDES(mFilterMutex);
    // Video start: opens a video node.
    void setDropedVideoGeneralDetail(unsigned int sceneMode, DropFrameFilterType type) EXCLUDES(mFilterMutex);
    // Snapshot-in-video start: opens a snapshot node keyed by the wall clock in milliseconds.
    void setDropedVideoSnapshotDetail(unsigned int sceneMode) EXCLUDES(mFilterMutex);
    // Forgets the running video node and clears the sync interface.
    void clearAll() EXCLUDES(mFilterMutex);

    // Node timeout in seconds for an opener ("snapshot" 30, "preview" 800, "video" 200,
    // "zoomChange" 800, anything else 50).
    static int nodeTimeoutSeconds(const std::string& caller);
    // Test seam: every node timer fires after `delayMs` milliseconds instead of its timeout
    // (0 restores the timeouts). The library never calls it.
    static void setNodeTimeoutMsForTesting(unsigned long delayMs);

    // Waits until every record and report job this monitor queued on the pool has finished (for
    // example before a replay ends); false when that did not happen within `bound`.
    bool waitForPendingJobs(std::chrono::milliseconds bound);

    // Test seam: brings the monitor back to the state it was built in. Open nodes are dropped
    // (their timeouts cancelled, nothing counted or reported), pending items are dropped and the
    // report timer is disarmed; jobs already queued still run. The library never calls it. Every
    // node-side or report-side value the monitor gains is reset here.
    void resetForTesting() EXCLUDES(mFilterMutex, mReportMutex);

    std::shared_ptr<Orm::IEventClient> m_eventClient;
    std::unique_ptr<telvoVideoPerfCon> mPtrTelvoCon PT_GUARDED_BY(mReportMutex);  // pending items
    std::mutex mFilterMutex;                                                  // the node lock
    std::optional<unsigned long> mFilterStartTime GUARDED_BY(mFilterMutex);   // running video node key
    // Open nodes, newest key first. A node's contents are guarded by mFilterMutex while it is here
    // (its per-frame fields excepted).
    std::map<unsigned long, std::shared_ptr<DropFrameNode>, std::greater<unsigned long>> mFilterCon
        GUARDED_BY(mFilterMutex);
    // What every frame reads, on a cache line that only their own changes write (a node open or
    // close writes its other lines throughout): the open nodes as the per-frame filter reads them
    // (null: none is open), replaced by publishOpenNodes() whenever they change; the activity flags
    // and the latest preview's key.
    alignas(64) std::atomic<const FrameView*> mFrameView{nullptr};
    // The ticket of the publish that made mFrameView the view it is (0 while one is under way), and
    // beside it what a frame reads of that view: its winners with the other nodes active (by zoom
    // nodes active), the preview key they were chosen for and their candidates. A frame that finds
    // the same nonzero ticket before and after reading them has read one publish's (FrameView).
    std::atomic<FrameReaders::Ticket> mViewTicket{0};
    std::atomic<DropFrameNode*> mViewWinners[2] = {};
    std::atomic<unsigned long> mViewPreviewStartKey{0};
    std::atomic<int> mViewCandidates{0};
    std::atomic<bool> mViewKeepsFirstFrames{false};
    std::atomic<bool> mZoomActive{true};
    std::atomic<bool> mNormalActive{true};     // never changed
    // Key of the latest preview; written under mFilterMutex.
    std::atomic<unsigned long> mPreviewStartKey{0};
    // Views replaced in mFrameView (owned here), oldest first, with the ticket after which no
    // frame writes them: kept until they are settled into their nodes (settleUnreadViews), when a
    // node closes or more than kMaxUnsettledViews wait.
    struct OSTREC_HIDDEN ReplacedView {
        const FrameView* view;
        FrameReaders::Ticket unread;
    };
    alignas(64) std::vector<ReplacedView> mReplacedViews GUARDED_BY(mFilterMutex);
    using FrameWinner = FrameView::Winner;
    std::mutex mFrameNodeMutex;  // guards no data of its own: the open nodes' drop details, between frames that caught a gap
    std::unordered_map<std::string, unsigned long> mJpegNameCon GUARDED_BY(mFilterMutex);
    std::vector<std::shared_future<VdrSyncCode>> mSyncFutures GUARDED_BY(mReportMutex);  // one per pending item
    ISyncInterface& mSyncInterface;
    BootPerfProxy* mProxy;
    XmlScanRecord* mRecord PT_GUARDED_BY(mProxy->mRecordMutex);  // the proxy's statistics record
    std::mutex* mRecordLock;       // &mProxy->mRecordMutex, the proxy's record mutex
    std::optional<int> mZoomStatus GUARDED_BY(mFilterMutex);  // last active camera of the zoom flow
    std::atomic<bool> mZoomDetecting{false};   // true while a zoom node exists
    unsigned long mZoomKey GUARDED_BY(mFilterMutex) = 0;          // key of the zoom node
    int32_t mStableCount GUARDED_BY(mFilterMutex) = 0;            // same-camera zoom updates in a row

private:
    OSTREC_HIDDEN void connectEventAgency();
    // Publishes mFilterCon as the frames' view; the view it replaces goes to mReplacedViews. Returns
    // the ticket after which no frame reads a node that has left mFilterCon before the call.
    OSTREC_HIDDEN FrameReaders::Ticket publishOpenNodes() REQUIRES(mFilterMutex);
    OSTREC_HIDDEN std::unique_ptr<FrameView> openNodesView() const REQUIRES(mFilterMutex);
    // A node that has left mFilterCon and the frames' view: its close record and its report
    // collection read what frames wrote into it, so they run now when no frame can still be
    // reading it (`unread` has passed), else in a pool job once none can.
    OSTREC_HIDDEN void closeUnreadNode(std::shared_ptr<DropFrameNode> node, FrameReaders::Ticket unread)
        REQUIRES(mFilterMutex);
    OSTREC_HIDDEN void finishNodeClose(DropFrameNode& node) REQUIRES(mFilterMutex);
    // Drops the open nodes unreported (process exit, tests): their timers cancelled, the frames'
    // view emptied, and the replaced views not yet settled freed, with the nodes they hold, once no
    // frame reads them (dropUnsettledViews).
    OSTREC_HIDDEN void dropOpenNodes() REQUIRES(mFilterMutex);
    OSTREC_HIDDEN void dropUnsettledViews(FrameReaders::Ticket unread) REQUIRES(mFilterMutex);
    // What a frame found of the view it read: the winner, and the publish's ticket (0 when it read
    // the view while a publish was under way).
    struct FoundView {
        FrameWinner winner;
        FrameReaders::Ticket ticket = 0;
        bool keepsFirstFrames = true;
    };
    OSTREC_HIDDEN FoundView findWinner(const FrameView& view, FrameReaders::Ticket before) const
    {
        const bool zoomActive = mZoomActive.load();
        const bool normalActive = mNormalActive.load();
        const unsigned long previewStartKey = mPreviewStartKey.load(std::memory_order_relaxed);
        DropFrameNode* winner = mViewWinners[zoomActive].load(std::memory_order_acquire);
        const int candidates = mViewCandidates.load(std::memory_order_acquire);
        const unsigned long viewPreviewStartKey = mViewPreviewStartKey.load(std::memory_order_acquire);
        const bool keepsFirstFrames = mViewKeepsFirstFrames.load(std::memory_order_acquire);
        const FrameReaders::Ticket after = mViewTicket.load(std::memory_order_relaxed);
        if (before != 0 && before == after && normalActive && previewStartKey == viewPreviewStartKey) {
            return {{winner, candidates}, before, keepsFirstFrames};
        }
        return {frameWinner(view), 0, view.frames.keepsFirstFrames};
    }
    // Counts the frame into the view, for the first and last frames of its nodes. With the
    // publish's ticket the thread knows whether it recorded into the view before and its greatest
    // there, and writes its lane without reading it.
    static void recordFrame(const FrameView& view, FrameReaders::Slot& slot, const FoundView& found,
                            unsigned long frameId)
    {
        const FrameReaders::Ticket ticket = found.ticket;
        if (ticket == 0) {
            slot.filteredTicket = 0;
            view.frames.record(slot.lane, frameId);
            return;
        }
        const bool first = slot.filteredTicket != ticket;
        if (first || frameId > slot.filteredGreatest) {
            view.frames.recordKnown(slot.lane, frameId, first, found.keepsFirstFrames);
            slot.filteredTicket = ticket;
            slot.filteredGreatest = frameId;
        }
    }
    // Settles the replaced views that no section running since `oldestRunning` writes into their
    // nodes' first and last frames, in the order they were published, and frees them.
    OSTREC_HIDDEN void settleUnreadViews(FrameReaders::Ticket oldestRunning) REQUIRES(mFilterMutex);
    // For FollowedStamp: what the node's views not yet settled hold for it.
    friend class FollowedStamp;
    OSTREC_HIDDEN void readUnsettled(const DropFrameNode& node, std::optional<unsigned long>& first,
                                     unsigned long& greatest) EXCLUDES(mFilterMutex);
    // The winner of the current frame: the view's choice for the activity flags of now.
    OSTREC_HIDDEN FrameWinner frameWinner(const FrameView& view) const
    {
        const bool zoomActive = mZoomActive.load();
        const bool normalActive = mNormalActive.load();
        const unsigned long previewStartKey = mPreviewStartKey.load(std::memory_order_relaxed);
        if (previewStartKey == view.previewStartKey) {
            return view.winner(zoomActive, normalActive);
        }
        return chooseWinner(view.nodes, previewStartKey, zoomActive, normalActive);
    }
    // A caught gap of the frame: its line and the drop callback into the winner; returns the
    // winner's preview key for the gap's DFX announcement, made outside the read section (none
    // when there is no callback). Out of the per-frame path, which runs only until a gap is caught.
    [[gnu::noinline]] OSTREC_HIDDEN std::optional<unsigned long> fileCaughtGap(FrameWinner chosen, unsigned long frameId,
                                                                           int streamKey, const DropCheck& result,
                                                                           DropFiling onDrop)
        REQUIRES_SHARED(IFrameDropDetector::sFrameReaders) EXCLUDES(mFrameNodeMutex);
    [[gnu::noinline]] OSTREC_HIDDEN void announceCaughtGap(unsigned long parentKey, unsigned long frameId);
    // The winner among `nodes` for the given preview key and activity flags.
    [[gnu::noinline]] OSTREC_HIDDEN FrameWinner chooseWinner(const std::vector<DropFrameNode*>& nodes,
                                                             unsigned long previewStartKey, bool zoomActive,
                                                             bool normalActive) const;
    OSTREC_HIDDEN void createNodeLocked(unsigned long key, unsigned int sceneMode, const std::string& caller,
                          DropFrameFilterType type, bool zoom) REQUIRES(mFilterMutex);
    OSTREC_HIDDEN TimeControl::timer armNodeTimer(unsigned long key, int timeoutSeconds);
    OSTREC_HIDDEN void onNodeTimeout(unsigned long key, int timeoutSeconds) EXCLUDES(mFilterMutex);
    OSTREC_HIDDEN void reportNode(const std::shared_ptr<DropFrameNode>& node) EXCLUDES(mReportMutex);
    OSTREC_HIDDEN void appendPendingItem(DropFrameNode& node, const std::string& systemText) REQUIRES(mReportMutex);
    OSTREC_HIDDEN void discardPendingItems() REQUIRES(mReportMutex);
    OSTREC_HIDDEN void logSyncFutureSurvey() const REQUIRES(mReportMutex);
    template <class F>
    OSTREC_HIDDEN void enqueueJob(F&& job);

    // End of the monitor's work (process exit or destruction): withdraws the event handler, stops
    // the report timer, closes the gate and drops the nodes without reporting them. Runs once.
    OSTREC_HIDDEN void finalise();
    std::atomic<bool> mFinalised{false};

    // Jobs and node timeouts run only with a pass; closed by finalise(), which so waits for running
    // ones. Nodes open only while it is open (tested under mFilterMutex).
    std::shared_ptr<LifetimeGate> mJobGate = std::make_shared<LifetimeGate>();

    // Jobs queued and not finished yet, for waitForPendingJobs().
    struct JobCount {
        std::mutex mutex;
        std::condition_variable idle;  // signalled when `unfinished` drops to 0
        int unfinished GUARDED_BY(mutex) = 0;
    };
    std::shared_ptr<JobCount> mJobCount = std::make_shared<JobCount>();
};
// "1F:<first>,LF:<last>,FM:<free>MB,AM:<available>MB,TM:<total>GB".
std::ostream& operator<<(std::ostream& os, const FrameDropMonitor::SystemDetail& detail);

}  // namespace ost
