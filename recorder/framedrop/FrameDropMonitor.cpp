#define OST_LOG_TAG "FrameDropMonitor"
// The frame-drop monitor: names and text forms, its lifetime, and the nodes (open, close, timeout).
#include "framedrop/FrameDropMonitorInternal.h"

#include <algorithm>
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

std::ostream& operator<<(std::ostream& os, const DropFrameNode& node)
{
    return os << "TimeStamp:" << node.mTimeStamp << ",JpegName:" << node.mJpegName << ",caller:" << node.mCaller
              << ",FirstFrame:" << node.mFirstFrame.value_or(std::numeric_limits<unsigned long>::max())
              << ",LastFrame:" << node.mLastFrame.value();
}

bool DropFrameNodeCompare::operator()(const DropFrameNode& a, const DropFrameNode& b) const
{
    const bool aActive = a.mActive.load();
    const bool bActive = b.mActive.load();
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
    decltype(mFilterCon) nodes;  // destroyed outside the lock
    {
        std::lock_guard<std::mutex> lock(mFilterMutex);
        withdrawAllNodes();  // frames still arriving on other threads find no node from here on
        nodes.swap(mFilterCon);
        mJpegNameCon.clear();
        mFilterStartTime.reset();
        mZoomDetecting.store(false);
    }
    for (auto& entry : nodes) {
        if (entry.second) {
            entry.second->mTimeoutTimer.cancel();
        }
    }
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
    decltype(mFilterCon) nodes;  // dropped after the lock: their detectors, timers and futures
    {
        std::lock_guard<std::mutex> lock(mFilterMutex);
        for (auto& entry : mFilterCon) {
            if (entry.second) {
                entry.second->mTimeoutTimer.cancel();
            }
        }
        withdrawAllNodes();
        nodes.swap(mFilterCon);
        decltype(mJpegNameCon)().swap(mJpegNameCon);
        mFilterStartTime.reset();
        mZoomStatus.reset();
        mPreviewStartKey = 0;
        mZoomKey = 0;
        mStableCount = 0;
        mZoomDetecting.store(false);
        mZoomActive.store(true);
    }
    std::lock_guard<platform::Mutex> lock(mReportMutex);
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
    publishNode(*node);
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
        DropFrameNode& node = *found->second;
        if (node.mType == DropFrameFilterType::Snapshot) {
            // Only the node's own binding goes: the name may have been bound to a newer node since.
            auto bound = mJpegNameCon.find(node.mJpegName);
            if (bound != mJpegNameCon.end() && bound->second == key) {
                mJpegNameCon.erase(bound);
            }
        }
        OST_LOGI("erase Detector begin :%llu, %s, %s", ull(key), toString(node.mType), node.mJpegName.c_str());
        withdrawNode(key);
        node.mTimeoutTimer.cancel();
        notifyNodeClosed(node);
        collectEventReport(node);
        mFilterCon.erase(found);
    }
    if (mFilterCon.empty()) {
        decltype(mFilterCon)().swap(mFilterCon);
        decltype(mJpegNameCon)().swap(mJpegNameCon);
    }
    OST_LOGI("=====exit, mFilterCon(%s)=====", debugShow().c_str());
}

void FrameDropMonitor::openNodesChanging()
{
    for (DropFrameNode* open : mFrameView) {
        open->mLastFrame.settle();
    }
    mLaneStates.restart();
}

void FrameDropMonitor::publishNode(DropFrameNode& node)
{
    AllFrameLanesLock lanes(IFrameDropDetector::sFrameLanes);
    openNodesChanging();
    node.mLastFrame.follow(mLaneStates);
    auto place = std::find_if(mFrameView.begin(), mFrameView.end(),
                              [&node](const DropFrameNode* open) { return open->mTimeStamp < node.mTimeStamp; });
    mFrameView.insert(place, &node);
    if (!node.mFirstFrame) {
        mNodesAwaitingFrame.fetch_add(1, std::memory_order_relaxed);
    }
}

void FrameDropMonitor::withdrawNode(unsigned long key)
{
    AllFrameLanesLock lanes(IFrameDropDetector::sFrameLanes);
    auto found = std::find_if(mFrameView.begin(), mFrameView.end(),
                              [key](const DropFrameNode* open) { return open->mTimeStamp == key; });
    if (found == mFrameView.end()) {
        return;
    }
    DropFrameNode& node = **found;
    if (!node.mFirstFrame) {
        mNodesAwaitingFrame.fetch_sub(1, std::memory_order_relaxed);
    }
    openNodesChanging();
    node.mLastFrame.freeze();
    mFrameView.erase(found);
}

void FrameDropMonitor::withdrawAllNodes()
{
    AllFrameLanesLock lanes(IFrameDropDetector::sFrameLanes);
    openNodesChanging();
    for (DropFrameNode* node : mFrameView) {
        node->mLastFrame.freeze();
    }
    mFrameView.clear();
    mNodesAwaitingFrame.store(0, std::memory_order_relaxed);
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
