#define OST_LOG_TAG "FrameDropMonitor"
// The frame-drop monitor: names and text forms, its lifetime, and the nodes (open, close, timeout).
#include "framedrop/FrameDropMonitorInternal.h"

#include <algorithm>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <chrono>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "ostrec/BootPerfProxy.h"
#include "ostrec/IFrameDropDetector.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "ThermalService.h"
#include "runtime/SystemProbes.h"
#include "ostrec/TimerQueue.h"
#include "ostrec/OrmThreadManager.h"

namespace ost {

using namespace framedrop;

namespace {

// Shortened node timeout of the tests, in milliseconds; 0 when the real timeouts apply.
std::atomic<unsigned long> gNodeTimeoutMsForTesting{0};

FiledDrop filedDrop(const DroppedFrameDetail& detail)
{
    return {detail.msgId, detail.dropedFrameCnt, detail.extraF, detail.extraA, detail.extraB};
}

void notifyNodeOpened(const DropFrameNode& node)
{
    if (observer::active()) {
        observer::post(FrameDropNodeOpened{observer::now(), node.mTimeStamp, node.mParentTimeStamp,
                                           toString(node.mType), node.mCaller,
                                           node.mDroppedGeneralInfo ? node.mDroppedGeneralInfo->sceneMode : 0U},
                       &RecorderObserver::onFrameDropNodeOpened);
    }
}

void notifyNodeClosed(const DropFrameNode& node)
{
    if (!observer::active()) {
        return;
    }
    FrameDropNodeClosed closed;
    closed.at = observer::now();
    closed.key = node.mTimeStamp;
    closed.parent = node.mParentTimeStamp;
    closed.type = toString(node.mType);
    closed.caller = node.mCaller;
    closed.scene = node.mDroppedGeneralInfo ? node.mDroppedGeneralInfo->sceneMode : 0U;
    closed.jpegName = node.mJpegName;
    closed.firstFrame = node.mFirstFrame;
    closed.lastFrame = node.mLastFrame;
    closed.label = node.getLabel();
    for (DroppedConName bucket : {DroppedConName::ONE, DroppedConName::TWO, DroppedConName::MIN_3_MAX_4,
                                  DroppedConName::MIN_5_MAX_9, DroppedConName::TEN_OR_MORE}) {
        const auto found = node.mDroppedFrameCon.find(bucket);
        if (found == node.mDroppedFrameCon.end()) {
            continue;
        }
        std::vector<FiledDrop> details;
        for (const DroppedFrameDetail& detail : found->second) {
            details.push_back(filedDrop(detail));
        }
        closed.buckets.emplace_back(toString(bucket), std::move(details));
    }
    observer::post(std::move(closed), &RecorderObserver::onFrameDropNodeClosed);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Names and text forms

const char* toString(DropFrameFilterType type)
{
    switch (type) {
    case DropFrameFilterType::Preview:
        return "Preview";
    case DropFrameFilterType::Video:
        return "Video";
    case DropFrameFilterType::Snapshot:
        return "Snapshot";
    case DropFrameFilterType::ZoomChange:
        return "ZoomChange";
    }
    return "unknown";
}

const char* toString(DroppedConName name)
{
    for (const DropCountBucket& bucket : kDropCountBuckets) {
        if (bucket.fromCount == static_cast<unsigned int>(name)) {
            return bucket.name;
        }
    }
    return "unknown";
}

const char* toString(VdrSyncCode code)
{
    switch (code) {
    case MAX_FILE_REACHED:
        return "MAX_FILE_REACHED";
    case DONE_OK:
        return "DONE_OK";
    case DESTORY:
        return "DESTORY";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, const DroppedFrameDetail& detail)
{
    return os << "(" << detail.msgId << "," << detail.dropedFrameCnt << "," << detail.extraF << "," << detail.extraA
              << "," << detail.extraB << ")";
}

std::ostream& operator<<(std::ostream& os, const FrameDropMonitor::SystemDetail& detail)
{
    return os << "1F:" << detail.firstFrame << ",LF:" << detail.lastFrame << ",FM:" << detail.freeMemMB
              << "MB,AM:" << detail.availMemMB << "MB,TM:" << detail.totalMemGB << "GB";
}

void telvoVideoPerfData::reset()
{
    general.reset();
    std::vector<telvoVideoPerfBasicData>().swap(basicData);
}

// ---------------------------------------------------------------------------------------------
// DropFrameNode

DropFrameNode::DropFrameNode(unsigned long key, unsigned long parentKey, unsigned int sceneMode, int thermalLevel,
                             const std::string& caller, std::future<std::tuple<int, int>>&& memory,
                             DropFrameFilterType type, TimeControl::timer&& timeoutTimer,
                             std::shared_future<VdrSyncCode>&& syncFuture, std::atomic<bool>& active)
    : mTimeStamp(key),
      mParentTimeStamp(parentKey),
      mCaller(caller),
      mType(type),
      mSyncFuture(std::move(syncFuture)),
      mPerfData(std::make_unique<telvoVideoPerfData>()),
      mDroppedGeneralInfo(std::make_shared<DroppedVideoGeneralDetail>(sceneMode, thermalLevel, key, std::move(memory))),
      mDetector(std::make_unique<IFrameDropDetector>()),
      mTimeoutTimer(std::move(timeoutTimer)),
      mActive(active)
{
    mDroppedFrameCon.max_load_factor(1.0f);
}

std::string DropFrameNode::getLabel() const
{
    for (auto bucket = std::rbegin(kDropCountBuckets); bucket != std::rend(kDropCountBuckets); ++bucket) {
        auto found = mDroppedFrameCon.find(static_cast<DroppedConName>(bucket->fromCount));
        if (found != mDroppedFrameCon.end() && !found->second.empty()) {
            return bucket->name;
        }
    }
    return kNoDropBucket;
}

std::string DropFrameNode::showDetail() const
{
    std::ostringstream os;
    os << "(type:" << toString(mType) << ",mDroppedFrameCon:";
    for (const auto& [bucket, details] : mDroppedFrameCon) {
        os << "==" << "key:" << toString(bucket);
        if (details.empty()) {
            os << ", empty";
        } else {
            os << ", size:" << details.size() << ", contents:";
            for (const DroppedFrameDetail& detail : details) {
                os << detail << " ";
            }
        }
        os << "==";
    }
    os << ")";
    return os.str();
}

// ---------------------------------------------------------------------------------------------
// First and last frames

long long ViewFrameLanes::now()
{
    // Only orders the first frames of threads: the processors' shared counter where it is one
    // instruction (the system clock costs a frame more than the rest of it on some machines).
#if defined(__x86_64__)
    return static_cast<long long>(__rdtsc() | 1);
#elif defined(__aarch64__)
    unsigned long long ticks;
    asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
    return static_cast<long long>(ticks | 1);
#else
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return std::max<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count());
#endif
}

void ViewFrameLanes::record(unsigned int lane, unsigned long frameId)
{
    if (lane >= kOwnLanes) {
        recordShared(frameId);
        return;
    }
    Lane& own = mLanes[lane];
    if (keepsFirstFrames && own.firstAt.load(std::memory_order_relaxed) == 0) {
        own.firstFrame.store(frameId, std::memory_order_relaxed);
        own.firstAt.store(now(), std::memory_order_relaxed);
    }
    if (frameId > own.greatest.load(std::memory_order_relaxed)) {
        own.greatest.store(frameId, std::memory_order_relaxed);
    }
}

void ViewFrameLanes::recordShared(unsigned long frameId)
{
    Lane& shared = mLanes[kOwnLanes];
    long long none = 0;
    if (keepsFirstFrames && shared.firstAt.load(std::memory_order_relaxed) == 0 &&
        shared.firstAt.compare_exchange_strong(none, now(), std::memory_order_relaxed)) {
        shared.firstFrame.store(frameId, std::memory_order_relaxed);
    }
    unsigned long greatest = shared.greatest.load(std::memory_order_relaxed);
    while (frameId > greatest && !shared.greatest.compare_exchange_weak(greatest, frameId, std::memory_order_relaxed)) {
    }
}

unsigned long ViewFrameLanes::greatest() const
{
    unsigned long greatest = 0;
    for (const Lane& lane : mLanes) {
        greatest = std::max(greatest, lane.greatest.load(std::memory_order_relaxed));
    }
    return greatest;
}

std::optional<unsigned long> ViewFrameLanes::first() const
{
    const Lane* earliest = nullptr;
    long long earliestAt = 0;
    for (const Lane& lane : mLanes) {
        const long long at = lane.firstAt.load(std::memory_order_relaxed);
        if (at != 0 && (earliest == nullptr || at < earliestAt)) {
            earliest = &lane;
            earliestAt = at;
        }
    }
    if (earliest == nullptr) {
        return std::nullopt;
    }
    return earliest->firstFrame.load(std::memory_order_relaxed);
}

FollowedStamp::Unsettled FollowedStamp::unsettled() const
{
    Unsettled found;
    if (FrameDropMonitor* monitor = mMonitor.load(std::memory_order_relaxed)) {
        monitor->readUnsettled(*mNode, found.first, found.greatest);
    }
    return found;
}

FirstFrameStamp::FirstFrameStamp(const FirstFrameStamp& other) : FollowedStamp()
{
    settle(other.get());
}

std::optional<unsigned long> FirstFrameStamp::get() const
{
    if (mSettled.load(std::memory_order_acquire)) {
        return mValue.load(std::memory_order_relaxed);
    }
    return unsettled().first;
}

void FirstFrameStamp::settle(std::optional<unsigned long> viewFirst)
{
    if (viewFirst && !mSettled.load(std::memory_order_relaxed)) {
        mValue.store(*viewFirst, std::memory_order_relaxed);
        mSettled.store(true, std::memory_order_release);
    }
}

LastFrameStamp::LastFrameStamp(const LastFrameStamp& other) : FollowedStamp()
{
    mSettled.store(other.value(), std::memory_order_relaxed);
}

unsigned long LastFrameStamp::value() const
{
    return std::max(mSettled.load(std::memory_order_relaxed), unsettled().greatest);
}

void LastFrameStamp::settle(unsigned long viewGreatest)
{
    if (viewGreatest > mSettled.load(std::memory_order_relaxed)) {
        mSettled.store(viewGreatest, std::memory_order_relaxed);
    }
}

std::ostream& operator<<(std::ostream& os, const DropFrameNode& node)
{
    return os << "TimeStamp:" << node.mTimeStamp << ",JpegName:" << node.mJpegName << ",caller:" << node.mCaller
              << ",FirstFrame:" << node.mFirstFrame.value_or(std::numeric_limits<unsigned long>::max())
              << ",LastFrame:" << node.mLastFrame.value();
}

bool DropFrameNodeCompare::operator()(const DropFrameNode& a, const DropFrameNode& b) const
{
    return comesFirst(a, a.mActive.load(), b, b.mActive.load());
}

bool DropFrameNodeCompare::comesFirst(const DropFrameNode& a, bool aActive, const DropFrameNode& b, bool bActive)
{
    if (aActive != bActive) {
        return aActive;
    }
    if (a.mType != b.mType) {
        return static_cast<uint32_t>(a.mType) > static_cast<uint32_t>(b.mType);
    }
    return a.mTimeStamp > b.mTimeStamp;
}

// ---------------------------------------------------------------------------------------------
// Monitor lifecycle

FrameDropMonitor::FrameDropMonitor(ISyncInterface& sync)
    : mPtrTelvoCon(std::make_unique<telvoVideoPerfCon>()),
      mSyncInterface(sync),
      mProxy(BootPerfProxy::GetInstance()),
      mRecord(mProxy != nullptr ? &mProxy->getScanRecord() : nullptr),
      mRecordLock(mProxy != nullptr ? &mProxy->mRecordMutex : nullptr)
{
    OST_LOGI("constructor ok, flag: %d, (%d, %d)(%d, %d)", isCommercialUser() ? 1 : 0,
             nodeTimeoutSeconds(kSnapshotCaller), nodeTimeoutSeconds(kVideoCaller), MAX_PENDING_REPORTS,
             REPORT_DELAY_SECONDS);
    connectEventAgency();
}

FrameDropMonitor::~FrameDropMonitor()
{
    finalise();
}

void FrameDropMonitor::finalise()
{
    if (mFinalised.exchange(true)) {
        return;
    }
    OST_LOGI("destory");
    // Once the framework has taken the empty handler, no delivery can reach this object any more.
    if (m_eventClient) {
        m_eventClient->RegisterEventHandler(Orm::EventHandler());
    }
    // Waits for a report-timer expiry already running inside this object; later ones do nothing.
    stopReportTimer();
    // Queued jobs and node timeouts that have not started yet now do nothing; running ones finish.
    mJobGate->close();
    std::lock_guard<std::mutex> lock(mFilterMutex);
    dropOpenNodes();  // frames arriving from here on find no node
    mJpegNameCon.clear();
    mFilterStartTime.reset();
    mZoomDetecting.store(false);
}

std::shared_ptr<TimeControl::TimerQueue> FrameDropMonitor::getPerfTimeQueue() { return getTimeQueue(); }

void FrameDropMonitor::connectEventAgency()
{
    std::shared_ptr<Orm::IEventAgency> eventAgency = DfxMonitorAgency::GetInstance()->GetEventAgency();
    if (OST_WARN_IF_TRUE(eventAgency == nullptr)) {
        return;
    }
    m_eventClient = eventAgency->CreateEventClient("FrameDropMonitor");
    if (OST_WARN_IF_TRUE(m_eventClient == nullptr)) {
        return;
    }
    SubscribeEvent({kVideoStopEvent, kPreviewStartEvent, kPreviewEndEvent});
}

bool FrameDropMonitor::waitForPendingJobs(std::chrono::milliseconds bound)
{
    UniqueLock count(mJobCount->mutex);
    return mJobCount->idle.wait_for(count.native(), bound,
                                    [this]() REQUIRES(mJobCount->mutex) { return mJobCount->unfinished == 0; });
}

void FrameDropMonitor::resetForTesting()
{
    {
        std::lock_guard<std::mutex> lock(mFilterMutex);
        dropOpenNodes();
        decltype(mJpegNameCon)().swap(mJpegNameCon);
        mFilterStartTime.reset();
        mZoomStatus.reset();
        mPreviewStartKey = 0;
        mZoomKey = 0;
        mStableCount = 0;
        mZoomDetecting.store(false);
        mZoomActive.store(true);
    }
    std::lock_guard<std::mutex> lock(mReportMutex);
    mTimer.cancel();
    mTimerStatus.store(false);
    discardPendingItems();
    if (!mPtrTelvoCon) {
        mPtrTelvoCon = std::make_unique<telvoVideoPerfCon>();
    }
}

// ---------------------------------------------------------------------------------------------
// Nodes

int FrameDropMonitor::nodeTimeoutSeconds(const std::string& caller)
{
    static const auto* const kTimeouts = new std::unordered_map<std::string, int>{
        {kSnapshotCaller, 30}, {kPreviewCaller, 800}, {kVideoCaller, 200}, {kZoomCaller, 800}};
    auto found = kTimeouts->find(caller);
    return found != kTimeouts->end() ? found->second : 50;
}

void FrameDropMonitor::setNodeTimeoutMsForTesting(unsigned long delayMs) { gNodeTimeoutMsForTesting.store(delayMs); }

TimeControl::timer FrameDropMonitor::armNodeTimer(unsigned long key, int timeoutSeconds)
{
    std::shared_ptr<TimeControl::TimerQueue> queue = getTimeQueue();
    if (!queue) {
        OST_LOGW("%s is null", "timeQueue");
        return {};
    }
    const unsigned long testDelayMs = gNodeTimeoutMsForTesting.load();
    const unsigned long delayMs = testDelayMs != 0 ? testDelayMs : static_cast<unsigned long>(timeoutSeconds) * 1000UL;
    std::shared_ptr<LifetimeGate> gate = mJobGate;
    try {
        return TimeControl::timer(queue->make_timer_impl(delayMs, 0, GetThreadPool(), true,
                                                         [this, gate, key, timeoutSeconds] {
                                                             if (LifetimeGate::Pass pass = gate->enter()) {
                                                                 onNodeTimeout(key, timeoutSeconds);
                                                             }
                                                         }));
    } catch (const std::system_error& error) {
        OST_LOGE("node timer of %llu not armed: %s", ull(key), error.what());
        return {};
    }
}

void FrameDropMonitor::onNodeTimeout(unsigned long key, int timeoutSeconds)
{
    OST_LOGI("%llu callback working begin(%d)", ull(key), timeoutSeconds);
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (mFilterCon.count(key) != 0) {
        eraseAllUnFinishedSnapItem(key);
    } else {
        OST_LOGI("%llu no exist", ull(key));
    }
    OST_LOGI("%llu callback working end", ull(key));
}

void FrameDropMonitor::createFrameDropDetector(unsigned long key, unsigned int sceneMode, const std::string& caller,
                                               DropFrameFilterType type, bool zoom)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    createNodeLocked(key, sceneMode, caller, type, zoom);
}

void FrameDropMonitor::createNodeLocked(unsigned long key, unsigned int sceneMode, const std::string& caller,
                                        DropFrameFilterType type, bool zoom)
{
    if (!mJobGate->isOpen()) {
        return;  // the process is exiting: no node opens
    }
    if (mFilterCon.count(key) != 0) {
        OST_LOGE("%s DropFrameNode existed:%llu, caller:%s", toString(type), ull(key), caller.c_str());
        return;
    }
    const int thermalLevel = getThermalLevel();
    const int timeoutSeconds = nodeTimeoutSeconds(caller);
    TimeControl::timer timeoutTimer = armNodeTimer(key, timeoutSeconds);

    unsigned long parentKey = key;
    std::shared_future<VdrSyncCode> syncFuture;
    if (caller == kPreviewCaller) {
        syncFuture = mSyncInterface.startSync(key).second;
    } else {
        auto preview = std::find_if(mFilterCon.begin(), mFilterCon.end(), [](const auto& entry) {
            return entry.second && entry.second->mType == DropFrameFilterType::Preview;
        });
        if (preview != mFilterCon.end()) {
            parentKey = preview->first;
            syncFuture = preview->second->mSyncFuture;
            if (type == DropFrameFilterType::ZoomChange && preview->second->mDroppedGeneralInfo) {
                sceneMode = preview->second->mDroppedGeneralInfo->sceneMode;
            }
        } else {
            OST_LOGI("failed to find ParentTimeStamp %llu", ull(key));
        }
    }
    const bool syncValid = syncFuture.valid();

    std::shared_ptr<DropFrameNode>& node = mFilterCon[key];
    node = std::make_shared<DropFrameNode>(key, parentKey, sceneMode, thermalLevel, caller, getMemBeforeStart(), type,
                                           std::move(timeoutTimer), std::move(syncFuture),
                                           zoom ? mZoomActive : mNormalActive);
    node->mFirstFrame.follow(*this, *node);
    node->mLastFrame.follow(*this, *node);
    publishOpenNodes();
    OST_LOGI("%s DropFrameNode created:%llu(%llu), caller:%s, valid:(%d), scenemode(%d)", toString(type), ull(key),
             ull(parentKey), caller.c_str(), syncValid ? 1 : 0, static_cast<int>(sceneMode));
    notifyNodeOpened(*mFilterCon[key]);
}

void FrameDropMonitor::eraseAllUnFinishedSnapItem(unsigned long key)
{
    if (mFilterCon.empty()) {
        OST_LOGI("=====exit, mFilterCon(empty)=====");
        return;
    }
    OST_LOGI("=====(%llu) entry, mFilterCon(%s)======", ull(key), debugShow().c_str());
    auto found = mFilterCon.find(key);
    if (found != mFilterCon.end()) {
        if (!found->second) {
            OST_LOGI("=====exit, bad pDropFrameNode =====");
            return;
        }
        std::shared_ptr<DropFrameNode> node = found->second;
        if (node->mType == DropFrameFilterType::Snapshot) {
            // Only the node's own binding goes: the name may have been bound to a newer node since.
            auto bound = mJpegNameCon.find(node->mJpegName);
            if (bound != mJpegNameCon.end() && bound->second == key) {
                mJpegNameCon.erase(bound);
            }
        }
        OST_LOGI("erase Detector begin :%llu, %s, %s", ull(key), toString(node->mType), node->mJpegName.c_str());
        node->mTimeoutTimer.cancel();
        mFilterCon.erase(found);
        const FrameReaders::Ticket unread = publishOpenNodes();
        closeUnreadNode(std::move(node), unread);
    }
    if (mFilterCon.empty()) {
        decltype(mFilterCon)().swap(mFilterCon);
        decltype(mJpegNameCon)().swap(mJpegNameCon);
    }
    OST_LOGI("=====exit, mFilterCon(%s)=====", debugShow().c_str());
}

std::unique_ptr<FrameView> FrameDropMonitor::openNodesView() const
{
    if (mFilterCon.empty()) {
        return nullptr;
    }
    auto view = std::make_unique<FrameView>();
    view->nodes.reserve(mFilterCon.size());
    view->owners.reserve(mFilterCon.size());
    for (const auto& entry : mFilterCon) {
        if (entry.second) {
            view->nodes.push_back(entry.second.get());
            view->owners.push_back(entry.second);
        }
    }
    // A node whose first frame is settled takes none from later views.
    view->frames.keepsFirstFrames = false;
    for (const DropFrameNode* node : view->nodes) {
        if (!node->mFirstFrame.isSettled()) {
            view->frames.keepsFirstFrames = true;
        }
    }
    view->previewStartKey = mPreviewStartKey.load();
    for (const bool zoomActive : {false, true}) {
        for (const bool normalActive : {false, true}) {
            const FrameWinner chosen = chooseWinner(view->nodes, view->previewStartKey, zoomActive, normalActive);
            view->winners[zoomActive][normalActive] = chosen.node;
            view->candidates = chosen.candidates;  // the same for every choice
        }
    }
    return view;
}

FrameReaders::Ticket FrameDropMonitor::publishOpenNodes()
{
    std::unique_ptr<FrameView> view = openNodesView();
    // A frame that reads the choice beside the view while it changes finds the ticket changed.
    // Each store of the choice is a release, so the ticket's 0 is seen before any of them (a fence
    // would do the same, but ThreadSanitizer does not follow fences).
    mViewTicket.store(0, std::memory_order_relaxed);
    for (const bool zoomActive : {false, true}) {
        mViewWinners[zoomActive].store(view ? view->winners[zoomActive][true] : nullptr, std::memory_order_release);
    }
    mViewPreviewStartKey.store(view ? view->previewStartKey : 0, std::memory_order_release);
    mViewCandidates.store(view ? view->candidates : 0, std::memory_order_release);
    mViewKeepsFirstFrames.store(view ? view->frames.keepsFirstFrames : false, std::memory_order_release);
    const FrameView* replaced = mFrameView.exchange(view.release(), std::memory_order_seq_cst);
    const FrameReaders::Ticket unread = FrameReaders::ticketAfterSwap();
    mViewTicket.store(unread, std::memory_order_release);
    if (replaced != nullptr) {
        try {
            mReplacedViews.push_back({replaced, unread});
        } catch (const std::bad_alloc&) {
            OST_LOGE("no memory to keep a replaced frame view: it is not freed");
        }
    }
    if (mReplacedViews.size() > kMaxUnsettledViews) {
        settleUnreadViews(IFrameDropDetector::sFrameReaders.oldestRunning());
    }
    return unread;
}

void FrameDropMonitor::readUnsettled(const DropFrameNode& node, std::optional<unsigned long>& first,
                                     unsigned long& greatest)
{
    auto takeIn = [&node, &first, &greatest](const FrameView& view) {
        if (std::find(view.nodes.begin(), view.nodes.end(), &node) == view.nodes.end()) {
            return;
        }
        if (!first) {
            first = view.frames.first();
        }
        greatest = std::max(greatest, view.frames.greatest());
    };
    std::lock_guard<std::mutex> lock(mFilterMutex);
    for (const ReplacedView& replaced : mReplacedViews) {
        takeIn(*replaced.view);
    }
    FrameReadSection section(IFrameDropDetector::sFrameReaders);
    if (const FrameView* view = IFrameDropDetector::sFrameReaders.read(mFrameView)) {
        takeIn(*view);
    }
}

void FrameDropMonitor::settleUnreadViews(FrameReaders::Ticket oldestRunning)
{
    // Tickets rise in the order the views were replaced, so the views no frame writes any more
    // come first: settled in that order, a node's first frame is that of its earliest view.
    auto unread = std::find_if(mReplacedViews.begin(), mReplacedViews.end(), [oldestRunning](const ReplacedView& replaced) {
        return replaced.unread > oldestRunning;
    });
    for (auto done = mReplacedViews.begin(); done != unread; ++done) {
        const FrameView& view = *done->view;
        const std::optional<unsigned long> first = view.frames.first();
        const unsigned long greatest = view.frames.greatest();
        for (DropFrameNode* node : view.nodes) {
            node->mFirstFrame.settle(first);
            node->mLastFrame.settle(greatest);
        }
        delete done->view;
    }
    mReplacedViews.erase(mReplacedViews.begin(), unread);
}

void FrameDropMonitor::closeUnreadNode(std::shared_ptr<DropFrameNode> node, FrameReaders::Ticket unread)
{
    // One look at the readers decides and settles: each look takes the lines the frame threads
    // write from them.
    const FrameReaders::Ticket oldest = IFrameDropDetector::sFrameReaders.oldestRunning();
    if (unread <= oldest) {
        settleUnreadViews(oldest);
        finishNodeClose(*node);
        return;
    }
    // A frame is still reading the open nodes it found before this close (for a caught gap: its
    // lines and the drop callback), so the close goes on once it is done, without waiting here.
    enqueueJob([this, node = std::move(node), unread] {
        FrameReaders& readers = IFrameDropDetector::sFrameReaders;
        if (!readers.waitUntilPassed(unread, kUnreadNodeWait)) {
            OST_LOGW("a frame has read node %llu for over %lld ms; its close waits for it", ull(node->mTimeStamp),
                     static_cast<long long>(kUnreadNodeWait.count()));
            while (!readers.waitUntilPassed(unread, kUnreadNodeWait)) {
            }
        }
        // Every view replaced up to `unread` is out of every frame's reach now, whatever the
        // readers show next (a section that began since may announce an older epoch).
        std::lock_guard<std::mutex> lock(mFilterMutex);
        settleUnreadViews(std::max(readers.oldestRunning(), unread));
        finishNodeClose(*node);
    });
}

void FrameDropMonitor::finishNodeClose(DropFrameNode& node)
{
    node.mFirstFrame.freeze();  // every view the node was in is settled: its frames are all in
    node.mLastFrame.freeze();
    notifyNodeClosed(node);
    collectEventReport(node);
}

void FrameDropMonitor::dropOpenNodes()
{
    for (auto& entry : mFilterCon) {
        if (entry.second) {
            entry.second->mTimeoutTimer.cancel();
            entry.second->mFirstFrame.freeze();  // dropped unreported: no view is settled into it
            entry.second->mLastFrame.freeze();
        }
    }
    decltype(mFilterCon)().swap(mFilterCon);  // the views hold the nodes until no frame reads them
    dropUnsettledViews(publishOpenNodes());
}

void FrameDropMonitor::dropUnsettledViews(FrameReaders::Ticket unread)
{
    // No last frame is settled any more: the nodes' frames are not reported.
    std::vector<const FrameView*> views;
    for (const ReplacedView& replaced : mReplacedViews) {
        views.push_back(replaced.view);
    }
    mReplacedViews.clear();
    if (views.empty()) {
        return;
    }
    IFrameDropDetector::sFrameReaders.retire(unread, [views = std::move(views)] {
        for (const FrameView* view : views) {
            delete view;
        }
    });
}

void FrameDropMonitor::deActivateDetector(unsigned long key)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    eraseAllUnFinishedSnapItem(key);
}

void FrameDropMonitor::deActivateDetector(const std::string& jpegName)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (mFilterCon.empty()) {
        OST_LOGI("mFilterCon empty, %s ignore", jpegName.c_str());
        return;
    }
    auto bound = mJpegNameCon.find(jpegName);
    if (bound == mJpegNameCon.end() || mFilterCon.count(bound->second) == 0) {
        OST_LOGI("%s ignore", jpegName.c_str());
        return;
    }
    const unsigned long key = bound->second;
    eraseAllUnFinishedSnapItem(key);
}

void FrameDropMonitor::bindFrameDropDetector(unsigned long timeMs, const std::string& jpegName)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    const unsigned long second = timeMs / 1000;
    for (auto& [key, node] : mFilterCon) {
        if (node && key / 1000000 == second && node->mJpegName.empty()) {
            node->mJpegName = jpegName;
            mJpegNameCon[jpegName] = key;
            OST_LOGI("bind ok :%llu, %llu(%s)", ull(timeMs), ull(key), jpegName.c_str());
            return;
        }
    }
    OST_LOGI("bind error :%llu, %s, no baseItem", ull(timeMs), jpegName.c_str());
}

int FrameDropMonitor::getThermalLevel()
{
    // Looked up once and never released (see ProcessLifetime.h).
    static const auto* const observer = new std::shared_ptr<CameraHalThermal::ThermalEscapeObserver>(
        CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));
    if (*observer) {
        return (*observer)->GetThermalLevel();
    }
    OST_LOGI("failed, return default");
    return kDefaultThermalLevel;
}

std::future<std::tuple<int, int>> FrameDropMonitor::getMemBeforeStart()
{
    // On the pool: opening a node starts no thread, and closing one never waits for a reading.
    try {
        return GetThreadPool().enqueue([] { return GetMemoryMb(); });
    } catch (const std::system_error& error) {
        OST_LOGE("memory sample not started: %s", error.what());
        return {};
    }
}

std::string FrameDropMonitor::debugShow()
{
    std::ostringstream os;
    os << "(debugShow:";
    if (!mFilterCon.empty()) {
        os << "size:" << mFilterCon.size() << ", contents:";
        for (const auto& entry : mFilterCon) {
            os << entry.first << " ";
        }
    } else {
        os << "mFilterCon empty";
    }
    os << ")";
    return os.str();
}

}  // namespace ost
