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
// Locks: mFilterMutex (the node lock) guards the nodes and the node-side state; the frame lanes
// (IFrameDropDetector::sFrameLanes, shared with the detectors' stream table) guard what the
// per-frame filter touches: mFrameView and the per-frame fields of the open nodes. A frame holds
// the one lane of its stream key; node open and close take all lanes inside the node lock, only to
// publish or withdraw a node, so a frame never waits for a node's readings, timers or report, and
// frames of different lanes never wait for each other. The rare per-frame writes into the open
// nodes (a node's first frame, a caught gap's detail) also take mFrameNodeMutex, since frames of
// other lanes may make them at the same time. mReportMutex (of TimerControl)
// guards the pending report list; it is never taken together with either of the others.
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

// What the per-frame filter keeps for each frame lane, on a cache line of its own and reached only
// with that lane (or all lanes) held, so that pipeline threads filtering streams of different
// lanes write no common line: the lane's choice of the node its frames' drops go to, and the
// greatest frame id the lane filtered since the open nodes' last frames were last settled (0:
// none). When the open nodes change (all lanes held), their last frames are settled first, then
// every lane starts afresh.
class FrameLaneStates {
public:
    // The node that takes a lane's drops, chosen from the open nodes.
    struct Winner {
        DropFrameNode* node = nullptr;  // null: no node of the latest preview is open
        int candidates = 0;             // open nodes of the latest preview
        bool valid = false;             // false once the open nodes have changed
        unsigned long previewStartKey = 0;
        bool zoomActive = false;
        bool normalActive = false;
    };

    Winner& winner(std::size_t lane) { return mLanes[lane].winner; }
    void recordFrame(std::size_t lane, unsigned long frameId)
    {
        std::atomic<unsigned long>& greatest = mLanes[lane].greatestFrame;
        if (frameId > greatest.load(std::memory_order_relaxed)) {
            greatest.store(frameId, std::memory_order_relaxed);
        }
    }
    // The greatest over all lanes. Exact with all lanes held; without, a recent lower bound.
    unsigned long greatestFrame() const
    {
        unsigned long best = 0;
        for (const Lane& lane : mLanes) {
            best = std::max(best, lane.greatestFrame.load(std::memory_order_relaxed));
        }
        return best;
    }
    // Forgets every lane's choice and frames (all lanes held, every open node settled).
    void restart()
    {
        for (Lane& lane : mLanes) {
            lane.winner.valid = false;
            lane.greatestFrame.store(0, std::memory_order_relaxed);
        }
    }

private:
    struct alignas(64) Lane {
        Winner winner;
        std::atomic<unsigned long> greatestFrame{0};
    };
    Lane mLanes[FrameLanes::kLanes];
};

// The last frame of a node: the greatest frame id filtered, on any stream, while the node was open
// (0 until its first frame). Where frame ids rise across the device's streams, as request numbers
// do, that is the latest frame filtered. While open it follows its monitor's lanes, so a frame
// costs one write to its own lane for all open nodes together; when the node closes it keeps the
// value it had then. Reads as an unsigned long.
class LastFrameStamp {
public:
    operator unsigned long() const { return value(); }
    unsigned long value() const
    {
        return mFollowing != nullptr ? std::max(mSettled, mFollowing->greatestFrame()) : mSettled;
    }
    // From now on the frames `lanes` record count (the node opens; all lanes held, just cleared).
    void follow(const FrameLaneStates& lanes) { mFollowing = &lanes; }
    // Takes in what the lanes hold, before they are cleared (all lanes held).
    void settle() { mSettled = value(); }
    // Keeps the current value for good (the node closes; all lanes held).
    void freeze()
    {
        settle();
        mFollowing = nullptr;
    }

private:
    const FrameLaneStates* mFollowing = nullptr;
    unsigned long mSettled = 0;
};

// One detection node. Open from createFrameDropDetector until it is closed; only open nodes are
// in FrameDropMonitor::mFilterCon (and mFrameView). While open, its contents are guarded by the
// monitor's mFilterMutex, except the fields the per-frame filter stamps and files into
// (mFirstFrame, mLastFrame, mDroppedFrameCon), which the frame lanes guard (all lanes, or one lane
// and the monitor's mFrameNodeMutex); once closed they
// belong to the report job.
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
    std::optional<unsigned long> mFirstFrame;  // first frame id seen while open; frame lanes
    LastFrameStamp mLastFrame;                 // last frame id seen while open; frame lanes
};
// "TimeStamp:<key>,JpegName:<name>,caller:<caller>,FirstFrame:<first>,LastFrame:<last>"; an absent
// first frame prints as the largest unsigned 64-bit number.
std::ostream& operator<<(std::ostream& os, const DropFrameNode& node);

// Orders nodes for the frame filter: the active one first, then the higher type (ZoomChange,
// Snapshot, Video, Preview), then the newer key.
struct DropFrameNodeCompare {
    bool operator()(const DropFrameNode& a, const DropFrameNode& b) const;
    bool operator()(const std::shared_ptr<DropFrameNode>& a, const std::shared_ptr<DropFrameNode>& b) const
    {
        return (*this)(*a, *b);
    }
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
    // (its per-frame fields by the frame lanes).
    std::map<unsigned long, std::shared_ptr<DropFrameNode>, std::greater<unsigned long>> mFilterCon
        GUARDED_BY(mFilterMutex);
    // The open nodes as the per-frame filter walks them, newest key first. Its pointers are owned
    // by mFilterCon: a node leaves the view (withdrawNode, withdrawAllNodes) before it leaves the
    // map, whatever removes it.
    std::vector<DropFrameNode*> mFrameView GUARDED_BY(IFrameDropDetector::sFrameLanes);
    // The node that takes the frames' drops, chosen from mFrameView; each lane keeps its own choice
    // (laneWinner).
    using FrameWinner = FrameLaneStates::Winner;
    // The open nodes that have not seen a frame yet: changed under all lanes, or set to 0 under one
    // lane and mFrameNodeMutex once they are stamped.
    std::atomic<size_t> mNodesAwaitingFrame{0};
    // Guards the open nodes' per-frame fields for a frame that writes them (first frame, a caught
    // gap's detail) against the frames of other lanes.
    std::mutex mFrameNodeMutex ACQUIRED_AFTER(IFrameDropDetector::sFrameLanes);
    // Each lane's winner and the greatest frame it filtered since the open nodes were last settled
    // (what the open nodes' mLastFrame read): a frame writes only its own lane's.
    FrameLaneStates mLaneStates;
    std::unordered_map<std::string, unsigned long> mJpegNameCon GUARDED_BY(mFilterMutex);
    std::vector<std::shared_future<VdrSyncCode>> mSyncFutures GUARDED_BY(mReportMutex);  // one per pending item
    ISyncInterface& mSyncInterface;
    BootPerfProxy* mProxy;
    XmlScanRecord* mRecord PT_GUARDED_BY(mProxy->mRecordMutex);  // the proxy's statistics record
    std::mutex* mRecordLock;       // &mProxy->mRecordMutex, the proxy's record mutex
    std::optional<int> mZoomStatus GUARDED_BY(mFilterMutex);  // last active camera of the zoom flow
    std::atomic<bool> mZoomActive{true};
    std::atomic<bool> mNormalActive{true};     // never changed
    std::atomic<bool> mZoomDetecting{false};   // true while a zoom node exists
    // Key of the latest preview; written under mFilterMutex, read by the per-frame filter.
    std::atomic<unsigned long> mPreviewStartKey{0};
    unsigned long mZoomKey GUARDED_BY(mFilterMutex) = 0;          // key of the zoom node
    int32_t mStableCount GUARDED_BY(mFilterMutex) = 0;            // same-camera zoom updates in a row

private:
    OSTREC_HIDDEN void connectEventAgency();
    // Adds the node to / removes the node `key` from mFrameView (taking all frame lanes).
    OSTREC_HIDDEN void publishNode(DropFrameNode& node) REQUIRES(mFilterMutex) EXCLUDES(IFrameDropDetector::sFrameLanes);
    OSTREC_HIDDEN void withdrawNode(unsigned long key) REQUIRES(mFilterMutex) EXCLUDES(IFrameDropDetector::sFrameLanes);
    OSTREC_HIDDEN void withdrawAllNodes() REQUIRES(mFilterMutex) EXCLUDES(IFrameDropDetector::sFrameLanes);
    // Before mFrameView changes (all lanes held): takes what the lanes hold into every open node's
    // last frame, then restarts the lanes, so that the frames they hold from then on are newer than
    // every open node and their winners are chosen again.
    OSTREC_HIDDEN void openNodesChanging() REQUIRES(IFrameDropDetector::sFrameLanes);
    // Stamps `frameId` as the first frame of the open nodes that have none.
    OSTREC_HIDDEN void stampFirstFrame(unsigned long frameId) REQUIRES_SHARED(IFrameDropDetector::sFrameLanes)
        EXCLUDES(mFrameNodeMutex);
    // The winner of the current frame in the lane of `streamKey`, which the caller holds.
    OSTREC_HIDDEN const FrameWinner& frameWinner(int streamKey) REQUIRES_SHARED(IFrameDropDetector::sFrameLanes);
    // A caught gap of the frame: its line, the drop callback into the winner (false when there is
    // none to call), and the winner's preview key in `parentKey`; then its DFX announcement, made
    // with no lock held. Out of the per-frame path, which runs only until a gap is caught.
    [[gnu::noinline]] OSTREC_HIDDEN bool fileCaughtGap(const FrameWinner& chosen, unsigned long frameId, int streamKey,
                                         const DropCheck& result, const DropCallback& onDrop, unsigned long& parentKey)
        REQUIRES_SHARED(IFrameDropDetector::sFrameLanes) EXCLUDES(mFrameNodeMutex);
    [[gnu::noinline]] OSTREC_HIDDEN void announceCaughtGap(unsigned long parentKey, unsigned long frameId);
    // Chooses the winner from mFrameView into a lane's `cached` choice.
    [[gnu::noinline]] OSTREC_HIDDEN void chooseWinner(FrameWinner& cached, unsigned long previewStartKey, bool zoomActive, bool normalActive)
        REQUIRES_SHARED(IFrameDropDetector::sFrameLanes);
    // The winner choice of one lane: reached only with that lane (or all lanes) held.
    OSTREC_HIDDEN FrameWinner& laneWinner(size_t lane) REQUIRES_SHARED(IFrameDropDetector::sFrameLanes)
    {
        return mLaneStates.winner(lane);
    }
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
