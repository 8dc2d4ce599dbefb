#define OST_LOG_TAG "FrameDropMonitor"
#include "FrameDropMonitor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include "BootPerfProxy.h"
#include "CamHalCmdUtils.h"
#include "RecorderLog.h"
#include "TelvoManager.h"
#include "ThermalService.h"
#include "WrapperEvent.h"
#include "utils.h"

namespace ost {

namespace {

constexpr uint32_t kVideoStopEvent = 16386;     // 0x4002
constexpr uint32_t kPreviewStartEvent = 16387;  // 0x4003
constexpr uint32_t kPreviewEndEvent = 16388;    // 0x4004
constexpr int kEmptyEventResult = -22;
constexpr int kDefaultThermalLevel = 255;
constexpr size_t kMaxDetailsPerBucket = 10;
constexpr uint32_t kPreviewSceneMark = 0x80;
constexpr uint32_t kZoomSceneMark = 0x100;
constexpr auto kMemorySampleWait = std::chrono::milliseconds(500);
constexpr auto kSyncFutureWait = std::chrono::milliseconds(30);
constexpr auto kVerdictWait = std::chrono::milliseconds(50);

// Plain character constants: the process-wide monitor is built (and reads them) during static
// initialisation, possibly before this unit's own statics are.
constexpr const char* kPreviewCaller = "preview";
constexpr const char* kVideoCaller = "video";
constexpr const char* kSnapshotCaller = "snapshot";
constexpr const char* kZoomCaller = "zoomChange";

// Shortened node timeout of the tests, in milliseconds; 0 when the real timeouts apply.
std::atomic<unsigned long> gNodeTimeoutMsForTesting{0};

unsigned long long ull(unsigned long value) { return static_cast<unsigned long long>(value); }

// The concrete event behind `event` when its type matches the id it carries, else null.
template <class E>
std::shared_ptr<E> concreteEvent(const std::shared_ptr<Orm::IEvent>& event)
{
    std::shared_ptr<E> concrete = std::dynamic_pointer_cast<E>(event);
    if (!concrete || concrete->GetEventId() != E::EVENT_ID) {
        return nullptr;
    }
    return concrete;
}

DroppedConName bucketOf(unsigned int dropedFrameCnt)
{
    if (dropedFrameCnt >= 10) {
        return DroppedConName::TEN_OR_MORE;
    }
    if (dropedFrameCnt >= 5) {
        return DroppedConName::MIN_5_MAX_9;
    }
    if (dropedFrameCnt >= 3) {
        return DroppedConName::MIN_3_MAX_4;
    }
    return dropedFrameCnt == 2 ? DroppedConName::TWO : DroppedConName::ONE;
}

// Record name of a closed video or zoom node in the statistics record; empty for other callers.
std::string recordNameOf(const std::string& caller, int sceneMode)
{
    if (caller == kVideoCaller) {
        if (sceneMode == 59) {
            return "MOVIE";
        }
        return sceneMode == 28 ? "VIDEO" : "OTHER";
    }
    if (caller == kZoomCaller) {
        return "ZOOM";
    }
    return {};
}

telvoVideoPerfBasicData bucketLine(DroppedConName bucket, const std::vector<DroppedFrameDetail>& details,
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
    switch (name) {
    case DroppedConName::ONE:
        return "ONE";
    case DroppedConName::TWO:
        return "TWO";
    case DroppedConName::MIN_3_MAX_4:
        return "MIN_3_MAX_4";
    case DroppedConName::MIN_5_MAX_9:
        return "MIN_5_MAX_9";
    case DroppedConName::TEN_OR_MORE:
        return "TEN_OR_MORE";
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
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity.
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
    static const std::array<DroppedConName, 5> kWorstFirst = {
        DroppedConName::TEN_OR_MORE, DroppedConName::MIN_5_MAX_9, DroppedConName::MIN_3_MAX_4,
        DroppedConName::TWO, DroppedConName::ONE};
    for (DroppedConName bucket : kWorstFirst) {
        auto found = mDroppedFrameCon.find(bucket);
        if (found != mDroppedFrameCon.end() && !found->second.empty()) {
            return toString(bucket);
        }
    }
    return "OK_STATE";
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
              << ",LastFrame:" << node.mLastFrame;
}

// Decides which open node a dropped frame is filed under: active before inactive, then the higher
// type value, then the later key. If the zoom flag is off and the normal flag is on, a video node
// with key 500 comes before a zoom node with key 900.
bool DropFrameNodeCompare::operator()(const DropFrameNode& a, const DropFrameNode& b) const
{
    // The flags belong to the monitor and are shared by its nodes. Each is read once, so a change
    // on another thread cannot alter the answer halfway through a comparison.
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
    // Comes last because events may arrive as soon as the subscription stands, and their handler
    // uses the members set up above.
    connectEventAgency();
}

FrameDropMonitor::~FrameDropMonitor()
{
    OST_LOGI("destory");
    // Once the framework has taken the empty handler, no delivery can reach this object any more.
    if (m_eventClient) {
        m_eventClient->RegisterEventHandler(Orm::EventHandler());
    }
    // Waits for a report-timer expiry already running inside this object; later ones do nothing.
    stopReportTimer();
    // Queued jobs and node timeouts that have not started yet now do nothing; running ones finish.
    std::unique_lock<std::shared_mutex> gate(mJobGate->mutex);
    mJobGate->open = false;
}

std::shared_ptr<TimeControl::TimerQueue> FrameDropMonitor::getPerfTimeQueue() { return getTimeQueue(); }

void FrameDropMonitor::connectEventAgency()
{
    std::shared_ptr<Orm::IEventAgency> eventAgency = DfxMonitorAgency::GetInstance()->GetEventAgency();
    // Without an agency or a client the monitor gets no events, but nodes can still be opened and
    // closed by direct calls.
    if (OST_WARN_IF_TRUE(eventAgency == nullptr)) {
        return;
    }
    m_eventClient = eventAgency->CreateEventClient("FrameDropMonitor");
    if (OST_WARN_IF_TRUE(m_eventClient == nullptr)) {
        return;
    }
    SubscribeEvent({kVideoStopEvent, kPreviewStartEvent, kPreviewEndEvent});
}

template <class F>
void FrameDropMonitor::enqueueJob(F&& job)
{
    std::shared_ptr<JobGate> gate = mJobGate;
    {
        std::lock_guard<std::mutex> count(gate->countMutex);
        ++gate->unfinished;
    }
    GetThreadPool().enqueue([gate, job = std::forward<F>(job)]() mutable {
        {
            // What the job owns (a closed node with its detector, futures and timer handle) goes
            // with it here, before the job counts as finished.
            auto owned = std::move(job);
            std::shared_lock<std::shared_mutex> lock(gate->mutex);
            if (gate->open) {
                owned();
            }
        }
        std::lock_guard<std::mutex> count(gate->countMutex);
        if (--gate->unfinished == 0) {
            gate->idle.notify_all();
        }
    });
}

bool FrameDropMonitor::waitForPendingJobs(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> count(mJobGate->countMutex);
    return mJobGate->idle.wait_for(count, bound, [this] { return mJobGate->unfinished == 0; });
}

// ---------------------------------------------------------------------------------------------
// Nodes

int FrameDropMonitor::nodeTimeoutSeconds(const std::string& caller)
{
    static const std::unordered_map<std::string, int> kTimeouts = {
        {kSnapshotCaller, 30}, {kPreviewCaller, 800}, {kVideoCaller, 200}, {kZoomCaller, 800}};
    auto found = kTimeouts.find(caller);
    return found != kTimeouts.end() ? found->second : 50;
}

// Applies to nodes opened afterwards, as the delay is read when a timer is armed; 0 brings the
// real timeouts back.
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
    std::shared_ptr<JobGate> gate = mJobGate;
    try {
        return TimeControl::timer(queue->make_timer_impl(delayMs, 0, GetThreadPool(), true,
                                                         [this, gate, key, timeoutSeconds] {
                                                             std::shared_lock<std::shared_mutex> lock(gate->mutex);
                                                             if (gate->open) {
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
    // The timer is armed before its node is in the map, but createNodeLocked() holds this mutex
    // throughout, so even a very short timeout waits here until the node is complete.
    std::lock_guard<std::mutex> lock(mFilterMutex);
    // The callback carries a key instead of a pointer because the node may have been closed just
    // before the timer fired.
    if (mFilterCon.count(key) != 0) {
        eraseAllUnFinishedSnapItem(key);
    } else {
        OST_LOGI("%llu no exist", ull(key));
    }
    OST_LOGI("%llu callback working end", ull(key));
}

// The entry for callers that do not hold mFilterMutex; calling it with the mutex held would
// deadlock.
void FrameDropMonitor::createFrameDropDetector(unsigned long key, unsigned int sceneMode, const std::string& caller,
                                               DropFrameFilterType type, bool zoom)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    createNodeLocked(key, sceneMode, caller, type, zoom);
}

void FrameDropMonitor::createNodeLocked(unsigned long key, unsigned int sceneMode, const std::string& caller,
                                        DropFrameFilterType type, bool zoom)
{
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

    mFilterCon[key] = std::make_shared<DropFrameNode>(key, parentKey, sceneMode, thermalLevel, caller,
                                                      getMemBeforeStart(), type, std::move(timeoutTimer),
                                                      std::move(syncFuture), zoom ? mZoomActive : mNormalActive);
    OST_LOGI("%s DropFrameNode created:%llu(%llu), caller:%s, valid:(%d), scenemode(%d)", toString(type), ull(key),
             ull(parentKey), caller.c_str(), syncValid ? 1 : 0, static_cast<int>(sceneMode));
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
        node.mTimeoutTimer.cancel();
        collectEventReport(node);
        mFilterCon.erase(found);
    }
    if (mFilterCon.empty()) {
        decltype(mFilterCon)().swap(mFilterCon);
        decltype(mJpegNameCon)().swap(mJpegNameCon);
    }
    OST_LOGI("=====exit, mFilterCon(%s)=====", debugShow().c_str());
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
    // A binding can outlast its node, so the key is also looked up among the open nodes.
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
    // Matching is by whole second: 1234567 ms gives 1234, and so does the key 1234567000. A time
    // of 1999 ms does not match the key 2000000, although they are only 1 ms apart.
    const unsigned long second = timeMs / 1000;
    for (auto& [key, node] : mFilterCon) {
        // Takes the first node of that second without a name, whatever its type. Since a named
        // node is passed over, a second picture in the same second gets the next one.
        if (node && key / 1000000 == second && node->mJpegName.empty()) {
            node->mJpegName = jpegName;
            // Binding a name again points it at the newer node; the older node keeps the name in
            // mJpegName, hence the key test when it closes.
            mJpegNameCon[jpegName] = key;
            OST_LOGI("bind ok :%llu, %llu(%s)", ull(timeMs), ull(key), jpegName.c_str());
            return;
        }
    }
    OST_LOGI("bind error :%llu, %s, no baseItem", ull(timeMs), jpegName.c_str());
}

int FrameDropMonitor::getThermalLevel()
{
    static const std::shared_ptr<CameraHalThermal::ThermalEscapeObserver> observer =
        CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel");
    if (observer) {
        return observer->GetThermalLevel();
    }
    OST_LOGI("failed, return default");
    return kDefaultThermalLevel;
}

std::future<std::tuple<int, int>> FrameDropMonitor::getMemBeforeStart()
{
    try {
        return std::async(std::launch::async, [] { return GetMemoryMb(); });
    } catch (const std::system_error& error) {
        OST_LOGE("memory sample not started: %s", error.what());
        return {};
    }
}

// Walks mFilterCon without locking, so the caller must hold mFilterMutex.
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

// ---------------------------------------------------------------------------------------------
// Per-frame filter

void FrameDropMonitor::onFilter(const DropFrameFilterType& /*type*/, const unsigned long& frameId,
                                const unsigned int& sequence, int streamKey, const DropCallback& onDrop)
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (mFilterCon.empty()) {
        return;
    }
    // The first candidate in DropFrameNodeCompare's order wins; it is picked in the same walk that
    // stamps the frames, so nothing is allocated per frame.
    const DropFrameNodeCompare comesFirst;
    DropFrameNode* winner = nullptr;
    int candidates = 0;
    for (auto& [key, node] : mFilterCon) {
        if (!node) {
            continue;
        }
        if (!node->mFirstFrame) {
            node->mFirstFrame = frameId;
        }
        if (key >= mPreviewStartKey) {
            ++candidates;
            if (winner == nullptr || comesFirst(*node, *winner)) {
                winner = node.get();
            }
        }
        node->mLastFrame = frameId;
    }
    if (winner == nullptr) {
        OST_LOGI("no valid detector");
        return;
    }

    const DropCheck result = winner->mDetector->conditionMet2(frameId, sequence, streamKey);
    if (!result.caught) {
        return;
    }
    OST_LOGI("(%llu)(%u)(%s)(%d) catch badItem:(%llu)(%u)", ull(winner->mTimeStamp), static_cast<unsigned>(streamKey),
             winner->mCaller.c_str(), candidates, ull(result.badFrameId), result.missingCount);
    if (!onDrop) {
        OST_LOGI("(%llu) bad callbackFuntion:%llu", ull(winner->mTimeStamp), ull(result.badFrameId));
        return;
    }
    onDrop(result.badFrameId, result.missingCount, winner->mDroppedFrameCon);
    const int sendLine = __LINE__ + 1;
    if (!DfxMonitorAgency::GetInstance()->sendEvent<OstCamera::FrameDropDetail>(m_eventClient, winner->mParentTimeStamp,
                                                                                 frameId)) {
        OST_LOGI("%s send event failed at line:%d", "onFilter", sendLine);
    }
}

void FrameDropMonitor::setDropedVideoFrameDetail(const unsigned long& msgId, const unsigned int& dropedFrameCnt,
                                                 const float& extraF, const unsigned int& extraA,
                                                 const unsigned int& extraB, DroppedFrameCon& con)
{
    if (dropedFrameCnt == 0) {
        OST_LOGI("bad dropedFrameCnt on droppped msg id:%llu, return", ull(msgId));
        return;
    }
    std::vector<DroppedFrameDetail>& details = con[bucketOf(dropedFrameCnt)];
    if (details.size() >= kMaxDetailsPerBucket) {
        OST_LOGI("max num reached,skip:%llu", ull(msgId));
        return;
    }
    if (details.capacity() == 0) {
        details.reserve(kMaxDetailsPerBucket);
    }
    const int32_t count = dropedFrameCnt > static_cast<unsigned int>(std::numeric_limits<int32_t>::max())
                              ? std::numeric_limits<int32_t>::max()
                              : static_cast<int32_t>(dropedFrameCnt);
    details.push_back({static_cast<uint32_t>(msgId), count, extraF, extraA, extraB});
}

// ---------------------------------------------------------------------------------------------
// Reporting

void FrameDropMonitor::collectEventReport(DropFrameNode& node)
{
    if (node.mCaller == kPreviewCaller) {
        mSyncInterface.stopSync(node.mTimeStamp);
    } else if (node.mCaller == kVideoCaller || node.mCaller == kZoomCaller) {
        std::string label = node.getLabel();
        if (node.mDroppedGeneralInfo) {
            const int sceneMode = static_cast<int>(node.mDroppedGeneralInfo->sceneMode);
            enqueueJob([this, caller = node.mCaller, label = std::move(label), sceneMode] {
                updateDropRecord(caller, label, sceneMode);
            });
        } else {
            OST_LOGI("skip op due to scenemode unknown");
        }
    } else if (node.mCaller != kSnapshotCaller) {
        OST_LOGI("skip op, need check");
    }

    if (node.mDroppedFrameCon.empty()) {
        OST_LOGI("%llu %s everything ok, just return", ull(node.mTimeStamp), toString(node.mType));
        return;
    }
    OST_LOGI("enqueue now:%llu", ull(node.mTimeStamp));
    auto closed = std::make_shared<DropFrameNode>(std::move(node));
    enqueueJob([this, closed] { reportNode(closed); });
    OST_LOGI("enqueue done");
}

void FrameDropMonitor::updateDropRecord(const std::string& caller, const std::string& label, int sceneMode)
{
    const std::string recordName = recordNameOf(caller, sceneMode);
    if (recordName.empty()) {
        OST_LOGI("%s return as out of scope", caller.c_str());
        return;
    }
    OST_LOGI("xmlName %s update %s", recordName.c_str(), label.c_str());
    if (mProxy == nullptr || mRecord == nullptr || mRecordLock == nullptr) {
        OST_LOGW("%s is null", "statistics record");
        return;
    }
    std::lock_guard<std::mutex> lock(*mRecordLock);
    auto& group = mRecord->records[XML_RECORDER::FRAME_RECORDER];
    auto found = group.find(recordName);
    if (found == group.end()) {
        std::string names;
        for (const auto& entry : group) {
            names += entry.first;
        }
        OST_LOGI("update framedrop app:%s, %s, %s, %s failed", caller.c_str(), recordName.c_str(), label.c_str(),
                 names.c_str());
        return;
    }
    XmlRecordTemplate& record = found->second;
    const int count = ++record.counters[label];
    if (mProxy->updateFrameUser(record)) {
        OST_LOGI("%s, %s, %s, %s, %d", caller.c_str(), recordName.c_str(), label.c_str(), "ok", count);
    } else {
        std::ostringstream text;
        text << record;
        OST_LOGI("updateUser app:%s, failed(%s)", caller.c_str(), text.str().c_str());
    }
}

void FrameDropMonitor::reportNode(const std::shared_ptr<DropFrameNode>& closed)
{
    DropFrameNode& node = *closed;
    std::ostringstream nodeText;
    nodeText << node;
    OST_LOGI("this node(%s) collect %s", nodeText.str().c_str(), node.showDetail().c_str());

    if (!node.mPerfData) {
        node.mPerfData = std::make_unique<telvoVideoPerfData>();
    }
    for (const auto& [bucket, details] : node.mDroppedFrameCon) {
        node.mPerfData->basicData.push_back(bucketLine(bucket, details, node.mParentTimeStamp));
    }
    if (!node.mDroppedGeneralInfo) {
        OST_LOGI("bad mDroppedGeneralInfo");
        return;
    }
    DroppedVideoGeneralDetail& general = *node.mDroppedGeneralInfo;

    int availMemMB = 0;
    int freeMemMB = 0;
    if (general.memBeforeStart.valid() &&
        general.memBeforeStart.wait_for(kMemorySampleWait) == std::future_status::ready) {
        std::tie(availMemMB, freeMemMB) = general.memBeforeStart.get();
        OST_LOGI("get memory ok:(%u,%u)MB", static_cast<unsigned>(availMemMB), static_cast<unsigned>(freeMemMB));
    } else {
        OST_LOGI("failed to get memory, use default");
    }

    SystemDetail system;
    system.firstFrame = node.mFirstFrame.value_or(std::numeric_limits<unsigned long>::max());
    system.lastFrame = node.mLastFrame;
    system.freeMemMB = static_cast<uint32_t>(freeMemMB);
    system.availMemMB = static_cast<uint32_t>(availMemMB);
    system.totalMemGB = static_cast<uint32_t>(get_total_mem_GB());
    std::ostringstream systemText;
    systemText << system;
    telvoVideoPerfBasicData systemLine;
    systemLine.extraPairs = systemText.str();
    systemLine.bucket = SYSTEM_LINE_BUCKET;
    node.mPerfData->basicData.push_back(std::move(systemLine));

    if (node.mType == DropFrameFilterType::Preview) {
        general.sceneMode |= kPreviewSceneMark;
    } else if (node.mType == DropFrameFilterType::ZoomChange) {
        general.sceneMode |= kZoomSceneMark;
    }
    node.mPerfData->general = std::make_shared<telvoVideoGeneral>(telvoVideoGeneral{
        general.sceneMode, general.thermalLevel, availMemMB, static_cast<uint32_t>(general.timeStamp / 1000000)});

    std::lock_guard<std::mutex> lock(mReportMutex);
    triggerTimerOp();
    if (!mPtrTelvoCon) {
        OST_LOGI("bad mPtrTelvoCon, return");
        return;
    }
    appendPendingItem(node, systemText.str());
    if (mPtrTelvoCon->perfData.size() >= static_cast<size_t>(MAX_PENDING_REPORTS)) {
        trySendToTelvoManager("maxCntReach");
    }
}

void FrameDropMonitor::appendPendingItem(DropFrameNode& node, const std::string& systemText)
{
    mSyncFutures.push_back(std::move(node.mSyncFuture));
    mPtrTelvoCon->perfData.push_back(*node.mPerfData);
    const telvoVideoGeneral& general = *node.mPerfData->general;
    OST_LOGI("push new telvoMsg %u, thermelLevel:%u, time:%llu, sysDetail:%s", general.sceneMode,
             static_cast<unsigned>(general.thermalLevel), ull(node.mDroppedGeneralInfo->timeStamp),
             systemText.c_str());
}

void FrameDropMonitor::triggerTimerOp()
{
    const int pending = mPtrTelvoCon ? static_cast<int>(mPtrTelvoCon->perfData.size()) : 0;
    OST_LOGE("triggerTimerOp entry:%d, mTimerStatus:%d", pending, mTimerStatus.load() ? 1 : 0);
    resetTimer(false);
}

void FrameDropMonitor::discardPendingItems()
{
    if (mPtrTelvoCon) {
        std::vector<telvoVideoPerfData>().swap(mPtrTelvoCon->perfData);
    }
    std::vector<std::shared_future<VdrSyncCode>>().swap(mSyncFutures);
}

void FrameDropMonitor::logSyncFutureSurvey() const
{
    std::string timedOut;
    std::string deferred;
    std::string invalid;
    std::string ready;
    for (size_t i = 0; i < mSyncFutures.size(); ++i) {
        const std::shared_future<VdrSyncCode>& future = mSyncFutures[i];
        const std::string index = std::to_string(i);
        if (!future.valid()) {
            invalid += index + " ";
            continue;
        }
        switch (future.wait_for(kSyncFutureWait)) {
        case std::future_status::timeout:
            timedOut += index + " ";
            break;
        case std::future_status::deferred:
            deferred += index + " ";
            break;
        case std::future_status::ready:
            ready += index + "->" + toString(future.get()) + " ";
            break;
        }
    }
    OST_LOGI("total:%d,TimeOut(%s):Deferred(%s):InValid(%s):Ready(%s)", static_cast<int>(mSyncFutures.size()),
             timedOut.c_str(), deferred.c_str(), invalid.c_str(), ready.c_str());
}

bool FrameDropMonitor::triggerEventReport(const std::string& caller)
{
    if (!mPtrTelvoCon) {
        OST_LOGI("%s bad mPtrTelvoCon, return", caller.c_str());
        return true;
    }
    std::vector<telvoVideoPerfData>& pending = mPtrTelvoCon->perfData;
    OST_LOGI("%s call telvo:%d", caller.c_str(), static_cast<int>(pending.size()));
    logSyncFutureSurvey();
    if (pending.empty()) {
        OST_LOGI("no frameDropTelvo item, skipped op");
        return true;
    }

    const unsigned long start = getPerfTime();
    std::future<int> answer = TelvoManager::GetInstance()->reportMsgImpl(
        std::make_shared<WrapperEvent<TELVO_FRAME_DROP_REPORT, telvoVideoPerfCon>>(*mPtrTelvoCon));
    if (!answer.valid() || answer.wait_for(kVerdictWait) != std::future_status::ready) {
        discardPendingItems();
        return true;
    }
    const int verdict = answer.get();
    if (verdict != 0) {
        if (pending.size() >= static_cast<size_t>(MAX_PENDING_REPORTS)) {
            pending.erase(pending.begin());
            if (!mSyncFutures.empty()) {
                mSyncFutures.erase(mSyncFutures.begin());
            }
        }
        OST_LOGE("bad returnStatus:(%d,%d) waiting %llu ms, currentSize:%d", 0, verdict,
                 ull((getPerfTime() - start) / 1000), static_cast<int>(pending.size()));
        return false;
    }

    for (const telvoVideoPerfData& item : pending) {
        const std::string seconds = std::to_string(item.general ? item.general->timeSeconds : 0U);
        const int sendLine = __LINE__ + 1;
        if (!DfxMonitorAgency::GetInstance()->sendEvent<OstCamera::DfxFrameDropEvent>(m_eventClient, std::string(seconds))) {
            OST_LOGI("%s send event failed at line:%d", "triggerEventReport", sendLine);
        }
    }
    discardPendingItems();
    OST_LOGI("send done,result:accept, timecost=%llu ms", ull((getPerfTime() - start) / 1000));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Event intake and stream indications

void FrameDropMonitor::SubscribeEvent(const std::vector<unsigned int>& eventIds)
{
    if (!m_eventClient) {
        return;
    }
    m_eventClient->RegisterEventHandler(
        [this](std::shared_ptr<Orm::IEvent> event) { return ReceiveEvent(std::move(event)); });
    const std::vector<uint32_t> ids(eventIds.begin(), eventIds.end());
    const int ret = m_eventClient->SubscribeEvents(ids);
    if (ret != 0) {
        OST_LOGI("SubscribeEvents failed, ret = %d", ret);
    }
}

int FrameDropMonitor::ReceiveEvent(std::shared_ptr<Orm::IEvent> event)
{
    if (!event) {
        return kEmptyEventResult;
    }
    const uint32_t eventId = event->GetEventId();
    switch (eventId) {
    case kPreviewEndEvent: {
        std::shared_ptr<OstCamera::DfxPreviewEndInd> previewEnd = concreteEvent<OstCamera::DfxPreviewEndInd>(event);
        if (!previewEnd) {
            OST_LOGI("bad event type for eventId = %u", eventId);
            break;
        }
        const unsigned long key = previewEnd->timeStamp;
        OST_LOGI("Rec PREVIEW_END_IND (%llu)", ull(key));
        std::lock_guard<std::mutex> lock(mFilterMutex);
        eraseAllUnFinishedSnapItem(key);
        if (mZoomDetecting.load()) {
            eraseAllUnFinishedSnapItem(mZoomKey);
            mZoomDetecting.store(false);
            mZoomActive.store(false);
            mZoomStatus.reset();
        }
        break;
    }
    case kPreviewStartEvent: {
        std::shared_ptr<OstCamera::DfxPreviewStartInd> previewStart =
            concreteEvent<OstCamera::DfxPreviewStartInd>(event);
        if (!previewStart) {
            OST_LOGI("bad event type for eventId = %u", eventId);
            break;
        }
        const unsigned long key = previewStart->timeStamp;
        const unsigned int sceneMode = previewStart->sceneMode;
        OST_LOGI("Rec PREVIEW_START_IND (%llu, %d)", ull(key), static_cast<int>(sceneMode));
        std::lock_guard<std::mutex> lock(mFilterMutex);
        createNodeLocked(key, sceneMode, kPreviewCaller, DropFrameFilterType::Preview, false);
        mPreviewStartKey = key;
        break;
    }
    case kVideoStopEvent:
        Update(false);
        break;
    default:
        OST_LOGI("unknown eventId = %u", eventId);
        break;
    }
    return 0;
}

void FrameDropMonitor::Update(bool begin)
{
    if (begin) {
        OST_LOGI("video filter begin action ignore here");
        return;
    }
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (!mFilterStartTime) {
        OST_LOGI("Fail to stop video filter as mFilterStartTime invalid");
    } else {
        const unsigned long key = *mFilterStartTime;
        auto found = mFilterCon.find(key);
        if (found == mFilterCon.end()) {
            OST_LOGI("fail to stop video filter (%llu), no item in mFilterCon", ull(key));
        } else {
            OST_LOGI("video filter begin to stop filter (%llu)", ull(key));
            if (found->second) {
                found->second->mTimeoutTimer.cancel();
            }
            eraseAllUnFinishedSnapItem(key);
        }
    }
    mFilterStartTime.reset();
}

void FrameDropMonitor::UpdateZoomData(int masterId, int activeCamera)
{
    // The whole update runs under the node lock, so that a preview end cannot slip in between the
    // test of mZoomDetecting and the opening of the zoom node.
    std::lock_guard<std::mutex> lock(mFilterMutex);
    if (!mZoomStatus) {
        mZoomStatus = activeCamera;
        mZoomActive.store(false);
        OST_LOGI("masterId:%d, activeCamera:%d", masterId, activeCamera);
        return;
    }
    if (activeCamera == *mZoomStatus) {
        if (mStableCount < std::numeric_limits<int32_t>::max()) {
            ++mStableCount;
        }
        if (mStableCount == 20 && mZoomDetecting.load()) {
            OST_LOGI("mZoomStatus stable. deactive zoom detector");
            mZoomActive.store(false);
        }
    } else {
        OST_LOGI("change from:%d->%d", *mZoomStatus, activeCamera);
        mStableCount = 0;
        mZoomStatus = activeCamera;
        mZoomActive.store(true);
    }

    if (mZoomDetecting.load()) {
        return;
    }
    mZoomKey = getPerfTime();
    createNodeLocked(mZoomKey, 0, kZoomCaller, DropFrameFilterType::ZoomChange, true);
    mZoomDetecting.store(true);
}

void FrameDropMonitor::setDropedVideoGeneralDetail(unsigned int sceneMode, DropFrameFilterType type)
{
    OST_LOGI("video start indication:sceneMode(%u %s)", sceneMode, toString(type));
    std::lock_guard<std::mutex> lock(mFilterMutex);
    const unsigned long key = getPerfTime();
    mFilterStartTime = key;
    createNodeLocked(key, sceneMode, kVideoCaller, type, false);
}

void FrameDropMonitor::setDropedVideoSnapshotDetail(unsigned int sceneMode)
{
    OST_LOGI("VideoSnapshot start indication:sceneMode(%u)", sceneMode);
    const unsigned long nowMs = getPerfTime() / 1000;
    CamHalCmdUtils::getInstance().SetClickDownTime(static_cast<int64_t>(nowMs));
    createFrameDropDetector(nowMs * 1000, sceneMode, kSnapshotCaller, DropFrameFilterType::Snapshot, false);
}

void FrameDropMonitor::clearAll()
{
    std::lock_guard<std::mutex> lock(mFilterMutex);
    mFilterStartTime.reset();
    mSyncInterface.clearSync();
}

}  // namespace ost
