#pragma once
// The recorder's observer: an integrator's way to take the library's verdicts into their own
// telemetry as structured records instead of log lines. One observer may be registered, at
// start-up; the library then hands it a record each time it decides something:
//   - a launch judged (its costs, thresholds, verdict, begin and end points, stages and loads),
//   - a launch end that judged nothing (no launch recorded, or a scan launch waiting for its close),
//   - a report record queued for the monitoring service, a send of the pending ones and its fate,
//   - a frame-drop node opened, a drop detail filed, a node closed with its buckets,
//   - a statistics record updated (or a launch or node not counted).
//
// Delivery: records are queued where the decision is made and handed to the observer in that
// order on one of the library's worker threads, never on the pipeline's calling thread and never
// with a lock held that a pipeline call takes; a slow observer delays only later records. With no
// observer registered a decision point costs one relaxed atomic load.
//
// Lifetime: register the observer before the first call into the monitors and keep it alive until
// the process exits; the library never deletes it. Registering again hands the records not yet
// delivered to the new observer; passing nullptr drops them and stops the records.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "ostrec/Export.h"

namespace ost {

// The wall-clock time of a decision: microseconds since the epoch (the library's clock).
using RecorderTime = int64_t;

// ---- launch monitor ----

enum class LaunchVerdict {
    Fast,         // judged cost within the threshold
    Slow,         // judged cost above the threshold: a report line follows
    NoThreshold,  // the app has no threshold (below 1 ms): never slow
    Incomplete,   // the launch's root stage lacks a begin or an end: no cost to judge
};
// "fast", "slow", "no threshold", "incomplete".
OSTREC_EXPORT const char* toString(LaunchVerdict verdict);

// One stage (or library load) of a launch's checkpoint tree; a stage the launch never reached is
// left out.
struct LaunchStage {
    std::string name;
    bool libraryLoad = false;     // a FILECACHE_COMPOSIT stage
    std::optional<int64_t> begin; // microseconds, when stamped
    std::optional<int64_t> end;
    std::vector<LaunchStage> children;
};

// A stamped checkpoint of a launch ("OPEN0_begin").
struct LaunchPoint {
    std::string name;
    int64_t at = 0;
};

struct LaunchJudged {
    RecorderTime at = 0;
    std::string caller;           // what ended the launch, e.g. "result_frame0", "scanClose"
    std::string app;
    int itemType = 0;             // MonitorItemType whose thresholds apply (3: none)
    std::vector<int> cameras;     // cameras open at the end
    int cost = -1;                // milliseconds from begin to end (-1: no cost)
    int judgedCost = 0;           // the cost compared with the threshold (a scan launch: up to its judged end)
    int scanCloseCost = 0;        // a scan launch: milliseconds from the first frame to the scan's close
    int threshold = 0;
    int additionalThreshold = 0;
    LaunchVerdict verdict = LaunchVerdict::Incomplete;
    int64_t begin = 0;            // microseconds of the chosen begin and end points (0: none)
    int64_t end = 0;
    int status = 0;               // 0 complete; see TimeCost::status
    bool rootChosen = false;      // the begin and end points were found
    std::string beginPoint;       // names of the leaves chosen as begin and end
    std::string endPoint;
    bool scan = false;
    bool flushed = false;
    bool reconfigured = false;
    bool firstBoot = false;
    std::string firstBootDetail;
    bool inScanBlackList = false;
    int cameraScene = 0;
    std::vector<LaunchStage> stages;
    std::vector<LaunchPoint> points;  // in time order
    // An incomplete launch: what it lacks, e.g. "PROCESS0_end", "OPEN0_begin", "app name",
    // "first result". Empty for a judged launch.
    std::string missingPoint;
};

struct LaunchEndIgnored {
    enum class Reason {
        NoLaunch,          // nothing was being recorded
        WaitsForScanClose, // a scan app's launch is judged when its scan closes
    };
    RecorderTime at = 0;
    std::string caller;
    Reason reason = Reason::NoLaunch;
};

// ---- reports to the monitoring service ----

enum class ReportMonitor { Launch, FrameDrop };
// "launch", "frame drop".
OSTREC_EXPORT const char* toString(ReportMonitor monitor);

enum class ReportFate {
    Sent,        // the service took the records
    Refused,     // the service refused them: they stay pending and are offered again later
    Unanswered,  // no verdict in time (or none at all): the records are given up
};
// "sent", "refused", "unanswered".
OSTREC_EXPORT const char* toString(ReportFate fate);

struct ReportSent {
    RecorderTime at = 0;
    ReportMonitor monitor = ReportMonitor::Launch;
    std::string caller;     // "timeOut" (the report timer), "maxCntReach" (the pending list is full)
    int records = 0;        // records offered
    ReportFate fate = ReportFate::Sent;
    int verdict = 0;        // the service's verdict when it answered
    bool oldestDropped = false;  // refused with a full list: the oldest record was dropped
};

// A report record joined the monitor's pending list (a slow launch's line, a closed node's item).
struct ReportQueued {
    RecorderTime at = 0;
    ReportMonitor monitor = ReportMonitor::Launch;
    int pending = 0;  // records pending after it joined (and after a send it set off, if any)
};

// ---- frame-drop monitor ----

struct FrameDropNodeOpened {
    RecorderTime at = 0;
    unsigned long key = 0;
    unsigned long parent = 0;
    std::string type;     // "Preview", "Video", "Snapshot", "ZoomChange"
    std::string caller;   // "preview", "video", "snapshot", "zoomChange"
    unsigned int scene = 0;
};

struct FiledDrop {
    uint32_t msgId = 0;   // low 32 bits of the frame id after which frames were lost
    int32_t missing = 0;
    float extraF = 0.0f;
    uint32_t extraA = 0;
    uint32_t extraB = 0;
};

struct FrameDropFiled {
    RecorderTime at = 0;
    unsigned long node = 0;     // key of the node that caught the gap
    unsigned long frameId = 0;  // the frame that showed the gap
    unsigned long badFrameId = 0;
    unsigned int missing = 0;
    std::string bucket;         // "ONE", "TWO", "MIN_3_MAX_4", "MIN_5_MAX_9", "TEN_OR_MORE"
    bool filed = false;         // false: the drop callback filed nothing (bucket full, nothing missing)
    FiledDrop detail;           // what was filed
};

struct FrameDropNodeClosed {
    RecorderTime at = 0;
    unsigned long key = 0;
    unsigned long parent = 0;
    std::string type;
    std::string caller;
    unsigned int scene = 0;
    std::string jpegName;
    std::optional<unsigned long> firstFrame;
    unsigned long lastFrame = 0;
    std::string label;          // the worst bucket with entries, or "OK_STATE"
    std::vector<std::pair<std::string, std::vector<FiledDrop>>> buckets;  // in bucket order
};

// ---- statistics record ----

struct StatisticsUpdated {
    enum class Group { Boot, Frame };
    enum class Outcome {
        Written,      // counted and the file written
        WriteFailed,  // counted in memory, the file not written
        OutOfScope,   // the app or node is not counted in any record
        NoRecord,     // the record it belongs to is missing from the file
    };
    RecorderTime at = 0;
    Group group = Group::Boot;
    std::string subject;  // the app of a launch, the caller of a node ("video", "zoomChange")
    std::string record;   // "FIRST_BOOT", "MOVIE", ... (empty when out of scope)
    std::string bucket;   // "R_0_6", "OK_STATE", ...
    int cost = 0;         // a launch's judged cost
    int count = 0;        // the bucket's count after the update
    Outcome outcome = Outcome::Written;
};
// "boot", "frame".
OSTREC_EXPORT const char* toString(StatisticsUpdated::Group group);
// "written", "write failed", "out of scope", "no record".
OSTREC_EXPORT const char* toString(StatisticsUpdated::Outcome outcome);

// ---- calls the library drops or cannot use ----

// Why a pipeline call changed nothing (or less than it asks for). Each is logged once per launch
// and reason (every time at the "verbose" log level) and handed to the observer every time.
enum class IgnoreReason {
    CameraAlreadyActive,    // onCameraOpen while another camera is open: the launch in progress is abandoned
    CameraNotOpen,          // onCameraClose or onStreamConfiguration of a camera that is not open
    LaunchNotStarted,       // a stage call while no launch is in progress (before the first open, after the first result)
    StageNotBuiltIn,        // a stage name other than the built-in ones: recorded, but it does not take part in the launch's begin, end or actions
    FirstResultNotFrameZero,  // a launch ends at the result of frame 0, or after a reconfiguration or flush at the first result; this one is neither
    LoadOnOtherThread,      // a library load timed on a thread other than the one that opened the camera: counted, not timed
};
// "camera already active", "camera not open", "launch not started", "stage name not a built-in
// one", "first result not frame 0", "load on a thread that did not open the camera".
OSTREC_EXPORT const char* toString(IgnoreReason reason);

struct CallIgnored {
    RecorderTime at = 0;
    std::string call;    // the call of <ostrec/CameraHal.h>, e.g. "onCameraOpen"
    int camera = -1;     // the camera it named, -1 when it names none
    IgnoreReason reason = IgnoreReason::LaunchNotStarted;
    std::string detail;  // what the call carried: the stage name, the frame number, the library
};

// Receives the records. Every handler has an empty default, so an observer overrides only what
// it needs. Handlers run one at a time; they must not call back into the monitors' pipeline API
// and wait for it.
class RecorderObserver {
public:
    virtual ~RecorderObserver() = default;
    virtual void onLaunchJudged(const LaunchJudged& /*launch*/) {}
    virtual void onLaunchEndIgnored(const LaunchEndIgnored& /*end*/) {}
    virtual void onReportQueued(const ReportQueued& /*report*/) {}
    virtual void onReportSent(const ReportSent& /*report*/) {}
    virtual void onFrameDropNodeOpened(const FrameDropNodeOpened& /*node*/) {}
    virtual void onFrameDropFiled(const FrameDropFiled& /*drop*/) {}
    virtual void onFrameDropNodeClosed(const FrameDropNodeClosed& /*node*/) {}
    virtual void onStatisticsUpdated(const StatisticsUpdated& /*update*/) {}
    virtual void onCallIgnored(const CallIgnored& /*call*/) {}
};

// Registers the observer (see the lifetime rule above).
OSTREC_EXPORT void setRecorderObserver(RecorderObserver* observer);

// Waits until every record queued so far has been handed to the observer, at most `boundMs`;
// false on time-out. For tools and tests that replay a session step by step.
OSTREC_EXPORT bool waitForRecorderObserver(unsigned long boundMs);

}  // namespace ost
