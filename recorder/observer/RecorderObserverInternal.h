#pragma once
// The library's side of the recorder observer: the check a decision point makes and the queue it
// hands its record to. Not part of the library's interface.
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "Trace.h"
#include "ostrec/CheckPoint.h"
#include "ostrec/RecorderObserver.h"

namespace ost::observer {

extern std::atomic<RecorderObserver*> gObserver;

// True when an observer is registered: the one relaxed load a decision point pays. Only a
// hint: the record is handed to whichever observer is registered when it is delivered.
inline bool active()
{
    return gObserver.load(std::memory_order_relaxed) != nullptr;
}

// Queues one record's delivery; may be called with any library lock held (it takes only the
// queue's own lock and queues a pool job). The delivery runs on the pool, in queueing order.
void post(std::function<void(RecorderObserver&)> delivery);

template <class Record>
void post(Record record, void (RecorderObserver::*handler)(const Record&))
{
    post([record = std::move(record), handler](RecorderObserver& observer) { (observer.*handler)(record); });
}

// The reached stages (with their loads) and the stamped points of a launch's checkpoint tree.
std::vector<LaunchStage> launchStages(const CheckPointPtr& root);
std::vector<LaunchPoint> launchPoints(const CheckPointPtr& root);

// The library's wall clock now, as records carry it.
RecorderTime now();

// One-call hooks of the simple records; each does nothing without an observer.
inline void notifyLaunchEndIgnored(const std::string& caller, LaunchEndIgnored::Reason reason)
{
    if (active()) {
        post(LaunchEndIgnored{now(), caller, reason}, &RecorderObserver::onLaunchEndIgnored);
    }
}

// The trace counter of a monitor's pending reports.
inline void tracePendingReports(ReportMonitor monitor, int pending)
{
    platform::traceCounter(monitor == ReportMonitor::Launch ? "ostrec launch reports pending"
                                                            : "ostrec frame-drop reports pending",
                           pending);
}

inline void notifyReportQueued(ReportMonitor monitor, int pending)
{
    tracePendingReports(monitor, pending);
    if (active()) {
        post(ReportQueued{now(), monitor, pending}, &RecorderObserver::onReportQueued);
    }
}

inline void notifyReportSent(ReportMonitor monitor, const std::string& caller, int records, ReportFate fate,
                             int verdict, bool oldestDropped)
{
    // Refused records stay pending (less the oldest, when the list was full); the others are gone.
    tracePendingReports(monitor, fate == ReportFate::Refused ? records - (oldestDropped ? 1 : 0) : 0);
    if (active()) {
        post(ReportSent{now(), monitor, caller, records, fate, verdict, oldestDropped}, &RecorderObserver::onReportSent);
    }
}

inline void notifyStatistics(StatisticsUpdated::Group group, const std::string& subject, const std::string& record,
                             const std::string& bucket, int cost, int count, StatisticsUpdated::Outcome outcome)
{
    if (active()) {
        post(StatisticsUpdated{now(), group, subject, record, bucket, cost, count, outcome},
             &RecorderObserver::onStatisticsUpdated);
    }
}

}  // namespace ost::observer
