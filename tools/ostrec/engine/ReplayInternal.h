#pragma once
// What the replay's step player (Replay.cpp), its time between the steps (ReplaySettle.cpp), the
// engine's observer (ReplayObserver.cpp) and the result gathering (ReplayResults.cpp) share.
// Private to those files: the rest of the engine uses Engine.h.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrec/BootPerfMonitor.h"
#include "Engine.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/RecorderObserver.h"
#include "ostrec/TimerQueue.h"

namespace ostrec::engine {

// Everything the library's observer handed over, in its order.
using ObservedRecord = std::variant<ost::LaunchJudged, ost::LaunchEndIgnored, ost::ReportQueued, ost::ReportSent,
                                    ost::FrameDropNodeOpened, ost::FrameDropFiled, ost::FrameDropNodeClosed,
                                    ost::StatisticsUpdated>;

class EngineObserver : public ost::RecorderObserver {
public:
    void onLaunchJudged(const ost::LaunchJudged& launch) override { keep(launch); }
    void onStatisticsUpdated(const ost::StatisticsUpdated& update) override { keep(update); }
    void onReportQueued(const ost::ReportQueued& report) override { keep(report); }
    void onLaunchEndIgnored(const ost::LaunchEndIgnored& end) override { keep(end); }
    void onReportSent(const ost::ReportSent& report) override { keep(report); }
    void onFrameDropNodeOpened(const ost::FrameDropNodeOpened& node) override { keep(node); }
    void onFrameDropFiled(const ost::FrameDropFiled& drop) override { keep(drop); }
    void onFrameDropNodeClosed(const ost::FrameDropNodeClosed& node) override { keep(node); }

    // The records handed over since the last call.
    std::vector<ObservedRecord> take();

private:
    template <class Record>
    void keep(const Record& record);

    std::mutex mMutex;
    std::vector<ObservedRecord> mRecords;  // guarded by mMutex
};

// The engine's observer, registered once and kept until the process exits (the library may
// still deliver while the engine writes its result).
EngineObserver& engineObserver();

// One frame-drop node as the observer told it: opened, drops filed, closed.
struct NodeTrack {
    unsigned long key = 0;
    unsigned long parent = 0;
    std::string type, caller, jpegName;
    unsigned int scene = 0;
    uint64_t opened = 0;
    uint64_t closed = 0;
    std::string openedBy, closedBy;
    int timeoutSeconds = 0;
    uint64_t timeoutAt = 0;     // an open node at the end: when its timeout would close it
    std::optional<unsigned long> firstFrame;
    unsigned long lastFrame = 0;
    uint64_t framesAtOpen = 0;  // frames filtered before it opened
    uint64_t framesSeen = 0;
    nlohmann::json buckets = nlohmann::json::object();
    nlohmann::json drops = nlohmann::json::array();
    nlohmann::json statistics;  // the statistics record it was counted in, when one
    bool open = true;
};

// A line on stderr, rewritten about twice a second, while a replay goes on that has run longer
// than OSTREC_PROGRESS_AFTER seconds (default 1); only when stderr is a terminal.
class Progress {
public:
    Progress();

    void step(uint64_t played, uint64_t frames);
    void done();

private:
    // OSTREC_PROGRESS_AFTER in seconds; 1 when unset or not a number of 0 or more.
    static std::chrono::duration<double> delay();

    bool mShown;
    std::chrono::duration<double> mAfter;
    bool mPrinted = false;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLast;
};

// Plays a scenario's steps on the library, settles after each, and gathers what the library
// decided into the result document.
class Replayer {
public:
    Replayer(const Scenario& scenario, StepSource steps, const ReplayOptions& options);

    nlohmann::json run();

private:
    // Playing the steps (Replay.cpp).
    void setUpDevice();
    void execute(const TimelineStep& step);
    void executeFrameDrop(const TimelineStep& step);
    void beginScope(const nlohmann::json& a);
    void filterFrame(const TimelineFrame& frame);
    void dailyReport();
    // A step that may end the launch. The library tells its judgement through the observer;
    // a step it says nothing about is explained here.
    void endLaunchStep(const TimelineStep& step);
    // A met launch end the library did not judge: an app of the reconfigure list gets no frame-0
    // report; anything else is unexpected.
    void noteUnjudgedEnd(const TimelineStep& step, const std::string& app);

    // Letting the library run (ReplaySettle.cpp), on the host's driven clocks.
    // Moves time to `time`: every timer and timed wait that falls before it ends at its own
    // moment, and what it set off is taken as caused by it.
    void advanceTo(uint64_t time);
    // Lets everything the current cause set off run, and takes what the library decided.
    void settle();
    // After the last step: lets the timed waits under way end (a batch being sent), and the
    // replay's `until` pass; the timers due later stay pending.
    void runToRest();
    // The timers armed at the end, with the moments they would fire.
    nlohmann::json pendingTimersJson();
    // The wall clock at a moment of the platform's monotonic clock (driven: they move together).
    uint64_t wallAt(TimeControl::InnerControl::SteadyTime deadline) const;

    // Gathering the result (ReplayResults.cpp).
    // Takes the observer's records of what the library decided during `step`.
    void absorb(const TimelineStep& step);
    void take(ost::LaunchJudged& judged, const TimelineStep& step);
    void take(const ost::LaunchEndIgnored& end, const TimelineStep& step);
    void take(const ost::ReportQueued& report, const TimelineStep& step);
    void take(const ost::ReportSent& report, const TimelineStep& step);
    void take(const ost::FrameDropNodeOpened& opened, const TimelineStep& step);
    void take(const ost::FrameDropFiled& drop, const TimelineStep& step);
    void take(const ost::FrameDropNodeClosed& closed, const TimelineStep& step);
    // A launch's count goes to the launch judged last; a node's to the node of its caller closed
    // last and not counted yet.
    void take(const ost::StatisticsUpdated& update, const TimelineStep& step);
    // The monitoring service's and the event agency's events handed over since the last call
    // get the current cause.
    void noteEventCauses(const TimelineStep& step);
    nlohmann::json nodesJson() const;
    nlohmann::json pendingJson();
    nlohmann::json result();

    const Scenario& mScenario;
    const ReplayOptions mOptions;
    EngineObserver& mObserver;
    TimelinePlayer mPlayer;
    Progress mProgress;
    ost::BootPerfMonitor* mBoot;
    ost::FrameDropMonitor* mFrames;
    std::map<int64_t, std::unique_ptr<ost::ScopeBootMonitor>> mScopes;  // open scopes by scenario id
    uint64_t mPreviewKey = 0;                                           // key of the last preview start
    uint64_t mFramesFiltered = 0;  // frames handed to the filter so far
    bool mStepJudged = false;      // the observer told a judgement (or a skip) of the current step
    TimelineStep mCause;           // what set off what the library does now: a step, or a timer that fired
    std::vector<std::string> mTelvoCauses;  // per monitoring-service event, what set it off
    std::vector<std::string> mDfxCauses;    // per event-agency event
    std::map<std::string, std::string> mLastFate;  // per monitor, the fate of its last send
    nlohmann::json mReportSends = nlohmann::json::array();
    std::map<unsigned long, NodeTrack> mNodes;
    std::vector<unsigned long> mNodeOrder;  // keys in the order the nodes opened
    nlohmann::json mLaunches = nlohmann::json::array();
    nlohmann::json mSkippedEnds = nlohmann::json::array();
    std::vector<std::string> mWarnings;
};

}  // namespace ostrec::engine
