#define OST_LOG_TAG "BootPerfMonitor"
// The launch report job (judging a finished launch) and the sending of pending report lines.
#include "launch/BootPerfMonitorInternal.h"

#include <cstring>

#include "records/PackageLists.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "TelvoManager.h"
#include "ThermalService.h"
#include "ostrec/WrapperEvent.h"
#include "runtime/SystemProbes.h"
#include "ostrec/PerfTime.h"
#include "runtime/Switches.h"
#include "Trace.h"

namespace ost {

using namespace bootmonitor;

namespace {

LaunchVerdict verdictOf(bool rootOk, int status, int threshold, int judgedCost)
{
    if (!rootOk || status != 0) {
        return LaunchVerdict::Incomplete;
    }
    if (threshold < 1) {
        return LaunchVerdict::NoThreshold;
    }
    return judgedCost >= 1 && judgedCost > threshold ? LaunchVerdict::Slow : LaunchVerdict::Fast;
}

// What an incomplete launch lacks, in the order the root's choice needs it: the app's name, a
// first result, the default begin; then the chosen begin or end point that was never stamped.
std::string missingPointLocked(const BootPerfMonitor& m, bool rootOk, int status) REQUIRES(m.mMutex)
{
    if (!rootOk) {
        if (m.appName().empty()) {
            return "app name";
        }
        if (m.resFrameIndex.load() == -1) {
            return "first result";
        }
        const std::string defaultBegin = m.mFlush.load() ? "CFG0_begin" : "OPEN0_begin";
        return findPoint(m.checkPointCont, defaultBegin) ? std::string("root") : defaultBegin;
    }
    for (const std::optional<std::string>& chosen : {m.rootChildEnd, m.rootChildBegin}) {
        if (chosen && stampOrZero(findPoint(m.checkPointCont, *chosen)) == 0) {
            return *chosen;  // chosen, but never stamped (or no such point)
        }
    }
    return status != 0 ? "a stamp of the root" : "";
}

// The observer's record of a launch being judged; the monitor's mutex held, before the tree is
// handed on.
LaunchJudged judgedLaunchLocked(const BootPerfMonitor& m, const std::string& caller, const std::string& app,
                                const TimeCost& timeCost,
                                std::pair<int, int> thresholds, int cost, int judgedCost, int scanCloseCost,
                                bool rootOk, const std::pair<bool, std::string>& firstBoot) REQUIRES(m.mMutex)
{
    LaunchJudged launch;
    launch.at = observer::now();
    launch.caller = caller;
    launch.app = app;
    launch.itemType = m.errThresholdKind;
    launch.cameras.assign(m.activeList.begin(), m.activeList.end());
    launch.cost = cost;
    launch.judgedCost = judgedCost;
    launch.scanCloseCost = scanCloseCost;
    std::tie(launch.threshold, launch.additionalThreshold) = thresholds;
    launch.verdict = verdictOf(rootOk, timeCost.status, launch.threshold, judgedCost);
    launch.begin = timeCost.begin;
    launch.end = timeCost.end;
    launch.status = timeCost.status;
    launch.rootChosen = rootOk;
    if (rootOk && m.rootChildBegin && m.rootChildEnd) {
        launch.beginPoint = *m.rootChildBegin;
        launch.endPoint = *m.rootChildEnd;
    }
    launch.scan = m.ScanFlag.load() != 0;
    launch.flushed = m.mFlush.load();
    launch.reconfigured = m.mReConfigure.load();
    launch.firstBoot = firstBoot.first;
    launch.firstBootDetail = firstBoot.second;
    launch.inScanBlackList = m.inScanBlackList;
    launch.cameraScene = m.CameraScene.load();
    const CheckPointPtr root = findPoint(m.checkPointCont, "ROOT");
    launch.stages = observer::launchStages(root);
    launch.points = observer::launchPoints(root);
    if (launch.verdict == LaunchVerdict::Incomplete) {
        launch.missingPoint = missingPointLocked(m, rootOk, timeCost.status);
    }
    return launch;
}

}  // namespace

// ---- launch report job ----

// How a launch's end was judged, for the job that logs it and counts it.
struct BootPerfMonitor::LaunchEnd {
    std::string caller;
    TimeCost timeCost;
    int errThreshold = 0;
    int extraThreshold = 0;
    int cost = -1;
    int judgedCost = 0;
    int scanCloseCost = 0;
    DetailCounts detail;  // the detail text's values (the job builds the text with appName), the scan flag
    bool rootOk = false;
    bool blackListed = true;
    std::pair<bool, std::string> firstBoot;
    std::string appName;
    bool flush = false;
    int sensor = 0;
    bool noteCleared = false;
};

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

namespace {
// False when a launch's costs cannot be right: its end lies before its begin, or a cost is
// negative or reaches the int cap.
bool isUsableLaunchCost(const TimeCost& timeCost, int cost, int judgedCost, int scanCloseCost)
{
    return usableCostMs(timeCost.begin, timeCost.end) != kUnusableCost && cost >= 0 &&
           cost < std::numeric_limits<int>::max() && judgedCost >= 0 && scanCloseCost >= 0;
}
}  // namespace

void BootPerfMonitor::pushJob2Queue(const std::string& caller) { endLaunch(caller, std::nullopt); }

void BootPerfMonitor::endLaunch(const std::string& caller, std::optional<std::promise<int>> afterBootReading)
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
    CheckPointMap finishedTree;
    // How the launch ended, taken in the critical section for the job that logs and counts it.
    LaunchEnd v;
    v.caller = caller;
    // The lines the judgement writes (the root choice, the reset, ...) are held and written by the
    // job, first, in their order: neither the lock nor the result thread waits for the log.
    log::HeldLines judgementLines;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (checkPointCont.count("ROOT") == 0) {
            OST_LOGI("pushJob2Queue skipped %s", caller.c_str());
            observer::notifyLaunchEndIgnored(caller, LaunchEndIgnored::Reason::NoLaunch);
            if (afterBootReading) {
                queueGuarded([reading = std::move(*afterBootReading)]() mutable { takeAfterBootReading(reading); });
            }
            return;
        }
        log::HeldLines::Capture holding(judgementLines);
        v.rootOk = setRootChild();
        v.appName = this->appName();
        if (v.rootOk) {
            std::tie(v.errThreshold, v.extraThreshold) = proxy->getErrThreshold(v.appName, errThresholdKind);
            v.timeCost = getBootCost();
            v.cost = wholeMs(v.timeCost.cost);
            if (v.timeCost.status != 0) {
                v.judgedCost = 0;
            } else if (ScanFlag.load() != 0) {
                std::tie(v.judgedCost, v.scanCloseCost) = showScanDetail(v.cost, mProcessEndIndex, checkPointCont);
            } else {
                v.judgedCost = v.cost;
            }
            if (v.timeCost.status == 0 && !isUsableLaunchCost(v.timeCost, v.cost, v.judgedCost, v.scanCloseCost)) {
                // A cost from a clock set back (or beyond the cap) says nothing about the launch:
                // judged like an incomplete one, so it is neither reported nor counted.
                OST_LOGW("unusable launch cost of %s (begin %lld, end %lld, cost %d, first frame %d, to close %d): "
                         "neither reported nor counted",
                         v.appName.c_str(), static_cast<long long>(v.timeCost.begin),
                         static_cast<long long>(v.timeCost.end), v.cost, v.judgedCost, v.scanCloseCost);
                v.judgedCost = 0;
                v.scanCloseCost = 0;
            }
        } else {
            v.timeCost.status = -1;
        }
        v.firstBoot = checkIfFirstBoot(v.appName, v.judgedCost);
        v.detail = detailCounts();
        v.blackListed = inScanBlackList;
        v.flush = mFlush.load();
        v.sensor = sensorPosition.load();
        if (platform::cameraTraceEnabled()) {
            const LaunchVerdict verdict = verdictOf(v.rootOk, v.timeCost.status, v.errThreshold, v.judgedCost);
            platform::traceInstant(("ostrec launch " + std::string(toString(verdict)) + " " + v.appName + " " +
                                    std::to_string(v.judgedCost) + " ms").c_str());
        }
        if (!v.rootOk || v.timeCost.status != 0) {
            OST_LOGW("launch of %s incomplete: %s missing", v.appName.c_str(),
                     missingPointLocked(*this, v.rootOk, v.timeCost.status).c_str());
        }
        if (observer::active()) {
            observer::post(judgedLaunchLocked(*this, caller, v.appName, v.timeCost, {v.errThreshold, v.extraThreshold},
                                              v.cost, v.judgedCost, v.scanCloseCost, v.rootOk, v.firstBoot),
                           &RecorderObserver::onLaunchJudged);
        }

        const bool slow = v.errThreshold >= 1 && v.judgedCost >= 1 && v.judgedCost > v.errThreshold;
        if (slow) {
            report = std::make_unique<LaunchReport>();
            report->errThreshold = v.errThreshold;
            report->cost = v.cost;
            report->thermalLevel = v.detail.thermalLevel;
            report->cpuPerfScene = v.detail.cpuPerfScene;
            report->cameraScene = v.detail.cameraScene;
            report->scanFlag = v.detail.scanFlag;
            report->appName = v.appName;
            report->points = std::move(checkPointCont);
            checkPointCont.clear();
            report->frequencies = std::move(mFrequencyCon);
            mFrequencyCon.clear();
            report->fileCache = fileCacheShow;
            report->mainTid = getMainTid();
            reset();
            report->freeMemBefore = std::move(mFreeMemBeforeStart);
            report->freeMemAfter = std::move(mFreeMemAfterBoot);
            report->scanCloseCost = v.scanCloseCost;
            report->judgedCost = v.judgedCost;
            report->needTriggerReportOnly = false;
            report->firstBoot = v.firstBoot.first;
        } else {
            finishedTree = std::move(checkPointCont);  // freed by the job, off the result thread
            checkPointCont.clear();
            reset();
            discardedFrequencies = std::move(mFrequencyCon);
            mFrequencyCon.clear();
        }
        // The note is cleared here, with the launch it belongs to; its line follows the launch's lines.
        v.noteCleared = mAfBigdataNote->FocusTime > mFocusTimeThreshold;
        if (v.noteCleared) {
            mFocusTime = 0;
            std::memset(mAfBigdataNote.get(), 0, sizeof(af_bigdata_note_t));
        }
    }

    // One job takes the rest of the launch's end off the result thread, in this order: the lines
    // of the judgement, the after-boot memory reading (when the launch ended here), the launch's
    // log lines with the statistics record and the report line of a slow launch, and freeing the
    // finished tree.
    queueGuarded([this, lines = std::move(judgementLines), reading = std::move(afterBootReading),
                  verdict = std::move(v), report = std::move(report), finishedTree = std::move(finishedTree),
                  discardedFrequencies = std::move(discardedFrequencies)]() mutable {
        lines.writeAll();
        if (reading) {
            takeAfterBootReading(*reading);
        }
        finishLaunch(verdict, std::move(report));
    });
}

void BootPerfMonitor::finishLaunch(const LaunchEnd& v, std::unique_ptr<LaunchReport> report)
{
    OST_LOGI("caller:%s(%lu, %lu, %d), cfgValue:(%d,%d), actualCost:(%d,%d,%d),detail:%s, setRootChildRes:%d, "
             "AppInScanBlackList:(%d), isFirstBoot(%d, %s)",
             v.caller.c_str(), static_cast<unsigned long>(v.timeCost.begin), static_cast<unsigned long>(v.timeCost.end),
             v.timeCost.status, v.errThreshold, v.extraThreshold, v.cost, v.judgedCost, v.scanCloseCost,
             detailText(v.detail, v.appName).c_str(), v.rootOk ? 1 : 0, v.blackListed ? 1 : 0, v.firstBoot.first ? 1 : 0,
             v.firstBoot.second.c_str());
    if (v.judgedCost > 0) {
        updateScanRecord(v.appName, v.judgedCost, v.detail.scanFlag != 0, v.flush, v.firstBoot.first, v.sensor);
    }
    if (report) {
        runLaunchReport(*report);
    } else {
        OST_LOGI("actualCost is fine:%d, %d, %d, %d, %d", v.cost, v.errThreshold, v.extraThreshold, v.judgedCost,
                 v.scanCloseCost);
    }
    if (v.noteCleared) {
        OST_LOGI("clear af_bigdata_note_t!");
    }
}

void BootPerfMonitor::runLaunchReport(LaunchReport& report)
{
    {
        std::lock_guard<platform::Mutex> lock(mReportMutex);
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
        std::lock_guard<platform::Mutex> lock(mReportMutex);
        triggerTimerOp(report.needTriggerReportOnly);
        mTelvoMsg.push_back(line);
        syncTelvoCount();
        if (static_cast<int>(mTelvoMsg.size()) >= MAX_PENDING_REPORTS) {
            trySendToTelvoManager("maxCntReach");
        }
        pending = static_cast<int>(mTelvoMsg.size());
        timerArmed = mTimerStatus.load();
        observer::notifyReportQueued(ReportMonitor::Launch, pending);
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

void BootPerfMonitor::takeAfterBootReading(std::promise<int>& reading)
{
    reading.set_value(get_Available_mem_MB());
}

std::string BootPerfMonitor::getMaxFreqDetail(std::map<std::string, std::future<int>>& samples)
{
    std::string text = "(";
    for (auto& sample : samples) {
        int number = 3;
        if (sample.second.valid()) {
            switch (platform::waitFor(sample.second, kProbeWait)) {
                case std::future_status::ready:
                    // A reading whose job never ran (the pool stopped) holds no value: code 3.
                    number = takeReading(sample.second, kProbeWait).value_or(3);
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
    if (!recorderEnabled()) {
        return false;  // kept, as a refused batch is, until the library is switched on again
    }
    OST_LOGI("%s call telvo,totalCnt(%d)", caller.c_str(), static_cast<int>(mTelvoMsg.size()));
    if (mTelvoMsg.empty()) {
        OST_LOGE("no item to be sent, skipped op");
        return true;
    }
    const unsigned long start = getPerfTime();
    std::future<int> answer = TelvoManager::GetInstance()->reportMsgImpl(
        std::make_shared<WrapperEvent<TELVO_BOOT_REPORT, std::vector<SingleBootNode>>>(mTelvoMsg));
    const ReportVerdict verdict = awaitReportVerdict(answer);
    const int offered = static_cast<int>(mTelvoMsg.size());
    if (verdict.kind == ReportVerdict::Unanswered) {
        observer::notifyReportSent(ReportMonitor::Launch, caller, offered, ReportFate::Unanswered, 0, false);
        std::vector<SingleBootNode>().swap(mTelvoMsg);
        syncTelvoCount();
        OST_LOGE("bad returnStatus:(%d,%d) waiting %llu ms, currentSize:%d", verdict.status, 0,
                 static_cast<unsigned long long>(elapsedMs(start)), static_cast<int>(mTelvoMsg.size()));
        return true;
    }
    if (verdict.kind == ReportVerdict::Refused) {
        observer::notifyReportSent(ReportMonitor::Launch, caller, offered, ReportFate::Refused, verdict.value,
                                   offered >= MAX_PENDING_REPORTS);
        dropOldestWhenFull(mTelvoMsg);
        syncTelvoCount();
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
    observer::notifyReportSent(ReportMonitor::Launch, caller, offered, ReportFate::Sent, 0, false);
    std::vector<SingleBootNode>().swap(mTelvoMsg);
    syncTelvoCount();
    OST_LOGI("send done,result:accept, timecost=%llu ms", static_cast<unsigned long long>(elapsedMs(start)));
    return true;
}

}  // namespace ost
