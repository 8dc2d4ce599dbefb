// The replay's time between its steps, on the host's driven clocks: the library's threads run
// until each waits, and time moves from step to step through every moment at which a timer or a
// timed wait of the library ends, in order. Nothing waits in real time.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "HostPlatform.h"
#include "MonotonicClock.h"
#include "ReplayInternal.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/PerfTime.h"

namespace ostrec::engine {

using nlohmann::json;

void Replayer::settle()
{
    ost::host::settleClocks();
    absorb(mCause);
}

void Replayer::advanceTo(uint64_t time)
{
    ost::host::advanceClocksTo(time, [this](const ost::host::ClockEvent& event) {
        if (event.condition) {
            // The timer queue's worker woke: a timer fired, and what it set off is its own.
            mCause = TimelineStep{event.wallMicros, "timer", json::object(), "timer"};
        } else {
            // A bounded wait (a send's survey or verdict, a reading) ended: what it held up goes on.
            mCause.time = event.wallMicros;
        }
        absorb(mCause);
    });
}

void Replayer::runToRest()
{
    ost::host::settleClocks();
    absorb(mCause);
    for (;;) {
        const std::optional<ost::host::TimedWait> next = ost::host::nextTimedWait();
        const bool waitUnderWay = next && next->kind != ost::host::TimedWait::Kind::Condition;
        const bool beforeUntil = next && next->wallMicros <= mScenario.until;
        if (!waitUnderWay && !beforeUntil) {
            break;
        }
        advanceTo(next->wallMicros);
    }
    if (mScenario.until > ost::getPerfTime()) {
        advanceTo(mScenario.until);
    }
}

uint64_t Replayer::wallAt(TimeControl::InnerControl::SteadyTime deadline) const
{
    const auto fromNow = std::chrono::duration_cast<std::chrono::microseconds>(deadline - ost::platform::monotonicNow());
    return ost::getPerfTime() + static_cast<uint64_t>(std::max<int64_t>(0, fromNow.count()));
}

json Replayer::pendingTimersJson()
{
    json timers = json::array();
    auto add = [this, &timers](const TimeControl::timer& timer, const std::string& name, const std::string& what) {
        if (!timer.empty() && timer.deadline() != TimeControl::InnerControl::SteadyTime::max()) {
            timers.push_back({{"timer", name}, {"at", wallAt(timer.deadline())}, {"what", what}});
        }
    };
    {
        std::lock_guard<ost::platform::Mutex> lock(mBoot->mReportMutex);
        add(mBoot->mTimer, "launch report timer (600 s)",
            "offers the " + std::to_string(mBoot->mTelvoMsg.size()) + " pending launch report line(s)");
    }
    {
        std::lock_guard<ost::platform::Mutex> lock(mFrames->mReportMutex);
        const size_t items = mFrames->mPtrTelvoCon ? mFrames->mPtrTelvoCon->perfData.size() : 0;
        add(mFrames->mTimer, "frame-drop report timer (600 s)",
            "offers the " + std::to_string(items) + " pending frame-drop item(s)");
    }
    {
        std::lock_guard<std::mutex> lock(mFrames->mFilterMutex);
        for (const auto& [key, node] : mFrames->mFilterCon) {
            if (node) {
                add(node->mTimeoutTimer,
                    node->mCaller + " node timeout (" +
                        std::to_string(ost::FrameDropMonitor::nodeTimeoutSeconds(node->mCaller)) + " s)",
                    "closes " + std::string(ost::toString(node->mType)) + " node " + std::to_string(key));
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mBoot->mScanTimerMutex);
        add(mBoot->scanReportTimer, "daily statistics timer (24 h)",
            "sends the statistics record (event 30) and starts a new period");
    }
    std::stable_sort(timers.begin(), timers.end(),
                     [](const json& a, const json& b) { return a["at"].get<uint64_t>() < b["at"].get<uint64_t>(); });
    return timers;
}

}  // namespace ostrec::engine
