// The engine's observer of the library: every record it hands over kept in order for the result,
// and the launch monitor's jobs of each judged launch counted until their records arrive.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "ostrec/RecorderObserver.h"
#include "ReplayInternal.h"

namespace ostrec::engine {

template <class Record>
void EngineObserver::keep(const Record& record, const std::function<void(Jobs&)>& count)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRecords.emplace_back(record);
    if (count) {
        count(mJobs);
        mChanged.notify_all();
    }
}

void EngineObserver::onLaunchJudged(const ost::LaunchJudged& launch)
{
    keep(launch, [&launch](Jobs& jobs) {
        jobs.statisticsExpected += launch.judgedCost > 0 ? 1 : 0;
        jobs.reportsExpected += launch.verdict == ost::LaunchVerdict::Slow ? 1 : 0;
    });
}

void EngineObserver::onStatisticsUpdated(const ost::StatisticsUpdated& update)
{
    keep(update, [&update](Jobs& jobs) {
        jobs.statisticsDone += update.group == ost::StatisticsUpdated::Group::Boot ? 1 : 0;
    });
}

void EngineObserver::onReportQueued(const ost::ReportQueued& report)
{
    keep(report, [&report](Jobs& jobs) {
        jobs.reportsDone += report.monitor == ost::ReportMonitor::Launch ? 1 : 0;
    });
}

void EngineObserver::onLaunchEndIgnored(const ost::LaunchEndIgnored& end) { keep(end); }
void EngineObserver::onReportSent(const ost::ReportSent& report) { keep(report); }
void EngineObserver::onFrameDropNodeOpened(const ost::FrameDropNodeOpened& node) { keep(node); }
void EngineObserver::onFrameDropFiled(const ost::FrameDropFiled& drop) { keep(drop); }
void EngineObserver::onFrameDropNodeClosed(const ost::FrameDropNodeClosed& node) { keep(node); }

bool EngineObserver::waitForLaunchJobs(std::chrono::seconds bound)
{
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, bound, [this] {
        return mJobs.statisticsDone >= mJobs.statisticsExpected && mJobs.reportsDone >= mJobs.reportsExpected;
    });
}

std::vector<ObservedRecord> EngineObserver::take()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<ObservedRecord> taken;
    taken.swap(mRecords);
    return taken;
}

EngineObserver& engineObserver()
{
    static EngineObserver* const observer = [] {
        auto* created = new EngineObserver;
        ost::setRecorderObserver(created);
        return created;
    }();
    return *observer;
}

}  // namespace ostrec::engine
