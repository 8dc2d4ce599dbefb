#define OST_LOG_TAG "BootPerfMonitor"
// Launch statistics: counting launches in the record file and the daily statistics report.
#include "launch/BootPerfMonitorInternal.h"

#include <system_error>

#include "records/PackageLists.h"
#include "ostrec/RecorderLog.h"
#include "observer/RecorderObserverInternal.h"
#include "TelvoManager.h"
#include "ostrec/WrapperEvent.h"
#include "ostrec/PerfTime.h"
#include "ostrec/TimerQueue.h"
#include "ostrec/OrmThreadManager.h"
#include "runtime/Switches.h"

namespace ost {

using namespace bootmonitor;

// ---- launch statistics ----

bool BootPerfMonitor::CheckAppInScanBlackList()
{
    const std::string app = appName();
    if (scanApps().count(app) > 0) {
        return false;
    }
    for (const std::string& fragment : scanAppFragments()) {
        if (app.find(fragment) != std::string::npos) {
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
        recordName = firstBoot       ? kFirstBootRecord
                     : modeSwitch    ? kModeSwitchRecord
                     : position != 0 ? kSystemCameraBackRecord
                                     : kSystemCameraFrontRecord;
    } else if (scanBigThreeApps().count(app) > 0) {
        recordName = kScanBigThreeRecord;
    } else {
        OST_LOGI("%s return as out of scope(%d, %d)", app.c_str(), cost, scanFlag ? 1 : 0);
        observer::notifyStatistics(StatisticsUpdated::Group::Boot, app, "", "", cost, 0,
                                   StatisticsUpdated::Outcome::OutOfScope);
        return;
    }

    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    XmlRecordTemplate* record = proxy->findRecord(BOOT_RECORDER, recordName);
    OST_LOGI("updateUser app:%s, %d ; bootRecordRef.count(xmlName) : %d, xmlName : %s", app.c_str(), cost,
             record != nullptr ? 1 : 0, recordName.c_str());
    if (record == nullptr) {
        OST_LOGI("update app:%s, %s, %d(%s) failed", app.c_str(), recordName.c_str(), cost,
                 proxy->recordNames(BOOT_RECORDER).c_str());
        observer::notifyStatistics(StatisticsUpdated::Group::Boot, app, recordName, "", cost, 0,
                                   StatisticsUpdated::Outcome::NoRecord);
        return;
    }
    const char* bucket = launchCostBucket(cost);
    const auto [count, written] = proxy->countInRecord(BOOT_RECORDER, *record, bucket);
    OST_LOGI("%s, %s, %d, %d, %s, %s", app.c_str(), recordName.c_str(), cost, count, written ? "ok" : "failed",
             bucket);
    observer::notifyStatistics(StatisticsUpdated::Group::Boot, app, recordName, bucket, cost, count,
                               written ? StatisticsUpdated::Outcome::Written : StatisticsUpdated::Outcome::WriteFailed);
}

void BootPerfMonitor::tryTriggerScanReport()
{
    unsigned long start = 0;
    {
        std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
        start = static_cast<unsigned long>(scanRecord->timestamp);
    }
    const unsigned long now = getPerfTime();
    // A period that starts this very moment (a record reset at start) is young, not in the future.
    if (start > now) {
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
    std::weak_ptr<LifetimeGate> lifetime = mLifetime;
    auto expiry = [this, lifetime, wait, start] {
        std::shared_ptr<LifetimeGate> gate = lifetime.lock();
        if (!gate) {
            return;
        }
        LifetimeGate::Pass pass = gate->enter();
        if (!pass) {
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
    if (!recorderEnabled()) {
        return;
    }
    SingleBootNode line;
    line.appName = "SCAN_APP_REPORT_V5";
    std::vector<SingleBootNode> lines;
    {
        std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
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

}  // namespace ost
