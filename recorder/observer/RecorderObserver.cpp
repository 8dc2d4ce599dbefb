#define OST_LOG_TAG "RecorderObserver"
// The recorder observer: registration, the ordered delivery queue, and the launch tree's plain form.
#include "observer/RecorderObserverInternal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>

#include "ostrec/OrmThreadManager.h"
#include "ostrec/ProcessLifetime.h"
#include "ostrec/RecorderLog.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/PerfTime.h"

namespace ost {

const char* toString(LaunchVerdict verdict)
{
    switch (verdict) {
    case LaunchVerdict::Fast: return "fast";
    case LaunchVerdict::Slow: return "slow";
    case LaunchVerdict::NoThreshold: return "no threshold";
    case LaunchVerdict::Incomplete: return "incomplete";
    }
    return "unknown";
}

const char* toString(ReportMonitor monitor)
{
    return monitor == ReportMonitor::Launch ? "launch" : "frame drop";
}

const char* toString(ReportFate fate)
{
    switch (fate) {
    case ReportFate::Sent: return "sent";
    case ReportFate::Refused: return "refused";
    case ReportFate::Unanswered: return "unanswered";
    }
    return "unknown";
}

const char* toString(StatisticsUpdated::Group group)
{
    return group == StatisticsUpdated::Group::Boot ? "boot" : "frame";
}

const char* toString(StatisticsUpdated::Outcome outcome)
{
    switch (outcome) {
    case StatisticsUpdated::Outcome::Written: return "written";
    case StatisticsUpdated::Outcome::WriteFailed: return "write failed";
    case StatisticsUpdated::Outcome::OutOfScope: return "out of scope";
    case StatisticsUpdated::Outcome::NoRecord: return "no record";
    }
    return "unknown";
}

const char* toString(IgnoreReason reason)
{
    switch (reason) {
    case IgnoreReason::CameraAlreadyActive: return "camera already active";
    case IgnoreReason::CameraNotOpen: return "camera not open";
    case IgnoreReason::LaunchNotStarted: return "launch not started";
    case IgnoreReason::StageNotBuiltIn: return "stage name not a built-in one";
    case IgnoreReason::FirstResultNotFrameZero: return "first result not frame 0";
    case IgnoreReason::LoadOnOtherThread: return "load on a thread that did not open the camera";
    }
    return "unknown";
}

namespace observer {

std::atomic<RecorderObserver*> gObserver{nullptr};

namespace {

// Records waiting for delivery. At most one drain job runs at a time, so records reach the
// observer in the order they were queued.
struct DeliveryQueue {
    std::mutex mutex;              // guards records and draining; never held while delivering
    std::condition_variable idle;  // signalled when the queue has drained
    std::deque<std::function<void(RecorderObserver&)>> records GUARDED_BY(mutex);
    bool draining GUARDED_BY(mutex) = false;  // a drain job is queued or running
};

// Built on first use and never destroyed: a drain job may still run while the process exits.
DeliveryQueue& deliveryQueue()
{
    static DeliveryQueue* const queue = new DeliveryQueue;
    return *queue;
}

void deliver(std::deque<std::function<void(RecorderObserver&)>>& batch)
{
    RecorderObserver* target = gObserver.load(std::memory_order_acquire);
    for (std::function<void(RecorderObserver&)>& delivery : batch) {
        if (target == nullptr) {
            return;
        }
        try {
            delivery(*target);
        } catch (const std::exception& error) {
            OST_LOGE("the observer threw: %s", error.what());
        } catch (...) {
            OST_LOGE("the observer threw");
        }
    }
}

void drain()
{
    DeliveryQueue& queue = deliveryQueue();
    for (;;) {
        std::deque<std::function<void(RecorderObserver&)>> batch;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.records.empty()) {
                queue.draining = false;
                queue.idle.notify_all();
                return;
            }
            batch.swap(queue.records);
        }
        deliver(batch);
    }
}

bool isStage(const CheckPointPtr& node)
{
    const ICheckPointType type = node->GetCheckPointType();
    return type == COMPOSIT || type == FILECACHE_COMPOSIT;
}

// A stage's display name: its begin leaf's name without "_begin" (the analysis of a slow launch
// renames library-load stages, their leaves keep the names).
std::string stageName(const CheckPointPtr& node)
{
    static const std::string suffix = "_begin";
    if (node->left) {
        const std::string& leaf = node->left->name;
        if (leaf.size() > suffix.size() && leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return leaf.substr(0, leaf.size() - suffix.size());
        }
    }
    return node->name;
}

std::optional<int64_t> stampOf(const CheckPointPtr& point)
{
    return point ? point->value : std::nullopt;
}

std::vector<LaunchStage> stagesBelow(const CheckPointPtr& node, std::set<const ICheckPoint*>& seen)
{
    std::vector<LaunchStage> stages;
    if (!node || !isStage(node)) {
        return stages;
    }
    for (const CheckPointPtr& child : static_cast<const CompositCheckPoint&>(*node).children) {
        if (!child || !isStage(child) || !seen.insert(child.get()).second) {
            continue;
        }
        LaunchStage stage;
        stage.name = stageName(child);
        stage.libraryLoad = child->GetCheckPointType() == FILECACHE_COMPOSIT;
        stage.begin = stampOf(child->left);
        stage.end = stampOf(child->right);
        stage.children = stagesBelow(child, seen);
        if (!stage.begin && !stage.end && stage.children.empty()) {
            continue;  // a stage of the skeleton the launch never reached
        }
        stages.push_back(std::move(stage));
    }
    return stages;
}

void collectPoints(const CheckPointPtr& node, std::set<const ICheckPoint*>& seen, std::vector<LaunchPoint>& points)
{
    if (!node || !seen.insert(node.get()).second) {
        return;
    }
    if (!isStage(node)) {
        if (node->value) {
            points.push_back({node->name, *node->value});
        }
        return;
    }
    collectPoints(node->left, seen, points);
    for (const CheckPointPtr& child : static_cast<const CompositCheckPoint&>(*node).children) {
        collectPoints(child, seen, points);
    }
    collectPoints(node->right, seen, points);
}

}  // namespace

void post(std::function<void(RecorderObserver&)> delivery)
{
    if (processExitBegun()) {
        return;  // the library reports nothing once the process exits
    }
    DeliveryQueue& queue = deliveryQueue();
    bool startDrain = false;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.records.push_back(std::move(delivery));
        startDrain = !queue.draining;
        queue.draining = true;
    }
    if (startDrain) {
        GetThreadPool().enqueue(drain);
    }
}

std::vector<LaunchStage> launchStages(const CheckPointPtr& root)
{
    std::set<const ICheckPoint*> seen;
    return stagesBelow(root, seen);
}

std::vector<LaunchPoint> launchPoints(const CheckPointPtr& root)
{
    std::set<const ICheckPoint*> seen;
    std::vector<LaunchPoint> points;
    collectPoints(root, seen, points);
    std::stable_sort(points.begin(), points.end(),
                     [](const LaunchPoint& a, const LaunchPoint& b) { return a.at < b.at; });
    return points;
}

RecorderTime now()
{
    return static_cast<RecorderTime>(getPerfTime());
}

}  // namespace observer

void setRecorderObserver(RecorderObserver* observer)
{
    observer::gObserver.store(observer, std::memory_order_release);
}

bool waitForRecorderObserver(unsigned long boundMs)
{
    observer::DeliveryQueue& queue = observer::deliveryQueue();
    std::unique_lock<std::mutex> lock(queue.mutex);
    return queue.idle.wait_for(lock, std::chrono::milliseconds(boundMs),
                               [&queue]() REQUIRES(queue.mutex) { return queue.records.empty() && !queue.draining; });
}

}  // namespace ost
