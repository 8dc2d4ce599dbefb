#define OST_LOG_TAG "FrameDropMonitor"
// Frame-drop reporting: closed nodes counted in the record and sent to the monitoring service.
#include "framedrop/FrameDropMonitorInternal.h"

#include <limits>
#include <sstream>
#include <utility>

#include "ostrec/BootPerfProxy.h"
#include "runtime/Readings.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "TelvoManager.h"
#include "ostrec/WrapperEvent.h"
#include "runtime/SystemProbes.h"
#include "ostrec/PerfTime.h"
#include "ostrec/OrmThreadManager.h"
#include "runtime/Switches.h"

namespace ost {

using namespace framedrop;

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
        observer::notifyStatistics(StatisticsUpdated::Group::Frame, caller, "", label, 0, 0,
                                   StatisticsUpdated::Outcome::OutOfScope);
        return;
    }
    OST_LOGI("xmlName %s update %s", recordName.c_str(), label.c_str());
    if (mProxy == nullptr || mRecord == nullptr || mRecordLock == nullptr) {
        OST_LOGW("%s is null", "statistics record");
        return;
    }
    std::lock_guard<std::mutex> lock(mProxy->mRecordMutex);
    XmlRecordTemplate* record = mProxy->findRecord(FRAME_RECORDER, recordName);
    if (record == nullptr) {
        OST_LOGI("update framedrop app:%s, %s, %s, %s failed", caller.c_str(), recordName.c_str(), label.c_str(),
                 mProxy->recordNames(FRAME_RECORDER).c_str());
        observer::notifyStatistics(StatisticsUpdated::Group::Frame, caller, recordName, label, 0, 0,
                                   StatisticsUpdated::Outcome::NoRecord);
        return;
    }
    const auto [count, written] = mProxy->countInRecord(FRAME_RECORDER, *record, label);
    observer::notifyStatistics(StatisticsUpdated::Group::Frame, caller, recordName, label, 0, count,
                               written ? StatisticsUpdated::Outcome::Written : StatisticsUpdated::Outcome::WriteFailed);
    if (written) {
        OST_LOGI("%s, %s, %s, %s, %d", caller.c_str(), recordName.c_str(), label.c_str(), "ok", count);
    } else {
        std::ostringstream text;
        text << *record;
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
    if (std::optional<std::tuple<int, int>> memory = takeReading(general.memBeforeStart, kMemorySampleWait)) {
        std::tie(availMemMB, freeMemMB) = *memory;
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

    std::lock_guard<platform::Mutex> lock(mReportMutex);
    triggerTimerOp();
    if (!mPtrTelvoCon) {
        OST_LOGI("bad mPtrTelvoCon, return");
        return;
    }
    appendPendingItem(node, systemText.str());
    if (mPtrTelvoCon->perfData.size() >= static_cast<size_t>(MAX_PENDING_REPORTS)) {
        trySendToTelvoManager("maxCntReach");
    }
    observer::notifyReportQueued(ReportMonitor::FrameDrop, static_cast<int>(mPtrTelvoCon->perfData.size()));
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
        switch (platform::waitFor(future, kSyncFutureWait)) {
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
    if (!recorderEnabled()) {
        return false;  // kept, as a refused batch is, until the library is switched on again
    }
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
    const int offered = static_cast<int>(pending.size());
    const ReportVerdict verdict = awaitReportVerdict(answer);
    if (verdict.kind == ReportVerdict::Unanswered) {
        observer::notifyReportSent(ReportMonitor::FrameDrop, caller, offered, ReportFate::Unanswered, 0, false);
        discardPendingItems();
        return true;
    }
    if (verdict.kind == ReportVerdict::Refused) {
        observer::notifyReportSent(ReportMonitor::FrameDrop, caller, offered, ReportFate::Refused, verdict.value,
                                   offered >= MAX_PENDING_REPORTS);
        if (dropOldestWhenFull(pending) && !mSyncFutures.empty()) {
            mSyncFutures.erase(mSyncFutures.begin());
        }
        OST_LOGE("bad returnStatus:(%d,%d) waiting %llu ms, currentSize:%d", 0, verdict.value,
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
    observer::notifyReportSent(ReportMonitor::FrameDrop, caller, offered, ReportFate::Sent, 0, false);
    discardPendingItems();
    OST_LOGI("send done,result:accept, timecost=%llu ms", ull((getPerfTime() - start) / 1000));
    return true;
}

}  // namespace ost
