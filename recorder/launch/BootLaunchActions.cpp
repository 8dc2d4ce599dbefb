#define OST_LOG_TAG "BootPerfMonitor"
// Launch actions (open, commands, scan flag) and the capture-result conditions that end a launch.
#include "launch/BootPerfMonitorInternal.h"

#include <algorithm>

#include "runtime/ActionMap.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "runtime/SystemProbes.h"
#include "observer/IgnoredCalls.h"

namespace ost {

using namespace bootmonitor;

// ---- launch actions ----

namespace {

constexpr size_t kMaxCommandStamps = 64;  // more commands than this within one window are a flood

// The oldest stamp a command may carry and still be used by a launch analysis, which looks back
// one command window from the launch's default begin: the begin of the launch being recorded, or
// now for a launch still to come.
int64_t oldestUsableCommandStamp(const CheckPointMap& points, bool launchRecorded, bool flush, int64_t now)
{
    int64_t reference = now;
    if (launchRecorded) {
        const CheckPointPtr begin = findPoint(points, flush ? "CFG0_begin" : "OPEN0_begin");
        if (begin && begin->value && *begin->value < reference) {
            reference = *begin->value;
        }
    }
    return reference - kCommandWindowUs;
}

// Drops the stamps no analysis can use any more, then the oldest beyond kMaxCommandStamps, so
// commands without launches cannot grow the list without bound.
void dropUnusableCommandStamps(AdvancedNode& node, int64_t oldestUsable)
{
    std::vector<int64_t>& stamps = node.mTimestampCon;
    stamps.erase(std::remove_if(stamps.begin(), stamps.end(), [oldestUsable](int64_t stamp) { return stamp < oldestUsable; }),
                 stamps.end());
    if (stamps.size() > kMaxCommandStamps) {
        stamps.erase(stamps.begin(), stamps.end() - static_cast<std::ptrdiff_t>(kMaxCommandStamps));
    }
}

}  // namespace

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
        ActionMap::GetInstance().RegisterAction(action.key, action.type, {[this, sampleKey]() REQUIRES(mMutex) {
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
    if (!mLifetime->isOpen()) {
        return;  // the process is exiting: no launch starts
    }
    if (!activeList.empty()) {
        initDone.store(false);
        std::string open;
        for (int active : activeList) {
            open += (open.empty() ? "open: " : ",") + std::to_string(active);
        }
        observer::callIgnored("onCameraOpen", cameraId, IgnoreReason::CameraAlreadyActive, open);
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
    recordPointBegin("ROOT", "OPEN", COMPOSIT, MIDDLE, nowStamp());
    traceStageBegin("OPEN", COMPOSIT);
}

void BootPerfMonitor::qrScanAction(int value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (value == 1) {
        qrScanNode.weaveFlag.store(initDone.load() && !qrScanNode.mTimestampCon.empty());
        const int64_t stamp = nowStamp();
        qrScanNode.mTimestampCon.push_back(stamp);
        dropUnusableCommandStamps(qrScanNode,
                                  oldestUsableCommandStamp(checkPointCont, initDone.load(), mFlush.load(), stamp));
        OST_LOGI("CAM_QR_SCAN :%ld, %d", static_cast<long>(stamp), qrScanNode.weaveFlag.load() ? 1 : 0);
    }
    applyScanFlag(value, "ostCfg");
}

void BootPerfMonitor::preLaunchAction()
{
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t stamp = nowStamp();
    preLaunchNode.mTimestampCon.push_back(stamp);
    dropUnusableCommandStamps(preLaunchNode,
                              oldestUsableCommandStamp(checkPointCont, initDone.load(), mFlush.load(), stamp));
    OST_LOGI("PRE_LAUCH :%ld, totalCnt:%d", static_cast<long>(stamp),
             static_cast<int>(preLaunchNode.mTimestampCon.size()));
}

void BootPerfMonitor::setScanFlagValue(int value, std::string caller, bool lock)
{
    if (!lock) {
        applyScanFlag(value, caller);  // the caller holds mMutex
        return;
    }
    std::lock_guard<std::mutex> guard(mMutex);
    applyScanFlag(value, caller);
}

void BootPerfMonitor::applyScanFlag(int value, const std::string& caller)
{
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
    bool delayedToClose = false;
    bool reConfigureApp = false;
    // When the launch ends here, its after-boot memory reading is taken by the job that ends it, so
    // the result thread queues one job, not two.
    std::optional<std::promise<int>> afterBootReading;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mLifetime->isOpen()) {
            return;  // the process is exiting: no reading starts, no launch is judged
        }
        delayedToClose = ScanFlag.load() == 1 && !CheckAppInScanBlackList();
        reConfigureApp = isAppInReConfigureList();
        if (!delayedToClose && (frame != 0 || !reConfigureApp)) {
            afterBootReading.emplace();
            mFreeMemAfterBoot = afterBootReading->get_future();  // replaces an older reading, no wait
        } else {
            getFreeMemAfterBoot();
        }
    }

    if (delayedToClose) {
        OST_LOGI("ScanFlag true, push delayed to close stage");
        if (observer::active()) {  // the caller's name is built only for an observer
            observer::notifyLaunchEndIgnored("res" + std::to_string(frame), LaunchEndIgnored::Reason::WaitsForScanClose);
        }
        return;
    }
    ScanFlag.store(0);
    if (frame != 0) {
        endLaunch("req" + std::to_string(reqFrameIndex.load()) + "_res" + std::to_string(resFrameIndex.load()),
                  std::move(afterBootReading));
        return;
    }
    if (reConfigureApp) {
        return;
    }
    endLaunch("result_frame0", std::move(afterBootReading));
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

// The readings a launch starts on the pipeline's thread (kept with the actions, built for speed):
// each is a job on the pool, so the caller neither starts nor waits for a thread.
void BootPerfMonitor::getFreeMemBeforeStart()
{
    mFreeMemBeforeStart = startReading([] { return get_Available_mem_MB(); });
}

void BootPerfMonitor::getFreeMemAfterBoot()
{
    mFreeMemAfterBoot = startReading([] { return get_Available_mem_MB(); });
}

std::future<int> BootPerfMonitor::getMaxCpuFreq()
{
    return startReading([] { return getCpuScaling_max_freq(); });
}

}  // namespace ost
