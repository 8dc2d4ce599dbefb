#pragma once
// What the replay's step player (Replay.cpp), its settling after each step (ReplaySettle.cpp), the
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

namespace ostrec::engine {

// Everything the library's observer handed over, in its order.
using ObservedRecord = std::variant<ost::LaunchJudged, ost::LaunchEndIgnored, ost::ReportQueued, ost::ReportSent,
                                    ost::FrameDropNodeOpened, ost::FrameDropFiled, ost::FrameDropNodeClosed,
                                    ost::StatisticsUpdated>;

class EngineObserver : public ost::RecorderObserver {
public:
    // A judged launch queues the launch monitor's jobs: its count in the record (with a judged
    // cost) and its report line (when slow); each job ends with a record of its own.
    void onLaunchJudged(const ost::LaunchJudged& launch) override;
    void onStatisticsUpdated(const ost::StatisticsUpdated& update) override;
    void onReportQueued(const ost::ReportQueued& report) override;
    void onLaunchEndIgnored(const ost::LaunchEndIgnored& end) override;
    void onReportSent(const ost::ReportSent& report) override;
    void onFrameDropNodeOpened(const ost::FrameDropNodeOpened& node) override;
    void onFrameDropFiled(const ost::FrameDropFiled& drop) override;
    void onFrameDropNodeClosed(const ost::FrameDropNodeClosed& node) override;

    // Waits until every launch-monitor job a judged launch queued has ended; false on time-out.
    bool waitForLaunchJobs(std::chrono::seconds bound);

    // The records handed over since the last call.
    std::vector<ObservedRecord> take();

private:
    struct Jobs {
        uint64_t statisticsExpected = 0;
        uint64_t statisticsDone = 0;
        uint64_t reportsExpected = 0;
        uint64_t reportsDone = 0;
    };

    template <class Record>
    void keep(const Record& record, const std::function<void(Jobs&)>& count = nullptr);

    std::mutex mMutex;
    std::condition_variable mChanged;      // signalled when mJobs changes
    std::vector<ObservedRecord> mRecords;  // guarded by mMutex
    Jobs mJobs;                            // guarded by mMutex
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
    // What the report timers would do at their next expiry: open nodes time out, and both
    // monitors send what they hold pending.
    void finish();
    template <class Monitor>
    static void flush(Monitor& monitor);

    // Settling after a step (ReplaySettle.cpp).
    // Waits until what a step set off has run: framework events, the frame-drop monitor's jobs, the
    // launch monitor's jobs of a judged launch (told by the records they end with), and the
    // observer's records.
    void settle(const std::string& call);
    // Waits until every job queued on the library's pool has run (and what it set off).
    void settle();
    void waitForRecords();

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
    std::map<std::string, std::string> mLastFate;  // per monitor, the fate of its last send
    nlohmann::json mReportSends = nlohmann::json::array();
    std::map<unsigned long, NodeTrack> mNodes;
    std::vector<unsigned long> mNodeOrder;  // keys in the order the nodes opened
    nlohmann::json mLaunches = nlohmann::json::array();
    nlohmann::json mSkippedEnds = nlohmann::json::array();
    std::vector<std::string> mWarnings;
};

}  // namespace ostrec::engine
