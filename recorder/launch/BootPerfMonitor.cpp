#define OST_LOG_TAG "BootPerfMonitor"
// The launch monitor: its lifetime, the launch skeleton and checkpoint recording.
#include "launch/BootPerfMonitorInternal.h"

#include <cstring>

#include "runtime/ActionMap.h"
#include "records/PackageLists.h"
#include "ostrec/RecorderLog.h"
#include "ostrec/WrapperEvent.h"
#include "runtime/SystemProbes.h"
#include "ostrec/TimerQueue.h"
#include "observer/IgnoredCalls.h"

namespace ost {

using namespace bootmonitor;

// ---- construction and destruction ----

BootPerfMonitor& BootPerfMonitor::GetInstance()
{
    // Never destroyed (see ProcessLifetime.h): a call, pool job or timer expiry still on its way
    // while the process exits finds a valid, idle monitor.
    static BootPerfMonitor* const instance = [] {
        auto* monitor = new BootPerfMonitor();
        addProcessExitStep(ExitStage::Monitors, [monitor] { monitor->finalise(); });
        return monitor;
    }();
    return *instance;
}

BootPerfMonitor::BootPerfMonitor() : mLifetime(std::make_shared<LifetimeGate>())
{
    proxy = BootPerfProxy::GetInstance();
    scanRecord = &proxy->getScanRecord();
    mProxyMutex = &proxy->mRecordMutex;
    mAfBigdataNote = std::make_shared<af_bigdata_note_t>();
    std::memset(mAfBigdataNote.get(), 0, sizeof(af_bigdata_note_t));
    totalMemGB = get_total_mem_GB();
    RegisterCallBack();
    std::shared_ptr<Orm::IEventAgency> agency = DfxMonitorAgency::GetInstance()->GetEventAgency();
    if (agency) {
        eventClient = agency->CreateEventClient("BootMonitorClient");
    }
    queueGuarded([this] { tryTriggerScanReport(); });
}

BootPerfMonitor::~BootPerfMonitor()
{
    finalise();
}

void BootPerfMonitor::finalise()
{
    if (mFinalised.exchange(true)) {
        return;
    }
    // From here on no job of this monitor does any work, and no launch starts; running jobs have
    // finished. The report timer's expiries end with stopReportTimer().
    mLifetime->close();
    stopReportTimer();
    const std::vector<SingleBootNode> pendingLines = takePendingReports();
    std::shared_ptr<Orm::IEventClient> client;
    {
        std::lock_guard<platform::Mutex> lock(mReportMutex);
        client = std::move(eventClient);
    }
    {
        std::lock_guard<std::mutex> lock(mScanTimerMutex);
        scanReportTimer.cancel();
    }
    OST_LOGI("destory self");
    Readings readings;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        readings = resetTakingReadings();
    }
    // The readings go with their futures here, outside the lock.
}

std::vector<SingleBootNode> BootPerfMonitor::takePendingReports()
{
    std::vector<SingleBootNode> pendingLines;
    std::lock_guard<platform::Mutex> lock(mReportMutex);
    mTimer.cancel();
    mTimerStatus.store(false);
    pendingLines.swap(mTelvoMsg);
    syncTelvoCount();
    mDumpTraced = false;
    return pendingLines;
}

BootPerfMonitor::Readings BootPerfMonitor::resetTakingReadings()
{
    reset();
    Readings readings;
    readings.memBefore = std::move(mFreeMemBeforeStart);
    readings.memAfter = std::move(mFreeMemAfterBoot);
    readings.frequencies.swap(mFrequencyCon);
    return readings;
}

void BootPerfMonitor::resetForTesting()
{
    const std::vector<SingleBootNode> pendingLines = takePendingReports();
    Readings readings;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        readings = resetTakingReadings();
        activeList.clear();
        qrScanNode.mTimestampCon.clear();
        qrScanNode.weaveFlag.store(false);
        preLaunchNode.mTimestampCon.clear();
        preLaunchNode.weaveFlag.store(false);
        ScanFlag.store(0);
        cfgScanFlag.store(false);
        mFirstBoot.reset();
        ambientLight = 0;
        afSelector = 0;
        afExtra1 = afExtra2 = afExtra3 = afExtra4 = afExtra5 = afExtra6 = afExtra7 = 0;
        zoomRatio = 1.0f;
        distance = 0;
        mFocusTime = 0;
        std::memset(mAfBigdataNote.get(), 0, sizeof(af_bigdata_note_t));
    }
    vcmCode.store(0);
    sensorPosition.store(0);
}

// ---- names, indexes, skeleton ----

int BootPerfMonitor::getIndex(const std::string& name, bool increment)
{
    int& index = indexCon[name];
    if (increment) {
        ++index;
        scopedIndexNames.insert(name);
    }
    return index;
}

void BootPerfMonitor::resetIndex(std::string name)
{
    auto it = indexCon.find(name);
    if (it != indexCon.end()) {
        it->second = 0;
    }
}

std::string BootPerfMonitor::getWrapperName(const std::string& name)
{
    return name + std::to_string(indexCon[name]);
}

void BootPerfMonitor::init(bool rewind)
{
    observer::newLaunchForIgnoredCalls();
    for (const char* composite : {"ROOT0", "OPEN0", "CFG0", "PROCESS0", "CFG1", "PROCESS1"}) {
        createCheckPoint<CompositCheckPoint>(composite);
    }
    for (const char* leaf : {"OPEN0_begin", "OPEN0_end", "CFG0_begin", "CFG0_end", "PROCESS0_begin", "PROCESS0_end",
                             "CFG1_begin", "CFG1_end", "PROCESS1_begin", "PROCESS1_end"}) {
        createCheckPoint<LeafCheckPoint>(leaf);
    }
    CheckPointPtr root = checkPointCont["ROOT0"];
    checkPointCont["ROOT"] = root;
    if (!rewind) {
        root->add(checkPointCont["OPEN0"], MIDDLE);
        CameraScene.store(-1);
    }
    for (const char* stage : {"CFG0", "PROCESS0", "CFG1", "PROCESS1"}) {
        root->add(checkPointCont[stage], MIDDLE);
    }
    initDone.store(true);
    setAppName(std::string());
    reqCondMet.store(false);
    resCondMet.store(false);
    inScanBlackList = true;
    CpuPerfScene.store(-1);
    reqFrameIndex.store(-1);
    resFrameIndex.store(-1);
    OST_LOGI("init done:%d, %d, %d", MAX_PENDING_REPORTS, REPORT_DELAY_SECONDS, ScanFlag.load());
}

void BootPerfMonitor::discardLaunchTree()
{
    checkPointCont.clear();
    indexCon.clear();
    scopedIndexNames.clear();
    rootChildBegin.reset();
    rootChildEnd.reset();
    mProcessEndIndex = 0;
    mReConfigure.store(false);
    mFlush.store(false);
    mFrequencyCon.clear();
    fileCacheShow = DlFileShow{};
}

void BootPerfMonitor::reset()
{
    initDone.store(false);
    mReConfigure.store(false);
    mFlush.store(false);
    reqCondMet.store(false);
    resCondMet.store(false);
    satStatus.store(false);
    mProcessEndIndex = 0;
    errThresholdKind = 3;
    rootChildBegin.reset();
    rootChildEnd.reset();

    auto dropOldest = [](AdvancedNode& node) {
        if (!node.mTimestampCon.empty()) {
            node.mTimestampCon.erase(node.mTimestampCon.begin());
        }
        if (node.mTimestampCon.empty()) {
            node.weaveFlag.store(false);
        }
    };
    if (inScanBlackList) {
        ScanFlag.store(0);
        qrScanNode.mTimestampCon.clear();
        dropOldest(preLaunchNode);
        OST_LOGI("clear QR_SCAN value");
    } else {
        preLaunchNode.mTimestampCon.clear();
        dropOldest(qrScanNode);
        OST_LOGI("erase mTimestampCon %s", showAdvancedNode().c_str());
        if (qrScanNode.mTimestampCon.empty() && ScanFlag.load() != 0) {
            // The launch that set the flag is over and no later QR command waits for the next one.
            OST_LOGI("ScanFlag %d cleared with the launch that set it", ScanFlag.load());
            ScanFlag.store(0);
        }
    }

    CameraScene.store(-1);
    thermalLevel.store(-1);
    CpuPerfScene.store(-1);
    reqFrameIndex.store(-1);
    resFrameIndex.store(-1);
    inScanBlackList = true;
    setAppName(std::string());
    fileCacheShow = DlFileShow{};

    checkPointCont.clear();
    indexCon.clear();
    scopedIndexNames.clear();
    mainTids.clear();
}

// ---- recording ----

void BootPerfMonitor::linkCheckPoint(const std::string& parent, const std::string& child, ICheckPointDirec direc,
                                     ICheckPointType type)
{
    CheckPointPtr parentPoint = findPoint(checkPointCont, parent);
    CheckPointPtr childPoint = findPoint(checkPointCont, child);
    if (!parentPoint || !childPoint) {
        OST_LOGE("begin parent:%s, child:%s, bind error", parent.c_str(), child.c_str());
        return;
    }
    parentPoint->add(childPoint, direc);
    if (type == FILECACHE_COMPOSIT) {
        childPoint->setUpperParent(parentPoint);
    }
}

namespace {
// True (logged) when `child` is already `parent` itself or one of its ancestors: linking it under
// `parent` would make the launch tree a cycle, so the stage is refused.
bool linkWouldMakeCycle(const CheckPointMap& points, const std::string& parent, const std::string& child)
{
    CheckPointPtr parentPoint = findPoint(points, parent);
    CheckPointPtr childPoint = findPoint(points, child);
    if (!parentPoint || !subtreeContains(childPoint, parentPoint.get())) {
        return false;
    }
    OST_LOGE("parent:%s, child:%s refused: %s is already %s or one of its ancestors", parent.c_str(), child.c_str(),
             child.c_str(), parent.c_str());
    return true;
}
}  // namespace

template <class Composite, class Leaf>
void BootPerfMonitor::beginStage(const std::string& parent, const std::string& child, ICheckPointType type,
                                 ICheckPointDirec direc, int64_t now)
{
    if (linkWouldMakeCycle(checkPointCont, parent, child)) {
        return;
    }
    const std::string beginName = child + "_begin";
    const std::string endName = child + "_end";
    createCheckPoint<Composite>(parent);
    createCheckPoint<Composite>(child);
    createCheckPoint<Leaf>(beginName);
    createCheckPoint<Leaf>(endName);
    linkCheckPoint(parent, child, direc, type);
    linkCheckPoint(child, beginName, LEFT, type);
    linkCheckPoint(child, endName, RIGHT, type);
    CheckPointPtr begin = findPoint(checkPointCont, beginName);
    if (begin) {
        begin->value = now;
    } else {
        OST_LOGE("begin COMPOSIT parent:%s, child:%s, value:%lu failed with nullptr", parent.c_str(), child.c_str(),
                 static_cast<unsigned long>(now));
    }
}

void BootPerfMonitor::setBootMonitorPoint(std::string parent, std::string child, ICheckPointType type,
                                          ICheckPointDirec direc, bool lock)
{
    // An idle monitor answers before the clock is read; a recording one stamps the time of the
    // call, before it waits for the lock.
    if (!initDone.load()) {
        return;
    }
    const int64_t now = nowStamp();
    if (!lock) {
        recordPointBegin(parent, child, type, direc, now);  // the caller holds mMutex
        traceStageBegin(child, type);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (!initDone.load()) {
            return;  // the launch ended while this call waited for the lock
        }
        recordPointBegin(parent, child, type, direc, now);
    }
    traceStageBegin(child, type);
}

void BootPerfMonitor::recordPointBegin(const std::string& parent, const std::string& child, ICheckPointType type,
                                       ICheckPointDirec direc, int64_t now)
{
    const std::string& baseChild = child;
    const std::string wrapperParent = getWrapperName(parent);
    const std::string wrapperChild = getWrapperName(child);
    switch (type) {
        case LEAF: {
            if (linkWouldMakeCycle(checkPointCont, wrapperParent, wrapperChild)) {
                break;
            }
            createCheckPoint<CompositCheckPoint>(wrapperParent);
            createCheckPoint<LeafCheckPoint>(wrapperChild);
            CheckPointPtr leaf = findPoint(checkPointCont, wrapperChild);
            if (leaf) {
                leaf->value = now;
                linkCheckPoint(wrapperParent, wrapperChild, direc, type);
            } else {
                OST_LOGE("begin leaf parent:%s, child:%s, value:%lu failed with nullptr", wrapperParent.c_str(),
                         wrapperChild.c_str(), static_cast<unsigned long>(now));
            }
            break;
        }
        case COMPOSIT:
            beginStage<CompositCheckPoint, LeafCheckPoint>(wrapperParent, wrapperChild, type, direc, now);
            ActionMap::GetInstance().TriggerAction(baseChild, BEGIN);
            break;
        case FILECACHE_COMPOSIT:
            beginStage<FileCacheCompositPoint, FileCacheLeafPoint>(wrapperParent, wrapperChild, type, direc, now);
            break;
        default:
            OST_LOGE("should not happen");
            break;
    }
}

void BootPerfMonitor::setBootMonitorPoint(std::string name, bool checkCost, int minCostMs)
{
    if (!initDone.load()) {
        return;  // idle monitor: nothing to end, no clock read and no lock on the pipeline's path
    }
    const int64_t now = nowStamp();
    std::lock_guard<std::mutex> lock(mMutex);
    if (!initDone.load()) {
        return;
    }
    const std::string wrapper = getWrapperName(name);
    const std::string beginName = wrapper + "_begin";
    const std::string endName = wrapper + "_end";
    CheckPointPtr begin = findPoint(checkPointCont, beginName);
    CheckPointPtr end = findPoint(checkPointCont, endName);
    CheckPointPtr stage = findPoint(checkPointCont, wrapper);
    if (!begin || !end || !stage) {
        OST_LOGE("End parent:%s, child:%s, value:%lu failed(%d, %d, %d)", wrapper.c_str(), endName.c_str(),
                 static_cast<unsigned long>(now), begin ? 1 : 0, end ? 1 : 0, stage ? 1 : 0);
        return;
    }
    end->value = now;
    platform::traceEnd();
    if (checkCost) {
        const float cost = stampCostMs(stampOrZero(begin), now);
        if (cost < static_cast<float>(minCostMs)) {
            stage->left.reset();
            stage->right.reset();
        }
    } else {
        ActionMap::GetInstance().TriggerAction(name, END);
    }
}

void BootPerfMonitor::updateIndex(int cameraId, int sceneMode)
{
    CameraScene.store(sceneMode);
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mLifetime->isOpen()) {
        return;  // the process is exiting: no launch starts
    }
    mainTids.insert(currentTid());
    if (activeList.count(cameraId) == 0) {
        OST_LOGE("cameraId %d can not be found, return", cameraId);
        observer::recordIgnoredCall("onStreamConfiguration", cameraId, IgnoreReason::CameraNotOpen,
                                    "scene " + std::to_string(sceneMode));
        return;
    }
    if (checkPointCont.count("OPEN0") == 0) {
        OST_LOGI("flush->configure,cameraId:%d,scenemode:%d,rewind first to cfg0_begin", cameraId, sceneMode);
        init(true);
        getFreeMemBeforeStart();
        mFlush.store(true);
    } else if (!initDone.load()) {
        OST_LOGE("skipped");
    } else if (CheckPointPtr cfg0 = findPoint(checkPointCont, "CFG0")) {
        if (cfg0->getFirstLevelCheckPoint().empty()) {
            mReConfigure.store(false);
            OST_LOGI("normal configure(cameraId:%d,scenemode:%d)", cameraId, sceneMode);
        } else {
            OST_LOGI("reconfigure happend, update index");
            mReConfigure.store(true);
            for (auto& entry : indexCon) {
                if (scopedIndexNames.count(entry.first) == 0) {
                    entry.second += 1;
                }
            }
            const int rootIndex = getIndex("ROOT", false);
            OST_LOGI("ReConfigure happend, currentRootIndex:%d", rootIndex);
            CheckPointPtr processEnd = findPoint(checkPointCont, "PROCESS0_end");
            if (processEnd && processEnd->value) {
                mProcessEndIndex = 1;
            }
            checkPointCont["ROOT" + std::to_string(rootIndex)] = checkPointCont["ROOT0"];
        }
    } else {
        mReConfigure.store(false);
        OST_LOGI("normal configure, no valid BOOT_CONFIGURE_STRTEM_0");
    }
}

bool BootPerfMonitor::addToActiveList(int cameraId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return activeList.insert(cameraId).second;
}

bool BootPerfMonitor::removeFromActiveList(int cameraId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const bool removed = activeList.erase(cameraId) > 0;
    if (removed && activeList.empty() && initDone.load() && ScanFlag.load() != 0) {
        // The scan launch ends here, before its scan-close point: its flag must not hold the next
        // launch back as "push delayed".
        OST_LOGI("scan launch closed before its scan close, ScanFlag %d cleared", ScanFlag.load());
        ScanFlag.store(0);
    }
    return removed;
}

std::string BootPerfMonitor::getMainTid()
{
    std::string text;
    for (uint64_t tid : mainTids) {
        text += std::to_string(tid) + " ";
    }
    return text;
}

bool BootPerfMonitor::checkIfMainTid(unsigned long tid)
{
    return mainTids.count(tid) > 0;
}

std::shared_ptr<TimeControl::TimerQueue> BootPerfMonitor::getPerfTimeQueue()
{
    return getTimeQueue();
}

void BootPerfMonitor::setAppName(std::string name)
{
    std::lock_guard<std::mutex> lock(mAppNameMutex);
    mAppName = std::move(name);
}

std::string BootPerfMonitor::appName() const
{
    std::lock_guard<std::mutex> lock(mAppNameMutex);
    return mAppName;
}

int BootPerfMonitor::getValidCount()
{
    return mTelvoCount.load();
}

bool BootPerfMonitor::checkIfsystemCamera() const
{
    return appName() == systemCameraPackage();
}

bool BootPerfMonitor::isAppInReConfigureList() const
{
    return reConfigureList().count(appName()) > 0;
}

// ---- ScopeBootMonitor ----

ScopeBootMonitor::ScopeBootMonitor(std::string parent, std::string child, ICheckPointType scopeType, bool cost,
                                   int minCost)
    : type(scopeType),
      name(std::move(child)),
      monitorMutex(BootPerfMonitor::GetInstance().getMutex()),
      checkCost(cost),
      minCostMs(minCost)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    if (!monitor.isInitDone()) {
        return;  // idle monitor: no lock on the pipeline's path
    }
    std::lock_guard<std::mutex> lock(monitor.getMutex());  // monitorMutex
    if (!monitor.isInitDone()) {
        return;
    }
    if (type == FILECACHE_COMPOSIT && !monitor.checkIfMainTid(static_cast<unsigned long>(currentTid()))) {
        monitor.fileCacheShow.DroppedCnt += 1;
        return;
    }
    skipped = false;
    monitor.setBootMonitorPoint(std::move(parent), name, type, MIDDLE, false);
}

ScopeBootMonitor::ScopeBootMonitor(std::string parent, std::string child, std::string indexName,
                                   ICheckPointType scopeType, bool cost, int minCost)
    : type(scopeType), monitorMutex(BootPerfMonitor::GetInstance().getMutex()), checkCost(cost), minCostMs(minCost)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    if (!monitor.isInitDone()) {
        return;
    }
    std::lock_guard<std::mutex> lock(monitor.getMutex());  // monitorMutex
    if (!monitor.isInitDone()) {
        return;
    }
    name = child + "_" + std::to_string(monitor.getIndex(indexName, true));
    skipped = false;
    monitor.setBootMonitorPoint(std::move(parent), name, type, MIDDLE, false);
}

ScopeBootMonitor::~ScopeBootMonitor()
{
    if (!skipped && (type == COMPOSIT || type == FILECACHE_COMPOSIT)) {
        BootPerfMonitor::GetInstance().setBootMonitorPoint(name, checkCost, minCostMs);
    }
}

}  // namespace ost
