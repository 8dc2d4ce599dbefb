#define OST_LOG_TAG "BootPerfMonitor"
#include "BootPerfMonitor.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>
#include <system_error>

#include "ActionMap.h"
#include "DevicePaths.h"
#include "MediaServices.h"
#include "PackageLists.h"
#include "RecorderLog.h"
#include "SecureC.h"
#include "TelvoManager.h"
#include "ThermalService.h"
#include "WallClock.h"
#include "WrapperEvent.h"
#include "utils.h"

namespace ost {

namespace {

constexpr int64_t kCommandWindowUs = 999999;            // a command counts only within one second
constexpr std::chrono::milliseconds kProbeWait{500};    // bound of the memory and frequency readings
constexpr std::chrono::milliseconds kVerdictWait{50};   // bound of the monitoring service's verdict
constexpr unsigned long kScanPeriodSeconds = 86400;     // BOOT_MAX_SCAN_APP_REPORT
constexpr unsigned long kScanPeriodUs = kScanPeriodSeconds * 1000000UL;
constexpr size_t kMaxChunkLabelLength = 159;
constexpr const char* kShellFrameTempPath = "/sys/class/qp_thermal/temp/shell_frame/temp";

uint64_t currentTid()
{
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

int64_t nowStamp()
{
    return static_cast<int64_t>(getPerfTime());
}

unsigned long elapsedMs(unsigned long start)
{
    return (getPerfTime() - start) / 1000;
}

template <class T>
std::string textOf(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

CheckPointPtr findPoint(const CheckPointMap& cont, const std::string& name)
{
    auto it = cont.find(name);
    return it == cont.end() ? nullptr : it->second;
}

// The process-wide thermal observer, looked up once and never released: report jobs still running
// while the process exits may read it.
std::shared_ptr<CameraHalThermal::ThermalEscapeObserver> thermalObserver()
{
    static const auto* const observer = new std::shared_ptr<CameraHalThermal::ThermalEscapeObserver>(
        CameraHalThermal::ThermalService::GetInstance()->GetThermalEscapeObserver("thermalLevel"));
    return *observer;
}

// The value of a reading that has answered within the bound, else 0.
int readingOrZero(std::future<int>& reading)
{
    if (reading.valid() && reading.wait_for(kProbeWait) == std::future_status::ready) {
        return reading.get();
    }
    return 0;
}

// A library name out of a load's point name: the text after the first known marker up to ".so".
std::string libraryName(const std::string& pointName)
{
    static const char* const markers[] = {"com.", "lib_", "lib64/", "lib"};
    size_t start = std::string::npos;
    for (const char* marker : markers) {
        const size_t pos = pointName.find(marker);
        if (pos != std::string::npos) {
            start = pos + std::strlen(marker);
            break;
        }
    }
    const size_t so = pointName.find(".so");
    if (start == std::string::npos || so == std::string::npos) {
        return pointName;
    }
    if (so < start) {
        return pointName.substr(start);
    }
    return pointName.substr(start, so - start);
}

// Whole milliseconds of a cost, saturated to the int range: a launch whose end stamp lies before its
// begin (wall clock set back) has an unsigned difference far beyond any int.
int wholeMs(float costMs)
{
    if (!(costMs < static_cast<float>(std::numeric_limits<int>::max()))) {
        return costMs > 0.0f ? std::numeric_limits<int>::max() : 0;
    }
    if (costMs <= static_cast<float>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(costMs);
}

const char* costBucket(int cost)
{
    struct Bucket {
        int upTo;
        const char* name;
    };
    static const Bucket buckets[] = {
        {599, "R_0_6"},     {799, "R_6_8"},     {999, "R_8_10"},    {1199, "R_10_12"},
        {1399, "R_12_14"},  {1599, "R_14_16"},  {1799, "R_16_18"},  {1999, "R_18_20"},
        {2499, "R_20_25"},  {2999, "R_25_30"},
    };
    for (const Bucket& bucket : buckets) {
        if (cost <= bucket.upTo) {
            return bucket.name;
        }
    }
    return "R_30";
}

}  // namespace

// ---- MonitorLifetime ----

MonitorLifetime::Lease::~Lease()
{
    if (!mOwner) {
        return;
    }
    std::lock_guard<std::mutex> lock(mOwner->mMutex);
    if (--mOwner->mLeases == 0) {
        mOwner->mIdle.notify_all();
    }
}

MonitorLifetime::Lease MonitorLifetime::acquire(const std::shared_ptr<MonitorLifetime>& lifetime)
{
    std::lock_guard<std::mutex> lock(lifetime->mMutex);
    if (!lifetime->mAlive) {
        return Lease();
    }
    ++lifetime->mLeases;
    return Lease(lifetime);
}

void MonitorLifetime::end()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mAlive = false;
    mIdle.wait(lock, [this] { return mLeases == 0; });
}

// ---- text forms ----

std::ostream& operator<<(std::ostream& out, const AdvancedNode& node)
{
    if (node.mTimestampCon.empty()) {
        out << "emptyCon";
    } else {
        out << "StampSize:" << node.mTimestampCon.size() << ",info: ";
        for (int64_t stamp : node.mTimestampCon) {
            out << stamp << " ";
        }
    }
    return out << ",weaveFlag:" << (node.weaveFlag.load() ? 1 : 0);
}

std::ostream& operator<<(std::ostream& out, const DlFileShow& show)
{
    return out << "MEM_REPORT;cost:" << show.cost << ";ValidSoCnt:" << show.ValidSoCnt
               << ";DroppedCnt:" << show.DroppedCnt << ";Tid:" << show.Tid;
}

// ---- AdvancedNode ----

bool AdvancedNode::CheckIfHasGoodCanditate(long defaultRootBegin, int minGapMs)
{
    if (mTimestampCon.empty()) {
        OST_LOGE("return as empty");
        return false;
    }
    const std::string before = textOf(*this);
    std::vector<int64_t> later;
    std::vector<int64_t> earlier;
    for (int64_t stamp : mTimestampCon) {
        (stamp > defaultRootBegin ? later : earlier).push_back(stamp);
    }
    std::sort(later.begin(), later.end());
    std::sort(earlier.begin(), earlier.end());

    std::optional<int64_t> candidate;
    for (int64_t stamp : earlier) {
        const int64_t gap = defaultRootBegin - stamp;
        if (gap <= kCommandWindowUs && gap / 1000 > minGapMs) {
            candidate = stamp;
            break;
        }
    }
    mTimestampCon.clear();
    if (candidate) {
        mTimestampCon.push_back(*candidate);
    }
    mTimestampCon.insert(mTimestampCon.end(), later.begin(), later.end());

    OST_LOGI("modify mTimestampCon before(%s), after(%s)(%d, %d), finalResult(%d) defaultRooTBegin(%ld)",
             before.c_str(), textOf(*this).c_str(), static_cast<int>(earlier.size()), static_cast<int>(later.size()),
             candidate ? 1 : 0, defaultRootBegin);
    return candidate.has_value();
}

// ---- ChunkNode ----

ChunkLabel ChunkNode::getLable(int index)
{
    const size_t count = points.size();
    std::string text = "DLM" + std::to_string(index) + ":" + std::to_string(count) + ";";
    if (count < 2) {
        OST_LOGI("%d bad checkPointSize return", index);
        return {"badcode", 0.0f, 0};
    }

    ChunkLabel result;
    std::vector<CheckPointPtr> loads;
    size_t d = 0;
    size_t e = 1;
    while (d < count && e < count) {
        CheckPointPtr beginParent = points[d]->getUpperParent().lock();
        CheckPointPtr endParent = points[e]->getUpperParent().lock();
        if (beginParent && beginParent == endParent) {
            beginParent->name = libraryName(points[d]->name);
            beginParent->cost = stampCostMs(stampOrZero(points[d]), stampOrZero(points[e]));
            loads.push_back(beginParent);
            result.cost += *beginParent->cost;
            result.soCnt += 1;
            d += 2;
            e += 2;
        } else {
            e += 1;
        }
    }

    std::stable_sort(loads.begin(), loads.end(), [](const CheckPointPtr& a, const CheckPointPtr& b) {
        if (a->cost.has_value() != b->cost.has_value()) {
            return a->cost.has_value();
        }
        return a->cost.has_value() && *a->cost > *b->cost;
    });

    if (text.size() <= kMaxChunkLabelLength) {
        size_t length = text.size();
        for (const CheckPointPtr& load : loads) {
            std::ostringstream fixed;
            fixed << std::fixed << std::setprecision(6) << load->cost.value_or(0.0f);
            length += load->name.size() + fixed.str().size() + 2;
            if (length > kMaxChunkLabelLength) {
                break;
            }
            text += load->name + ":" + textOf(load->cost.value_or(0.0f)) + ";";
        }
    }
    result.label = std::move(text);
    return result;
}

// ---- construction and destruction ----

BootPerfMonitor& BootPerfMonitor::GetInstance()
{
    // The storage is never freed: a pool job or timer expiry that is already on its way while the
    // process exits still finds a valid, idle monitor. At exit the finaliser ends the monitor's
    // lifetime instead (see finalise()), in the place where the destructor of a static would run.
    struct Finaliser {
        BootPerfMonitor* monitor;
        ~Finaliser() { monitor->finalise(); }
    };
    static BootPerfMonitor* const instance = new BootPerfMonitor();
    static const Finaliser finaliser{instance};
    (void)finaliser;
    return *instance;
}

BootPerfMonitor::BootPerfMonitor() : mLifetime(std::make_shared<MonitorLifetime>())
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
    // From here on no job or timer expiry of this monitor does any work; running ones have finished.
    mLifetime->end();
    std::vector<SingleBootNode> pendingLines;
    std::shared_ptr<Orm::IEventClient> client;
    {
        std::lock_guard<std::mutex> lock(mReportMutex);
        mTimer.cancel();
        mTimerStatus.store(false);
        pendingLines.swap(mTelvoMsg);
        syncTelvoCount();
        client = std::move(eventClient);
    }
    {
        std::lock_guard<std::mutex> lock(mScanTimerMutex);
        scanReportTimer.cancel();
    }
    OST_LOGI("destory self");
    std::future<int> memBefore;
    std::future<int> memAfter;
    std::map<std::string, std::future<int>> frequencies;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        reset();
        memBefore = std::move(mFreeMemBeforeStart);
        memAfter = std::move(mFreeMemAfterBoot);
        frequencies.swap(mFrequencyCon);
    }
    // The readings' threads are joined here, when their futures go, outside the lock.
}

template <class F>
void BootPerfMonitor::queueGuarded(F&& job)
{
    GetThreadPool().enqueue([lifetime = mLifetime, job = std::forward<F>(job)]() mutable {
        MonitorLifetime::Lease lease = MonitorLifetime::acquire(lifetime);
        if (lease) {
            job();
        }
    });
}

// ---- names, indexes, skeleton ----

int BootPerfMonitor::getIndex(const std::string& name, bool increment)
{
    // A name not seen before is entered with index 0, even when the caller only reads.
    int& index = indexCon[name];
    if (increment) {
        ++index;
        // Marks the name as a running counter, which updateIndex() must not advance on a
        // reconfigure.
        scopedIndexNames.insert(name);
    }
    return index;
}

// Sets a known index back to 0 and does not create an unknown one. The name keeps its mark in
// scopedIndexNames.
void BootPerfMonitor::resetIndex(std::string name)
{
    auto it = indexCon.find(name);
    if (it != indexCon.end()) {
        it->second = 0;
    }
}

// Appends the current index: "CFG" gives "CFG0", and "CFG1" after one reconfigure. Looking up a
// new name also enters it in indexCon, so later reconfigures advance it too.
std::string BootPerfMonitor::getWrapperName(const std::string& name)
{
    return name + std::to_string(indexCon[name]);
}

void BootPerfMonitor::init(bool rewind)
{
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
    mAppName.clear();
    reqCondMet.store(false);
    resCondMet.store(false);
    inScanBlackList = true;
    CpuPerfScene.store(-1);
    reqFrameIndex.store(-1);
    resFrameIndex.store(-1);
    OST_LOGI("init done:%d, %d, %d", MAX_PENDING_REPORTS, REPORT_DELAY_SECONDS, ScanFlag.load());
}

// Throws away the recorded points, indexes and readings but leaves initDone, the app name and the
// scan state as they are, which reset() would clear.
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
    }

    CameraScene.store(-1);
    thermalLevel.store(-1);
    CpuPerfScene.store(-1);
    reqFrameIndex.store(-1);
    resFrameIndex.store(-1);
    inScanBlackList = true;
    mAppName.clear();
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
    // Both points must already exist; this function looks them up and does not create them.
    parentPoint->add(childPoint, direc);
    // File-cache points are also told their parent; for other types the link runs from parent to
    // child alone.
    if (type == FILECACHE_COMPOSIT) {
        childPoint->setUpperParent(parentPoint);
    }
}

template <class Composite, class Leaf>
void BootPerfMonitor::beginStage(const std::string& parent, const std::string& child, ICheckPointType type,
                                 ICheckPointDirec direc, int64_t now)
{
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
    const int64_t now = nowStamp();
    if (!initDone.load()) {
        return;
    }
    std::unique_lock<std::mutex> guard(mMutex, std::defer_lock);
    if (lock) {
        guard.lock();
        if (!initDone.load()) {
            return;  // the launch ended while this call waited for the lock
        }
    }
    const std::string baseChild = child;
    const std::string wrapperParent = getWrapperName(parent);
    const std::string wrapperChild = getWrapperName(child);
    switch (type) {
        case LEAF: {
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
    const int64_t now = nowStamp();
    if (!initDone.load()) {
        return;  // idle monitor: nothing to end, and no lock on the pipeline's path
    }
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
    mainTids.insert(currentTid());
    if (activeList.count(cameraId) == 0) {
        OST_LOGE("cameraId %d can not be found, return", cameraId);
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

// Returns false when the camera is already on the list, which then stays unchanged.
bool BootPerfMonitor::addToActiveList(int cameraId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return activeList.insert(cameraId).second;
}

bool BootPerfMonitor::removeFromActiveList(int cameraId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    return activeList.erase(cameraId) > 0;
}

// Takes no lock, while updateIndex() changes mainTids under mMutex, so call it with that mutex
// held. The ids are joined with a space after each, as in "12 34 ".
std::string BootPerfMonitor::getMainTid()
{
    std::string text;
    for (uint64_t tid : mainTids) {
        text += std::to_string(tid) + " ";
    }
    return text;
}

// Needs mMutex held too, as it is in the ScopeBootMonitor constructor.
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
    std::lock_guard<std::mutex> lock(mMutex);
    mAppName = std::move(name);
}

// Reads an atomic count kept beside the queue, so no caller has to wait for mReportMutex.
int BootPerfMonitor::getValidCount()
{
    return mTelvoCount.load();
}

bool BootPerfMonitor::checkIfsystemCamera() const
{
    return mAppName == systemCameraPackage();
}

bool BootPerfMonitor::isAppInReConfigureList() const
{
    return reConfigureList().count(mAppName) > 0;
}

void BootPerfMonitor::setAutofocusValue(int32_t& member, int32_t value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    member = value;
}

void BootPerfMonitor::setAmbientLight(int value)
{
    setAutofocusValue(ambientLight, value);
}

void BootPerfMonitor::setAfSelector(int value)
{
    setAutofocusValue(afSelector, value);
}

void BootPerfMonitor::setAfExtra(int which, int value)
{
    int32_t* const extras[] = {&afExtra1, &afExtra2, &afExtra3, &afExtra4, &afExtra5, &afExtra6, &afExtra7};
    if (which < 1 || which > 7) {
        OST_LOGW("setAfExtra: no autofocus value %d", which);
        return;
    }
    setAutofocusValue(*extras[which - 1], value);
}

void BootPerfMonitor::setZoomRatio(float value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    zoomRatio = value;
}

void BootPerfMonitor::setDistance(int value)
{
    setAutofocusValue(distance, value);
}

void BootPerfMonitor::setFocusTime(int value)
{
    setAutofocusValue(mFocusTime, value);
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
    std::lock_guard<std::mutex> lock(monitorMutex);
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
    std::lock_guard<std::mutex> lock(monitorMutex);
    if (!monitor.isInitDone()) {
        return;
    }
    name = child + "_" + std::to_string(monitor.getIndex(indexName, true));
    skipped = false;
    monitor.setBootMonitorPoint(std::move(parent), name, type, MIDDLE, false);
}

// Ends the stage when the scope is left. This locks mMutex, so the object must not be destroyed
// while its thread holds that mutex. Leaves have no end to stamp and are passed over.
ScopeBootMonitor::~ScopeBootMonitor()
{
    if (!skipped && (type == COMPOSIT || type == FILECACHE_COMPOSIT)) {
        BootPerfMonitor::GetInstance().setBootMonitorPoint(name, checkCost, minCostMs);
    }
}

// ---- launch actions ----

void BootPerfMonitor::RegisterCallBack()
{
    struct StageAction {
        const char* key;
        ActionType type;
        const char* sampleKey;
    };
    static const StageAction actions[] = {
        {"OPEN", BEGIN, "OPEN"},
        {"ProFeature", END, "CFG"},
        {"PROCESS", END, "PROCESS"},
    };
    for (const StageAction& action : actions) {
        const std::string sampleKey = action.sampleKey;
        ActionMap::GetInstance().RegisterAction(action.key, action.type, {[this, sampleKey] {
                                                    // Runs inside setBootMonitorPoint, mutex held.
                                                    if (mFrequencyCon.count(sampleKey) > 0) {
                                                        OST_LOGI("skip mFrequencyCon op");
                                                        return;
                                                    }
                                                    mFrequencyCon.emplace(sampleKey, getMaxCpuFreq());
                                                }});
    }
}

void BootPerfMonitor::cameraOpenAction(int cameraId)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (!activeList.empty()) {
        initDone.store(false);
        return;
    }
    if (!checkPointCont.empty()) {
        // Left over from a launch that was abandoned or never reached its result.
        discardLaunchTree();
    }
    mainTids.insert(currentTid());
    activeList.insert(cameraId);
    getFreeMemBeforeStart();
    init(false);
    setBootMonitorPoint("ROOT", "OPEN", COMPOSIT, MIDDLE, false);
}

void BootPerfMonitor::qrScanAction(int value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (value == 1) {
        qrScanNode.weaveFlag.store(initDone.load() && !qrScanNode.mTimestampCon.empty());
        const int64_t stamp = nowStamp();
        qrScanNode.mTimestampCon.push_back(stamp);
        OST_LOGI("CAM_QR_SCAN :%ld, %d", static_cast<long>(stamp), qrScanNode.weaveFlag.load() ? 1 : 0);
    }
    setScanFlagValue(value, "ostCfg", false);
}

void BootPerfMonitor::preLaunchAction()
{
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t stamp = nowStamp();
    preLaunchNode.mTimestampCon.push_back(stamp);
    OST_LOGI("PRE_LAUCH :%ld, totalCnt:%d", static_cast<long>(stamp),
             static_cast<int>(preLaunchNode.mTimestampCon.size()));
}

void BootPerfMonitor::setScanFlagValue(int value, std::string caller, bool lock)
{
    std::unique_lock<std::mutex> guard(mMutex, std::defer_lock);
    if (lock) {
        guard.lock();
    }
    const int qrCount = static_cast<int>(qrScanNode.mTimestampCon.size());
    if (qrScanNode.weaveFlag.load() && caller == "system") {
        OST_LOGI("skip setScanFlagValue %d, caller:%s, conSize:%d", ScanFlag.load(), caller.c_str(), qrCount);
    } else if ((caller == "ostCfg" && value == 1) || caller == "system") {
        ScanFlag.store(value);
        OST_LOGI("setScanFlagValue %d, caller:%s. consize:%d", ScanFlag.load(), caller.c_str(), qrCount);
    }
    if (caller == "ostCfg") {
        cfgScanFlag.store(value != 0);
        OST_LOGI("setscanFlagValue %d, caller:%s. consize:%d", cfgScanFlag.load() ? 1 : 0, caller.c_str(), qrCount);
    }
}

bool BootPerfMonitor::reProcessCaptureReqCondMeet(const int& frame)
{
    if (frame == 0) {
        reqFrameIndex.store(0);
        return true;
    }
    if (!(mReConfigure.load() || mFlush.load()) || reqCondMet.load() || !initDone.load()) {
        return false;
    }
    if (reqCondMet.exchange(true)) {
        return false;  // another thread took the latch first
    }
    reqFrameIndex.store(frame);
    OST_LOGI("meet true %d, mReConfigure:%d, mFlush:%d", frame, mReConfigure.load() ? 1 : 0, mFlush.load() ? 1 : 0);
    return true;
}

bool BootPerfMonitor::reProcessCaptureResCondMeet(const int& frame)
{
    if (frame == 0) {
        OST_LOGI("meet true frame=0");
        resFrameIndex.store(0);
        return true;
    }
    if (!(mReConfigure.load() || mFlush.load()) || resCondMet.load() || !initDone.load()) {
        return false;
    }
    if (resCondMet.exchange(true)) {
        return false;
    }
    resFrameIndex.store(frame);
    OST_LOGI("meet true %d, ReConfigure:%d, mFlush:%d", frame, mReConfigure.load() ? 1 : 0, mFlush.load() ? 1 : 0);
    return true;
}

void BootPerfMonitor::processCaptureResAction(const int& frame)
{
    std::future<int> previousReading;
    bool scanAppLaunch = false;
    bool reConfigureApp = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        previousReading = std::move(mFreeMemAfterBoot);
        mFreeMemAfterBoot = std::async(std::launch::async, [] { return get_Available_mem_MB(); });
        scanAppLaunch = !CheckAppInScanBlackList();
        reConfigureApp = isAppInReConfigureList();
    }
    previousReading = std::future<int>();  // waits for an older reading outside the lock

    if (ScanFlag.load() == 1 && scanAppLaunch) {
        OST_LOGI("ScanFlag true, push delayed to close stage");
        return;
    }
    ScanFlag.store(0);
    if (frame != 0) {
        pushJob2Queue("req" + std::to_string(reqFrameIndex.load()) + "_res" + std::to_string(resFrameIndex.load()));
        return;
    }
    if (reConfigureApp) {
        return;
    }
    pushJob2Queue("result_frame0");
}

bool BootPerfMonitor::iskeyPipeLine(std::string pipeline)
{
    static const std::set<std::string>* const keyPipeLines = new std::set<std::string>{
        "SAT", "RealTimeFeatureZSLPreviewRaw", "MultiCamera", "PreviewEIS2", "VideoEIS", "PreviewVideoHFR",
        "RealTimeFeatureScan"};
    for (const std::string& key : *keyPipeLines) {
        if (pipeline.find(key) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// ---- launch cost analysis ----

bool BootPerfMonitor::setRootChild()
{
    if (rootChildBegin && rootChildEnd) {
        OST_LOGE("return as rootChild has value");
        return false;
    }
    if (!initDone.load()) {
        OST_LOGE("return as init not done");
        return false;
    }
    if (resFrameIndex.load() == -1) {
        OST_LOGE("return as processresult is not done");
        return false;
    }
    if (mAppName.empty()) {
        OST_LOGE("return as mAppName unknown");
        return false;
    }
    const std::string defaultRootBegin = mFlush.load() ? "CFG0_begin" : "OPEN0_begin";
    CheckPointPtr defaultBegin = findPoint(checkPointCont, defaultRootBegin);
    if (!defaultBegin) {
        OST_LOGE("return as defaultRootBegin %s bad value", defaultRootBegin.c_str());
        return false;
    }
    const int64_t d = stampOrZero(defaultBegin);
    inScanBlackList = CheckAppInScanBlackList();

    if (inScanBlackList || ScanFlag.load() == 0 || qrScanNode.mTimestampCon.empty()) {
        rootChildBegin = defaultRootBegin;
        if (mAppName != systemCameraPackage() || mFlush.load()) {
            preLaunchNode.mTimestampCon.clear();
            qrScanNode.mTimestampCon.clear();
        } else if (preLaunchNode.CheckIfHasGoodCanditate(static_cast<long>(d), 50)) {
            setBootMonitorPoint("ROOT", "COMMAND_PRELAUNCH", LEAF, LEFT, false);
            fillValueForAdvancedNode("COMMAND_PRELAUNCH0", static_cast<long>(preLaunchNode.mTimestampCon.front()));
            rootChildBegin = "COMMAND_PRELAUNCH0";
        } else {
            resetAllAdvancedNode();
        }
        rootChildEnd = "PROCESS" + std::to_string(mProcessEndIndex) + "_end";
    } else {
        errThresholdKind = 0;
        if (qrScanNode.CheckIfHasGoodCanditate(static_cast<long>(d), 10)) {
            setBootMonitorPoint("ROOT", "COMMAND_CAM_QR", LEAF, LEFT, false);
            fillValueForAdvancedNode("COMMAND_CAM_QR0", static_cast<long>(qrScanNode.mTimestampCon.front()));
            rootChildBegin = "COMMAND_CAM_QR0";
        } else {
            rootChildBegin = defaultRootBegin;
            resetAllAdvancedNode();
        }
        rootChildEnd = "SCANCLOSE0_end";
    }

    CheckPointPtr beginLeaf = findPoint(checkPointCont, *rootChildBegin);
    CheckPointPtr endLeaf = findPoint(checkPointCont, *rootChildEnd);
    if (beginLeaf) {
        checkPointCont["ROOT_begin"] = beginLeaf;
    }
    if (endLeaf) {
        checkPointCont["ROOT_end"] = endLeaf;
    }
    CheckPointPtr root = findPoint(checkPointCont, "ROOT");
    if (!root) {
        OST_LOGE("return as BOOT_ROOT bad value");
        return false;
    }
    if (beginLeaf) {
        root->add(beginLeaf, LEFT);
    }
    if (endLeaf) {
        root->add(endLeaf, RIGHT);
    }
    OST_LOGI("final decision begin:%s, end:%s, timestampCon(%d)(%s)(%d) ", rootChildBegin->c_str(),
             rootChildEnd->c_str(), ScanFlag.load(), showAdvancedNode().c_str(), inScanBlackList ? 1 : 0);
    return true;
}

void BootPerfMonitor::fillValueForAdvancedNode(const std::string& name, long value)
{
    CheckPointPtr point = findPoint(checkPointCont, name);
    if (!point) {
        OST_LOGE("keyword %s no exist", name.c_str());
        return;
    }
    OST_LOGI("%s refill value %ld", name.c_str(), value);
    point->value = static_cast<int64_t>(value);
}

void BootPerfMonitor::resetAllAdvancedNode()
{
    qrScanNode.mTimestampCon.clear();
    preLaunchNode.mTimestampCon.clear();
}

std::string BootPerfMonitor::showAdvancedNode()
{
    std::ostringstream out;
    out << qrScanNode << " ;" << preLaunchNode << " ;";
    return out.str();
}

std::vector<BootPerfItem> BootPerfMonitor::getRootDetail(CheckPointMap& cont, DlFileShow& show, std::string tid)
{
    CheckPointPtr root = findPoint(cont, "ROOT");
    if (!root) {
        OST_LOGE("checkPointCont size: %d", 0);
        return {};
    }
    CheckPointList points = root->getAllLeafCheckPoint();
    for (const CheckPointPtr& stage : root->getAllCompositCheckPoint()) {
        CheckPointList stagePoints = stage->show();
        points.insert(points.end(), stagePoints.begin(), stagePoints.end());
    }
    sortByStampUnique(points);
    if (points.size() < 2) {
        OST_LOGE("checkPointCont size: %d", static_cast<int>(points.size()));
        return {};
    }

    // Runs of library-load leaves, keyed by the stamp of the point just before each run.
    std::map<int64_t, ChunkNode> chunks;
    int64_t key = 0;
    ChunkNode run;
    bool inRun = points.front()->GetCheckPointType() == FILECACHE_LEAF;
    if (inRun) {
        run.points.push_back(points.front());
    }
    for (size_t i = 1; i < points.size(); ++i) {
        const CheckPointPtr& previous = points[i - 1];
        const CheckPointPtr& current = points[i];
        if (previous->GetCheckPointType() != current->GetCheckPointType()) {
            if (previous->GetCheckPointType() == FILECACHE_LEAF) {
                chunks.emplace(key, run);
                run.points.clear();
                inRun = false;
            } else {
                key = stampOrZero(previous);
                run.points.assign(1, current);
                inRun = current->GetCheckPointType() == FILECACHE_LEAF;
            }
        } else if (inRun) {
            run.points.push_back(current);
        }
    }

    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const CheckPointPtr& p) { return p->GetCheckPointType() == FILECACHE_LEAF; }),
                 points.end());
    if (points.size() < 2) {
        OST_LOGE("bad checkPointCont size: %d", static_cast<int>(points.size()));
        return {};
    }

    std::vector<BootPerfItem> items;
    for (size_t i = 1; i < points.size(); ++i) {
        const CheckPointPtr& a = points[i - 1];
        const CheckPointPtr& b = points[i];
        items.push_back({a->name + "->" + b->name, stampCostMs(stampOrZero(a), stampOrZero(b))});
        auto chunk = chunks.find(stampOrZero(a));
        if (chunk != chunks.end()) {
            ChunkLabel label = chunk->second.getLable(static_cast<int>(i));
            show.cost += label.cost;
            show.ValidSoCnt += label.soCnt;
            items.push_back({label.label, label.cost});
            OST_LOGI("MemoryLeafMap show :%s = %f, soCnt:%d", label.label.c_str(), static_cast<double>(label.cost),
                     label.soCnt);
        }
    }
    show.Tid = std::move(tid);
    const std::string showText = textOf(show);
    items.push_back({showText, show.cost});
    OST_LOGI("detailCostCon size: %d, PteDetail:%s", static_cast<int>(items.size()), showText.c_str());
    return items;
}

std::pair<int, int> BootPerfMonitor::showScanDetail(int& actualCost, int processEndIndex, CheckPointMap& cont)
{
    const std::string closeName = "SCANCLOSE0_end";
    const std::string endName = "PROCESS" + std::to_string(processEndIndex) + "_end";
    const std::string beginName = "ROOT_begin";
    CheckPointPtr close = findPoint(cont, closeName);
    CheckPointPtr end = findPoint(cont, endName);
    CheckPointPtr begin = findPoint(cont, beginName);
    const bool allExist = close && end && begin;
    const bool closeStamped = allExist && close->value.has_value();
    const bool endStamped = allExist && end->value.has_value();
    const bool beginStamped = allExist && begin->value.has_value();

    int firstFrameCost = 0;
    int closeCost = 0;
    if (closeStamped && endStamped && beginStamped) {
        firstFrameCost = static_cast<int>((static_cast<uint64_t>(*end->value) - static_cast<uint64_t>(*begin->value)) / 1000);
        closeCost = static_cast<int>((static_cast<uint64_t>(*close->value) - static_cast<uint64_t>(*end->value)) / 1000);
    }
    std::ostringstream out;
    out << "actualCost:" << actualCost << ",firstFrameCost:" << firstFrameCost << "ms, ProcessEnd->close:" << closeCost
        << "ms,  <" << (close ? 1 : 0) << ":" << (end ? 1 : 0) << ":" << (begin ? 1 : 0) << ":" << (closeStamped ? 1 : 0)
        << ":" << (endStamped ? 1 : 0) << ":" << (beginStamped ? 1 : 0) << "," << closeName << "," << endName << ","
        << beginName << ">";
    OST_LOGI("%s", out.str().c_str());
    return {firstFrameCost, closeCost};
}

std::string BootPerfMonitor::showDetailInfo(int& /*unused*/)
{
    std::ostringstream out;
    out << "mTelvoSize:" << mTelvoCount.load() << ",AppName:" << mAppName << ",thermalLevel:" << thermalLevel.load()
        << ",CpuPerfScene:" << CpuPerfScene.load() << ",ScanFlag:" << ScanFlag.load()
        << ",CameraScene:" << CameraScene.load() << ",mProcessEndIndex:" << mProcessEndIndex;
    return out.str();
}

void BootPerfMonitor::showDebugInfo(std::string name)
{
    CheckPointPtr point = findPoint(checkPointCont, name);
    if (!point) {
        OST_LOGE("nothing, bad arg %s", name.c_str());
        return;
    }
    (void)point->show();
}

// ---- launch report job ----

// Everything the launch-report job of one slow launch owns.
struct BootPerfMonitor::LaunchReport {
    CheckPointMap points;
    int errThreshold = 0;
    int cost = 0;
    int thermalLevel = -1;
    std::future<int> freeMemBefore;
    std::future<int> freeMemAfter;
    std::string appName;
    int cameraScene = -1;
    int cpuPerfScene = -1;
    int scanCloseCost = 0;
    int judgedCost = 0;
    int scanFlag = 0;
    bool needTriggerReportOnly = false;
    std::map<std::string, std::future<int>> frequencies;
    bool firstBoot = false;
    DlFileShow fileCache;
    std::string mainTid;
};

void BootPerfMonitor::pushJob2Queue(const std::string& caller)
{
    std::optional<af_bigdata_note_t> note;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mAfBigdataNote->FocusTime > mFocusTimeThreshold) {
            note = *mAfBigdataNote;
        }
    }
    if (note) {
        OST_LOGI("send_telvo_event about af_bigdata_note_t!");
        (void)TelvoManager::GetInstance()->reportMsgImpl(
            std::make_shared<WrapperEvent<TELVO_AF_BIGDATA_NOTE, af_bigdata_note_t>>(*note));
        OST_LOGI("%s() send_telvo_event %s return", "pushJob2Queue", "af_bigdata_note_t");
    }

    // One critical section judges the launch and takes its data, so a launch that starts on
    // another thread meanwhile can never be mixed into this one's report.
    std::unique_ptr<LaunchReport> report;
    std::map<std::string, std::future<int>> discardedFrequencies;
    TimeCost timeCost;
    int errThreshold = 0;
    int extraThreshold = 0;
    int cost = -1;
    int judgedCost = 0;
    int scanCloseCost = 0;
    bool rootOk = false;
    bool blackListed = true;
    std::pair<bool, std::string> firstBoot;
    std::string detail;
    std::string appName;
    int scanFlag = 0;
    bool flush = false;
    int sensor = 0;
    bool noteCleared = false;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (checkPointCont.count("ROOT") == 0) {
            OST_LOGI("pushJob2Queue skipped %s", caller.c_str());
            return;
        }
        rootOk = setRootChild();
        if (rootOk) {
            std::tie(errThreshold, extraThreshold) = proxy->getErrThreshold(mAppName, errThresholdKind);
            timeCost = getBootCost();
            cost = wholeMs(timeCost.cost);
            if (timeCost.status != 0) {
                judgedCost = 0;
            } else if (ScanFlag.load() != 0) {
                std::tie(judgedCost, scanCloseCost) = showScanDetail(cost, mProcessEndIndex, checkPointCont);
            } else {
                judgedCost = cost;
            }
        } else {
            timeCost.status = -1;
        }
        firstBoot = checkIfFirstBoot(mAppName, judgedCost);
        int unused = 0;
        detail = showDetailInfo(unused);
        blackListed = inScanBlackList;
        appName = mAppName;
        scanFlag = ScanFlag.load();
        flush = mFlush.load();
        sensor = sensorPosition.load();

        const bool slow = errThreshold >= 1 && judgedCost >= 1 && judgedCost > errThreshold;
        if (slow) {
            report = std::make_unique<LaunchReport>();
            report->errThreshold = errThreshold;
            report->cost = cost;
            report->thermalLevel = thermalLevel.load();
            report->cpuPerfScene = CpuPerfScene.load();
            report->cameraScene = CameraScene.load();
            report->scanFlag = scanFlag;
            report->appName = appName;
            report->points = std::move(checkPointCont);
            checkPointCont.clear();
            report->frequencies = std::move(mFrequencyCon);
            mFrequencyCon.clear();
            report->fileCache = fileCacheShow;
            report->mainTid = getMainTid();
            reset();
            report->freeMemBefore = std::move(mFreeMemBeforeStart);
            report->freeMemAfter = std::move(mFreeMemAfterBoot);
            report->scanCloseCost = scanCloseCost;
            report->judgedCost = judgedCost;
            report->needTriggerReportOnly = false;
            report->firstBoot = firstBoot.first;
        } else {
            reset();
            discardedFrequencies = std::move(mFrequencyCon);
            mFrequencyCon.clear();
        }
        // The note is cleared here, with the launch it belongs to; its line follows the launch's lines.
        noteCleared = mAfBigdataNote->FocusTime > mFocusTimeThreshold;
        if (noteCleared) {
            mFocusTime = 0;
            std::memset(mAfBigdataNote.get(), 0, sizeof(af_bigdata_note_t));
        }
    }
    discardedFrequencies.clear();  // waits for pending readings, outside the lock

    OST_LOGI("caller:%s(%lu, %lu, %d), cfgValue:(%d,%d), actualCost:(%d,%d,%d),detail:%s, setRootChildRes:%d, "
             "AppInScanBlackList:(%d), isFirstBoot(%d, %s)",
             caller.c_str(), static_cast<unsigned long>(timeCost.begin), static_cast<unsigned long>(timeCost.end),
             timeCost.status, errThreshold, extraThreshold, cost, judgedCost, scanCloseCost, detail.c_str(),
             rootOk ? 1 : 0, blackListed ? 1 : 0, firstBoot.first ? 1 : 0, firstBoot.second.c_str());

    if (judgedCost > 0) {
        const bool isFirstBoot = firstBoot.first;
        queueGuarded([this, appName, judgedCost, scanFlag, flush, isFirstBoot, sensor] {
            updateScanRecord(appName, judgedCost, scanFlag != 0, flush, isFirstBoot, sensor);
        });
    }
    if (report) {
        queueGuarded([this, job = std::move(report)]() mutable { runLaunchReport(*job); });
    } else {
        OST_LOGI("actualCost is fine:%d, %d, %d, %d, %d", cost, errThreshold, extraThreshold, judgedCost, scanCloseCost);
    }
    if (noteCleared) {
        OST_LOGI("clear af_bigdata_note_t!");
    }
}

void BootPerfMonitor::runLaunchReport(LaunchReport& report)
{
    {
        std::lock_guard<std::mutex> lock(mReportMutex);
        OST_LOGI("calling count:%d", static_cast<int>(mTelvoMsg.size()));
    }
    SingleBootNode line;
    line.items.max_load_factor(1.0f);
    line.scanCloseInfo = std::to_string(report.scanCloseCost) + "_" + std::to_string(report.firstBoot ? 1 : 0);
    line.firstFrameCost = report.judgedCost;
    line.items["ROOT"] = getRootDetail(report.points, report.fileCache, report.mainTid);

    CheckPointPtr& rootBegin = report.points["ROOT_begin"];
    if (!rootBegin) {
        OST_LOGE("BOOT_ROOT, BOOT_BEGIN nullptr");
    } else {
        line.bootBeginTime = stampOrZero(rootBegin);
    }

    const int freeBefore = readingOrZero(report.freeMemBefore);
    const int totalBefore = totalMemGB;
    const int freeAfter = readingOrZero(report.freeMemAfter);
    const int totalAfter = totalMemGB;

    int level = report.thermalLevel;
    if (level == -1) {
        std::shared_ptr<CameraHalThermal::ThermalEscapeObserver> observer = thermalObserver();
        if (observer) {
            level = observer->GetThermalLevel();
            OST_LOGI("get thermalLevel ok:%d", level);
        } else {
            OST_LOGE("get thermalLevel failed");
        }
    }
    const std::string freqDetail = getMaxFreqDetail(report.frequencies);
    const int itemCount = static_cast<int>(line.items["ROOT"].size());

    line.thermalLevel = level;
    line.startMemory = static_cast<int32_t>(static_cast<uint32_t>(freeBefore) | (static_cast<uint32_t>(totalBefore) << 16));
    line.endMemory = static_cast<int32_t>(static_cast<uint32_t>(freeAfter) | (static_cast<uint32_t>(totalAfter) << 16));
    line.cpuPerfScene = report.cpuPerfScene;
    line.actualCost = report.cost;
    line.cfgThreshold = std::to_string(report.errThreshold) + freqDetail;
    line.cameraScene = report.cameraScene;
    line.appName = report.appName;

    int pending = 0;
    bool timerArmed = false;
    {
        std::lock_guard<std::mutex> lock(mReportMutex);
        triggerTimerOp(report.needTriggerReportOnly);
        mTelvoMsg.push_back(line);
        syncTelvoCount();
        if (static_cast<int>(mTelvoMsg.size()) >= MAX_PENDING_REPORTS) {
            trySendToTelvoManager("maxCntReach");
        }
        pending = static_cast<int>(mTelvoMsg.size());
        timerArmed = mTimerStatus.load();
    }
    OST_LOGI("mTelvoMsg :%d, startMemory:%d,endMemory:%d, mTimerStatus:%d, mAppName:%s, itemSize:%d,"
             "myScanFlagValue:%d,firstFrameCost:%ld, firstframe2ScanClose:%ld, cfgThreshold:%s",
             pending, line.startMemory, line.endMemory, timerArmed ? 1 : 0, line.appName.c_str(), itemCount,
             report.scanFlag, static_cast<long>(report.judgedCost), static_cast<long>(report.scanCloseCost),
             line.cfgThreshold.c_str());
}

TimeCost BootPerfMonitor::getBootCost()
{
    if (!initDone.load()) {
        OST_LOGE("skipped");
        TimeCost none;
        none.status = 5;
        return none;
    }
    CheckPointPtr root = findPoint(checkPointCont, "ROOT");
    if (!root) {
        TimeCost none;
        none.status = 6;
        return none;
    }
    return root->getTimeCost();
}

std::pair<bool, std::string> BootPerfMonitor::checkIfFirstBoot(const std::string& app, const long& cost)
{
    if (app == systemCameraPackage() && !mFirstBoot) {
        if (cost >= 1) {
            mFirstBoot = true;
            return {true, "ok"};
        }
        mFirstBoot = false;
        return {false, "status:" + std::to_string(0) + ",wasted"};
    }
    if (mFirstBoot) {
        return {false, "status:" + std::to_string(*mFirstBoot ? 1 : 0)};
    }
    return {false, "unknown"};
}

void BootPerfMonitor::getFreeMemBeforeStart()
{
    mFreeMemBeforeStart = std::async(std::launch::async, [] { return get_Available_mem_MB(); });
}

void BootPerfMonitor::getFreeMemAfterBoot()
{
    mFreeMemAfterBoot = std::async(std::launch::async, [] { return get_Available_mem_MB(); });
}

std::future<int> BootPerfMonitor::getMaxCpuFreq()
{
    return std::async(std::launch::async, [] { return getCpuScaling_max_freq(); });
}

std::string BootPerfMonitor::getMaxFreqDetail(std::map<std::string, std::future<int>>& samples)
{
    std::string text = "(";
    for (auto& sample : samples) {
        int number = 3;
        if (sample.second.valid()) {
            switch (sample.second.wait_for(kProbeWait)) {
                case std::future_status::ready:
                    number = sample.second.get();
                    break;
                case std::future_status::timeout:
                    number = 1;
                    break;
                case std::future_status::deferred:
                    number = 2;
                    break;
            }
        }
        if (!sample.first.empty()) {
            text += sample.first[0];
        }
        text += std::to_string(number);
    }
    return text + ")";
}

// ---- launch statistics ----

bool BootPerfMonitor::CheckAppInScanBlackList()
{
    if (scanApps().count(mAppName) > 0) {
        return false;
    }
    for (const std::string& fragment : scanAppFragments()) {
        if (mAppName.find(fragment) != std::string::npos) {
            return false;
        }
    }
    return true;
}

void BootPerfMonitor::updateScanRecord(const std::string& app, int cost, bool scanFlag, bool modeSwitch,
                                       bool firstBoot, int position)
{
    std::string recordName;
    if (app == systemCameraPackage()) {
        recordName = firstBoot    ? "FIRST_BOOT"
                     : modeSwitch ? "MODE_SWITCH"
                     : position != 0 ? "SYSTEM_CAMERA_BACK"
                                     : "SYSTEM_CAMERA_FRONT";
    } else if (scanBigThreeApps().count(app) > 0) {
        recordName = "SCAN_BIG_THREE";
    } else {
        OST_LOGI("%s return as out of scope(%d, %d)", app.c_str(), cost, scanFlag ? 1 : 0);
        return;
    }

    std::lock_guard<std::mutex> lock(*mProxyMutex);
    auto& group = scanRecord->records[BOOT_RECORDER];
    auto record = group.find(recordName);
    OST_LOGI("updateUser app:%s, %d ; bootRecordRef.count(xmlName) : %d, xmlName : %s", app.c_str(), cost,
             record != group.end() ? 1 : 0, recordName.c_str());
    if (record != group.end()) {
        const char* bucket = costBucket(cost);
        const int count = ++record->second.counters[bucket];
        const bool written = proxy->updateBootUser(record->second);
        OST_LOGI("%s, %s, %d, %d, %s, %s", app.c_str(), recordName.c_str(), cost, count, written ? "ok" : "failed",
                 bucket);
    } else {
        std::string names;
        for (const auto& entry : group) {
            names += entry.first;
        }
        OST_LOGI("update app:%s, %s, %d(%s) failed", app.c_str(), recordName.c_str(), cost, names.c_str());
    }
}

void BootPerfMonitor::tryTriggerScanReport()
{
    unsigned long start = 0;
    {
        std::lock_guard<std::mutex> lock(*mProxyMutex);
        start = static_cast<unsigned long>(scanRecord->timestamp);
    }
    const unsigned long now = getPerfTime();
    if (start >= now) {
        OST_LOGI("skip opeation : xml record:%lu, current:%lu, need check", start, now);
        return;
    }
    const unsigned long diff = (now - start) / 1000000UL;
    unsigned long wait = kScanPeriodSeconds;
    if (now - start < kScanPeriodUs) {
        wait = kScanPeriodSeconds - diff;
        OST_LOGI("xmlTime :%lu, curr:%lu, diff:%lu, wait %lu seconds to trigger report", start, now, diff, wait);
    } else {
        OST_LOGI("xmlTime :%lu, curr:%lu, diff:%lu, trigger right now", start, now, diff);
        triggerScanMsgReport(now, start);
        wait = kScanPeriodSeconds;
    }

    std::shared_ptr<TimeControl::TimerQueue> queue = getTimeQueue();
    if (!queue) {
        return;  // the process is exiting
    }
    std::weak_ptr<MonitorLifetime> lifetime = mLifetime;
    auto expiry = [this, lifetime, wait, start] {
        std::shared_ptr<MonitorLifetime> owner = lifetime.lock();
        if (!owner) {
            return;
        }
        MonitorLifetime::Lease lease = MonitorLifetime::acquire(owner);
        if (!lease) {
            return;
        }
        OST_LOGI("timeout to report scan app, timeout:%lu", wait);
        const unsigned long t = getPerfTime();
        const unsigned long from = t > kScanPeriodUs ? t - kScanPeriodUs : start;
        triggerScanMsgReport(t, from);
    };
    TimeControl::timer handle;
    try {
        handle = TimeControl::timer(queue->make_timer_impl(wait * 1000UL, kScanPeriodSeconds * 1000UL, GetThreadPool(),
                                                           false, std::move(expiry)));
    } catch (const std::system_error& error) {
        OST_LOGE("daily scan report timer not armed: %s", error.what());
        return;
    }
    std::lock_guard<std::mutex> lock(mScanTimerMutex);
    scanReportTimer = std::move(handle);
}

void BootPerfMonitor::triggerScanMsgReport(const unsigned long& now, const unsigned long& start)
{
    SingleBootNode line;
    line.appName = "SCAN_APP_REPORT_V5";
    std::vector<SingleBootNode> lines;
    {
        std::lock_guard<std::mutex> lock(*mProxyMutex);
        line.items["ROOT"] = convertXmlItem2BootPef();
        line.actualCost = static_cast<int64_t>(now);
        const unsigned long timestamp = static_cast<unsigned long>(scanRecord->timestamp);
        line.bootBeginTime = static_cast<int64_t>(timestamp);
        lines.push_back(std::move(line));
        const unsigned long actualDiff = timestamp < now ? (now - timestamp) / 1000000UL : 0;
        const unsigned long threoryDiff = start < now ? (now - start) / 1000000UL : 0;
        OST_LOGI("currentT %lu, recordStartT:%lu, xmlRecord:%lu, actualDiff:%lu, threoryDiff:%lu, "
                 "BOOT_MAX_SCAN_APP_REPORT:%d",
                 now, start, timestamp, actualDiff, threoryDiff, static_cast<int>(kScanPeriodSeconds));
        (void)proxy->checkScanCfgExist(true);
    }
    (void)TelvoManager::GetInstance()->reportMsgImpl(
        std::make_shared<WrapperEvent<TELVO_SCAN_STATISTICS, std::vector<SingleBootNode>>>(std::move(lines)));
    OST_LOGI("%s() send_telvo_event %s return", "triggerScanMsgReport", "dfxScanMsg");
}

std::vector<BootPerfItem> BootPerfMonitor::convertXmlItem2BootPef()
{
    OST_LOGI("scanRecordCon show :%s", textOf(*scanRecord).c_str());
    std::vector<BootPerfItem> items;
    for (XML_RECORDER group : {BOOT_RECORDER, FRAME_RECORDER}) {
        for (const auto& record : scanRecord->records[group]) {
            items.push_back({textOf(record.second), 0.0f});
        }
    }
    return items;
}

// ---- auxiliary telemetry ----

std::atomic<int> BootPerfMonitor::mShellFrameCallCount{0};

void BootPerfMonitor::setAFParam()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFocusTime <= mFocusTimeThreshold) {
        return;
    }
    af_bigdata_note_t& note = *mAfBigdataNote;
    note.ambient_light = ambientLight;
    note.cameraScene = CameraScene.load();
    note.afExtra6 = afExtra6;
    note.ZoomRatio = zoomRatio;
    note.afExtra7 = afExtra7;
    if (memcpy_s(note.appName, MAX_APP_NAME_LENGTH, mAppName.c_str(), mAppName.size()) != 0) {
        OST_LOGW("%s is non_zero, return.",
                 "memcpy_s(mAfBigdataNote->appName, MAX_APP_NAME_LENGTH, mAppName.c_str(), mAppName.size())");
        return;
    }
    note.distance = distance;
    note.afExtra1 = afExtra1;
    note.afExtra2 = afExtra2;
    note.vcm_code = vcmCode.load();
    note.afExtra4 = afExtra4;
    note.FocusTime = mFocusTime;
    note.afExtra5 = afExtra5;
    note.afExtra3 = afExtra3;
    if (afSelector == 2) {
        note.selectorIsOne = 0;
        note.selectorIsTwo = 1;
    } else if (afSelector == 1) {
        note.selectorIsOne = 1;
        note.selectorIsTwo = 0;
    }
    if (ambientLight >= 351) {
        note.ambientAbove350 = 1;
    }
    // The note's appName field has no terminator: the name is printed from the string.
    OST_LOGI("mAfBigdataNote appName:%s, FocusTime:%d, ambient_light:%d, ZoomRatio:%f, vcm_code:%d, distance:%d",
             mAppName.c_str(), note.FocusTime, note.ambient_light, static_cast<double>(note.ZoomRatio), note.vcm_code,
             note.distance);
}

namespace {

int64_t systemClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(platform::wallClockNow().time_since_epoch()).count();
}

KRV::WechatVideo::VideoAttr* videoAttrRecord()
{
    KRV::MediaCameraService* service = KRV::GetKRVInstance();
    return service ? service->GetVideoAttr() : nullptr;
}

}  // namespace

void BootPerfMonitor::SetFirstFrameTime(long /*unused*/)
{
    if (KRV::WechatVideo::VideoAttr* attr = videoAttrRecord()) {
        attr->firstFrameTime = systemClockMicros();
    }
}

void BootPerfMonitor::SetCloseTime(long /*unused*/)
{
    KRV::WechatVideo::VideoAttr* attr = videoAttrRecord();
    if (!attr) {
        return;
    }
    attr->closeTime = systemClockMicros();
    if (DWQ::MediaReportService* reporter = DWQ::GetDWQInstance()) {
        OST_ALOGI("[%s:%d]:FSK_DWQ_REPORT_WECHART_VIDEO_ATTR !", "SetCloseTime", __LINE__);
        reporter->ReportVideoAttr(*attr);
    }
}

void BootPerfMonitor::SetShellFrameTemperature()
{
    KRV::WechatVideo::VideoAttr* attr = videoAttrRecord();
    const int c = mShellFrameCallCount.load() % 300;
    if (c != 0) {
        mShellFrameCallCount.store(c + 1);
        return;
    }
    mShellFrameCallCount.store(c);
    const int temperature = GetShellFrameTemperature();
    if (attr) {
        attr->shellFrameTemperature.emplace_back(temperature);
    }
    mShellFrameCallCount.fetch_add(1);
}

int BootPerfMonitor::GetShellFrameTemperature()
{
    const std::string path = platform::devicePath(kShellFrameTempPath);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        OST_ALOGE("%s() open thermal_zone13 fail!", "GetShellFrameTemperature");
        return 0;
    }
    char buffer[32] = {};
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got < 0) {
        return 0;
    }
    int value = 0;
    const int result = sscanf_s(buffer, "%d", &value);
    if (result < 0) {
        OST_ALOGE("%s, sscanf_s failed, ret = %d", "GetShellFrameTemperature", result);
    }
    return value;
}

// ---- report sending ----

void BootPerfMonitor::triggerTimerOp(bool needTriggerReportOnly)
{
    OST_LOGI("triggerTimerOp entry:%d, mTimerStatus:%d, needTriggerReportOnly:%d, mDumpTraced:%d",
             static_cast<int>(mTelvoMsg.size()), mTimerStatus.load() ? 1 : 0, needTriggerReportOnly ? 1 : 0,
             mDumpTraced ? 1 : 0);
    bool needDump = true;
    if (mTelvoMsg.empty()) {
        mDumpTraced = false;
    } else if (mDumpTraced) {
        needDump = false;
    }
    if (needDump && !needTriggerReportOnly) {
        OST_LOGI("send telvoTraceDump");
        telvoTraceDump dump;
        dump.moduleName = "BootPerfMonitor";
        (void)TelvoManager::GetInstance()->reportMsgImpl(
            std::make_shared<WrapperEvent<TELVO_TRACE_DUMP, telvoTraceDump>>(std::move(dump)));
        OST_LOGI("%s() send_telvo_event %s return", "triggerTimerOp", "telvoTraceDump");
        mDumpTraced = true;
    }
    resetTimer(false);
}

bool BootPerfMonitor::triggerEventReport(const std::string& caller)
{
    OST_LOGI("%s call telvo,totalCnt(%d)", caller.c_str(), static_cast<int>(mTelvoMsg.size()));
    if (mTelvoMsg.empty()) {
        OST_LOGE("no item to be sent, skipped op");
        return true;
    }
    const unsigned long start = getPerfTime();
    std::future<int> verdict = TelvoManager::GetInstance()->reportMsgImpl(
        std::make_shared<WrapperEvent<TELVO_BOOT_REPORT, std::vector<SingleBootNode>>>(mTelvoMsg));

    int status = 0;
    if (!verdict.valid()) {
        status = 3;
    } else {
        switch (verdict.wait_for(kVerdictWait)) {
            case std::future_status::ready:
                break;
            case std::future_status::timeout:
                status = 1;
                break;
            case std::future_status::deferred:
                status = 2;
                break;
        }
    }
    if (status != 0) {
        std::vector<SingleBootNode>().swap(mTelvoMsg);
        syncTelvoCount();
        OST_LOGE("bad returnStatus:(%d,%d) waiting %llu ms, currentSize:%d", status, 0,
                 static_cast<unsigned long long>(elapsedMs(start)), static_cast<int>(mTelvoMsg.size()));
        return true;
    }
    if (verdict.get() != 0) {
        if (static_cast<int>(mTelvoMsg.size()) >= MAX_PENDING_REPORTS) {
            mTelvoMsg.erase(mTelvoMsg.begin());
            syncTelvoCount();
        }
        OST_LOGI("send done,result:drop, timecost=%llu ms", static_cast<unsigned long long>(elapsedMs(start)));
        return false;
    }
    for (const SingleBootNode& pending : mTelvoMsg) {
        const SingleBootNode line = pending;
        const int sendLine = __LINE__ + 1;
        if (!DfxMonitorAgency::GetInstance()->sendEvent<OstCamera::DfxBootTimeoutEvent>(
                eventClient, std::to_string(line.bootBeginTime))) {
            OST_LOGI("%s send event failed at line:%d", "triggerEventReport", sendLine);
        }
    }
    std::vector<SingleBootNode>().swap(mTelvoMsg);
    syncTelvoCount();
    OST_LOGI("send done,result:accept, timecost=%llu ms", static_cast<unsigned long long>(elapsedMs(start)));
    return true;
}

}  // namespace ost
