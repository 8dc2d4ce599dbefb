#pragma once
// One session of the library (one process that loaded it) rebuilt from its log lines: the
// launches it judged, its frame-drop nodes and their gaps, the reports it sent and the answers,
// the statistics it counted, and what it logged as warnings and errors. document() gives the
// result in the shape of `ostrec replay --json`, so the replay's views show it, with what the log
// did not hold marked ("notInLog").
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "LibraryLine.h"
#include "LogcatLine.h"

namespace ostrec::logcat {

// A moment as the log gives it: the time of its line, or the library's own stamp.
struct When {
    int64_t stamp = 0;      // microseconds since 1970: a stamp of the library, or the latest seen
    int64_t line = 0;       // the line's time on the session's clock
    bool fromLine = false;  // the line had a time on that clock
};

// Ties the times of the lines to the library's stamps (microseconds since 1970, UTC). A local time
// without its zone, or a year, is set by the stamps of lines written at the moment they name,
// rounded to the quarter hour that zones and whole days are made of; a monotonic time by the
// first such stamp.
class SessionClock {
public:
    // The clock of the session is that of its first line with a time.
    void lineSeen(const LogcatLine& line);
    // A stamp the library took when it wrote the current line.
    void anchor(int64_t stamp);
    When at(int64_t latestStamp) const;
    int64_t resolve(const When& when) const;
    // How the times were read, for the reader's notes.
    std::string describe() const;
    bool usable() const;

private:
    LineClock mClock = LineClock::None;
    bool mYearGiven = false;
    bool mOffsetKnown = false;
    int64_t mOffset = 0;
    bool mCurrentTimed = false;  // the current line has a time on this clock
    int64_t mCurrent = 0;
};

// A line of the library as the session gets it.
struct SessionLine {
    LibraryMessage message;
    const LogcatLine* header = nullptr;
    uint64_t number = 0;  // 1-based line number in the input
};

class SessionRebuild {
public:
    SessionRebuild(int index, int32_t pid, bool keepLog);

    // Whether a library line written while the library loads, arriving now, means that the
    // process started again (its last session is over).
    bool restartsWith(const LibraryMessage& message) const;
    // Takes one line: Used when it added to the rebuild, Unused when the rebuild has no use for
    // it, Malformed when it began as a line the rebuild uses but did not read whole (cut short,
    // or written by another version of the library).
    enum class Outcome { Used, Unused, Malformed };
    Outcome take(const SessionLine& line);
    // Finishes what waits for a line that will not come (a send without its answer).
    void finish();

    int index() const { return mIndex; }
    int32_t pid() const { return mPid; }
    uint64_t linesUsed() const { return mUsed; }
    uint64_t linesMalformed() const { return mMalformed; }
    bool hasActivity() const;

    // The session as a replay result document. `file` names the input.
    nlohmann::json document(const std::string& file) const;

    // What one pattern of lines does with a line it matched; NotMine lets the next try.
    enum class Match { NotMine, Used, Malformed };

private:
    struct Context {
        std::string_view body;
        std::string_view function;
        Unit unit;
        int32_t tid;
        When when;
        uint64_t number;
    };
    using Handler = Match (SessionRebuild::*)(const Context&);

    struct StageCost {
        std::string name;
        std::string kind;  // "load", "stage"
        double cost = 0;
        std::string within;  // the report item the load was logged in ("DLM3:2;libhdr:220;")
    };
    // What the pipeline's threads logged about the launch being recorded.
    struct LaunchDraft {
        std::vector<int> cameras;
        bool reconfigured = false;
        bool flushed = false;
        std::optional<int64_t> commandStamp;  // a QR or pre-launch command that may begin it
    };
    // The lines of a launch's judgement, which its job writes before the verdict line.
    struct Judgement {
        std::string beginPoint;
        std::string endPoint;
        std::optional<int> firstFrameCost;
        std::optional<int> closeCost;
        std::string processEnd;
        std::string incomplete;
    };
    struct Launch {
        When at;
        uint64_t line = 0;
        std::string app;
        std::vector<int> cameras;
        std::string trigger;
        std::string beginPoint;
        std::string endPoint;
        int64_t begin = 0;
        int64_t end = 0;
        int status = 0;
        bool rootChosen = false;
        int cost = 0;
        int judgedCost = 0;
        int scanCloseCost = 0;
        int threshold = 0;
        int additionalThreshold = 0;
        bool scan = false;
        bool flushed = false;
        bool reconfigured = false;
        bool firstBoot = false;
        std::string firstBootDetail;
        bool inScanBlackList = false;
        int cameraScene = 0;
        int cpuPerfScene = 0;
        int thermalLevel = 0;
        std::optional<int> firstFrameCost;
        std::string processEnd;
        std::string incomplete;
        nlohmann::json statistics;  // null: not counted, or not logged
        std::vector<StageCost> stageCosts;
        nlohmann::json reportItems = nlohmann::json::array();
        std::optional<int> reportThermal;
    };
    struct Drop {
        When at;
        std::string bucket;
        uint64_t frame = 0;
        int missing = 0;
    };
    struct Node {
        uint64_t key = 0;
        uint64_t parent = 0;
        std::string type;
        std::string caller;
        unsigned scene = 0;
        std::string jpegName;
        When opened;
        std::string openedBy;
        std::optional<When> closed;
        std::string closedBy;
        bool collected = false;  // its report line (first and last frame, buckets) was logged
        bool withoutDrops = false;
        std::optional<uint64_t> firstFrame;
        uint64_t lastFrame = 0;
        nlohmann::json buckets = nlohmann::json::object();
        std::vector<Drop> drops;
        nlohmann::json statistics;  // the record and bucket it was counted in
        std::string notCounted;     // why it was not counted, where the log says
    };
    struct Send {
        When at;
        std::string monitor;
        std::string caller;
        int records = 0;
        std::string fate;  // empty until its answer is logged
        std::optional<int> verdict;
        bool oldestDropped = false;
        bool retry = false;
    };
    struct ErrorKind {
        char priority = 'E';
        std::string unit;
        std::string function;
        std::string example;
        uint64_t count = 0;
        When first;
        When last;
    };

    static const std::vector<Handler>& handlersOf(Unit unit);

    // Launches (SessionLaunches.cpp).
    Match onInitDone(const Context& c);
    Match onConfigure(const Context& c);
    Match onFlushConfigure(const Context& c);
    Match onReconfigure(const Context& c);
    Match onConditionMet(const Context& c);
    Match onCommandStamp(const Context& c);
    Match onRootDecision(const Context& c);
    Match onScanDetail(const Context& c);
    Match onIncomplete(const Context& c);
    Match onLaunchJudged(const Context& c);
    Match onLaunchEndSkipped(const Context& c);
    Match onLaunchCounted(const Context& c);
    Match onLaunchNotCounted(const Context& c);
    Match onReportLineStarted(const Context& c);
    Match onLibraryLoads(const Context& c);
    Match onLoadSummary(const Context& c);
    Match onReportThermal(const Context& c);
    Match onReportLineQueued(const Context& c);
    // Frame-drop nodes (SessionFrameDrops.cpp).
    Match onNodeCreated(const Context& c);
    Match onJpegBound(const Context& c);
    Match onNodeCloser(const Context& c);
    Match onNodeErased(const Context& c);
    Match onGap(const Context& c);
    Match onGapNotFiled(const Context& c);
    Match onNodeCollected(const Context& c);
    Match onNodeWithoutDrops(const Context& c);
    Match onNodeCounted(const Context& c);
    Match onNodeNotCounted(const Context& c);
    // Reports, statistics and the session's start (SessionReports.cpp).
    Match onStarted(const Context& c);
    Match onConfigLoaded(const Context& c);
    Match onRecordRestored(const Context& c);
    Match onPeriodStart(const Context& c);
    Match onRecordShown(const Context& c);
    Match onDailyReportTime(const Context& c);
    Match onDailyReportSent(const Context& c);
    Match onRecordReset(const Context& c);
    Match onAutofocusNote(const Context& c);
    Match onAutofocusNoteSent(const Context& c);
    Match onTraceDump(const Context& c);
    Match onSendOffered(const Context& c);
    Match onNothingToSend(const Context& c);
    Match onSendAnswer(const Context& c);
    Match onSendDone(const Context& c);
    Match onFrameItemQueued(const Context& c);

    void noteError(const SessionLine& line, const Context& c, char priority);
    void seeStamp(int64_t stamp);
    Launch* launchOnThread(int32_t tid);
    Node* nodeOf(uint64_t key);
    void closeSend(const std::string& monitor);
    void count(const std::string& group, const std::string& record, const std::string& bucket, int64_t value);
    std::string groupOfRecord(const std::string& record, Unit unit) const;

    // Documents (SessionDocument.cpp).
    nlohmann::json launchJson(const Launch& launch, std::size_t index) const;
    nlohmann::json nodeJson(const Node& node) const;
    nlohmann::json sendJson(const Send& send) const;
    nlohmann::json scenarioJson(const std::string& file) const;
    nlohmann::json statisticsJson() const;
    nlohmann::json errorsJson() const;
    nlohmann::json notInLog() const;
    nlohmann::json time(const When& when) const;

    int mIndex;
    int32_t mPid;
    bool mKeepLog;
    SessionClock mClock;
    int64_t mLatestStamp = 0;
    uint64_t mFirstLine = 0;
    uint64_t mLastLine = 0;
    uint64_t mUsed = 0;
    uint64_t mMalformed = 0;
    bool mStartSeen = false;  // the lines the library writes while it loads
    std::optional<bool> mConfigLoaded;

    std::optional<LaunchDraft> mDraft;  // the launch begun last, not judged yet
    std::optional<int> mFlushCamera;   // a configure without open that begins the next launch
    std::optional<int64_t> mCommandStamp;
    std::map<int32_t, Judgement> mJudgements;  // per job thread
    std::map<int32_t, std::size_t> mJobLaunch;  // the launch whose lines a job thread writes
    std::vector<Launch> mLaunches;
    struct SkippedEnd {
        When at;
        std::string caller;
    };
    std::vector<SkippedEnd> mSkippedEnds;

    std::vector<Node> mNodes;
    std::map<uint64_t, std::size_t> mNodeByKey;
    std::map<int32_t, std::string> mCloser;  // per thread, what is closing a node

    std::vector<Send> mSends;
    std::map<std::string, std::optional<Send>> mOpenSend;  // per monitor
    std::map<std::string, std::string> mLastFate;
    std::vector<nlohmann::json> mPendingLaunchLines;
    std::vector<nlohmann::json> mPendingFrameItems;
    nlohmann::json mEvents = nlohmann::json::array();
    nlohmann::json mNote;  // the last autofocus note logged

    std::optional<When> mPeriodStart;
    std::optional<uint64_t> mDailyReportNow;
    nlohmann::json mRecord = {{"boot", nlohmann::json::object()}, {"frame", nlohmann::json::object()}};
    nlohmann::json mDailyItems = nlohmann::json::array();  // the record's lines of the last daily report

    std::map<std::string, ErrorKind> mErrors;
    uint64_t mErrorsBeyondKinds = 0;
    nlohmann::json mLog = nlohmann::json::array();
};

}  // namespace ostrec::logcat
