// Replays a scenario on the real library: the host's manual wall clock follows the steps, every
// step is one call of the exported API (or one framework event), and after each step the engine
// waits until the library's deferred work has run, so the same scenario always gives the same
// reports.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <set>
#include <string>
#include <vector>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/BootPerfProxy.h"
#include "Engine.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "records/PackageLists.h"
#include "ostrec/RecorderObserver.h"
#include "ostrec/WrapperEvent.h"
#include "ostrec/PerfTime.h"
#include "ostrec/OrmThreadManager.h"

namespace ostrec::engine {
namespace {

using nlohmann::json;

constexpr auto kSettleBound = std::chrono::seconds(20);

// Calls of the launch monitor that publish no framework event and close no frame-drop node. The
// launch monitor queues pool jobs only when a launch ends (pushJob2Queue): the observer's record
// of the judged launch tells whether it did.
const std::set<std::string> kCallsWithoutDeferredWork = {
    "appName",  "configure",    "begin",          "end",     "scopeBegin", "scopeEnd",   "qrScan",
    "preLaunch", "scanFlag",    "request",        "thermalLevel", "cpuScene", "sensorPosition", "vcmCode",
    "satStatus", "firstFrameTime", "closeTime",   "shellTemperature", "deviceThermal", "telvo"};

const char* priorityLetter(int priority)
{
    switch (priority) {
    case 2: return "V";
    case 3: return "D";
    case 4: return "I";
    case 5: return "W";
    case 6: return "E";
    default: return "?";
    }
}

std::string noteAppName(const char* bytes, size_t size)
{
    size_t length = 0;
    while (length < size && bytes[length] != '\0') {
        ++length;
    }
    return std::string(bytes, length);
}

json bootLinesJson(const std::vector<ost::SingleBootNode>& lines)
{
    json out = json::array();
    for (const ost::SingleBootNode& line : lines) {
        json items = json::array();
        const auto root = line.items.find("ROOT");
        if (root != line.items.end()) {
            for (const ost::BootPerfItem& item : root->second) {
                items.push_back({{"name", item.name}, {"cost", item.cost}});
            }
        }
        out.push_back({{"appName", line.appName},
                       {"actualCost", line.actualCost},
                       {"firstFrameCost", line.firstFrameCost},
                       {"cfgThreshold", line.cfgThreshold},
                       {"scanCloseInfo", line.scanCloseInfo},
                       {"thermalLevel", line.thermalLevel},
                       {"startMemory", line.startMemory},
                       {"endMemory", line.endMemory},
                       {"cpuPerfScene", line.cpuPerfScene},
                       {"cameraScene", line.cameraScene},
                       {"bootBeginTime", line.bootBeginTime},
                       {"items", items}});
    }
    return out;
}

json frameItemsJson(const std::vector<ost::telvoVideoPerfData>& items)
{
    json out = json::array();
    for (const ost::telvoVideoPerfData& item : items) {
        json lines = json::array();
        for (const ost::telvoVideoPerfBasicData& line : item.basicData) {
            lines.push_back({{"bucket", line.bucket},
                             {"entryCount", line.entryCount},
                             {"startSeconds", line.startSeconds},
                             {"dropPairs", line.dropPairs},
                             {"extraPairs", line.extraPairs},
                             {"extraValues", line.extraValues}});
        }
        json general = nullptr;
        if (item.general) {
            general = {{"sceneMode", item.general->sceneMode},
                       {"thermalLevel", item.general->thermalLevel},
                       {"availMemMB", item.general->availMemMB},
                       {"timeSeconds", item.general->timeSeconds}};
        }
        out.push_back({{"general", general}, {"lines", lines}});
    }
    return out;
}

// The library is built without RTTI: events are told by their ids.
template <class W>
W* wrapperAs(const std::shared_ptr<TelvoEventBase>& event)
{
    return event && event->getInnerID() == W::EVENT_ID ? static_cast<W*>(event.get()) : nullptr;
}

template <class E>
E* dfxAs(Orm::IEvent* event)
{
    return event && event->GetEventId() == E::EVENT_ID ? static_cast<E*>(event) : nullptr;
}


// Decodes one event handed to the monitoring service.
json telvoEventJson(const std::shared_ptr<TelvoEventBase>& event)
{
    const int id = event->getInnerID();
    json out = {{"id", id}};
    if (auto* note = wrapperAs<ost::WrapperEvent<TELVO_AF_BIGDATA_NOTE, ost::af_bigdata_note_t>>(event)) {
        const ost::af_bigdata_note_t& data = note->mData;
        out["name"] = "autofocus note";
        out["payload"] = {{"FocusTime", data.FocusTime},       {"distance", data.distance},
                          {"vcm_code", data.vcm_code},         {"ambient_light", data.ambient_light},
                          {"cameraScene", data.cameraScene},   {"ZoomRatio", data.ZoomRatio},
                          {"appName", noteAppName(data.appName, sizeof(data.appName))}};
    } else if (auto* boot = wrapperAs<ost::WrapperEvent<TELVO_BOOT_REPORT, std::vector<ost::SingleBootNode>>>(event)) {
        out["name"] = "launch reports";
        out["payload"] = bootLinesJson(boot->mData);
    } else if (auto* dump = wrapperAs<ost::WrapperEvent<TELVO_TRACE_DUMP, ost::telvoTraceDump>>(event)) {
        out["name"] = "trace dump";
        out["payload"] = {{"moduleName", dump->mData.moduleName}};
    } else if (auto* drops = wrapperAs<ost::WrapperEvent<TELVO_FRAME_DROP_REPORT, ost::telvoVideoPerfCon>>(event)) {
        out["name"] = "frame-drop reports";
        out["payload"] = frameItemsJson(drops->mData.perfData);
    } else if (auto* scan = wrapperAs<ost::WrapperEvent<TELVO_SCAN_STATISTICS, std::vector<ost::SingleBootNode>>>(event)) {
        out["name"] = "daily statistics";
        out["payload"] = bootLinesJson(scan->mData);
    } else {
        out["name"] = "unknown";
    }
    return out;
}

json dfxEventJson(const ost::host::SentEvent& sent)
{
    Orm::IEvent* event = sent.event.get();
    json out = {{"client", sent.client}, {"id", event ? event->GetEventId() : 0}};
    if (auto* timeout = dfxAs<OstCamera::DfxBootTimeoutEvent>(event)) {
        out["name"] = "DfxBootTimeoutEvent";
        out["info"] = timeout->info;
    } else if (auto* detail = dfxAs<OstCamera::FrameDropDetail>(event)) {
        out["name"] = "FrameDropDetail";
        out["parentTimeStamp"] = detail->parentTimeStamp;
        out["frameId"] = detail->frameId;
    } else if (auto* drop = dfxAs<OstCamera::DfxFrameDropEvent>(event)) {
        out["name"] = "DfxFrameDropEvent";
        out["info"] = drop->info;
    } else {
        out["name"] = "unknown";
    }
    return out;
}

ost::ICheckPointType stageType(const std::string& name)
{
    if (name == "LEAF") {
        return ost::LEAF;
    }
    return name == "FILECACHE_COMPOSIT" ? ost::FILECACHE_COMPOSIT : ost::COMPOSIT;
}

ost::ICheckPointDirec direction(const std::string& name)
{
    if (name == "LEFT") {
        return ost::LEFT;
    }
    return name == "RIGHT" ? ost::RIGHT : ost::MIDDLE;
}

ost::DropFrameFilterType filterType(const std::string& name)
{
    if (name == "Preview") {
        return ost::DropFrameFilterType::Preview;
    }
    if (name == "Snapshot") {
        return ost::DropFrameFilterType::Snapshot;
    }
    return name == "ZoomChange" ? ost::DropFrameFilterType::ZoomChange : ost::DropFrameFilterType::Video;
}

void applyTelvoAnswer(const json& telvo)
{
    const std::string answer = telvo.at("answer").get<std::string>();
    const int verdict = telvo.value("verdict", answer == "accept" ? 0 : 1);
    if (answer == "late") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Late, verdict);
    } else if (answer == "none") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::NoFuture, verdict);
    } else if (answer == "deferred") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Deferred, verdict);
    } else {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Verdict, answer == "accept" ? 0 : verdict);
    }
}

json stampJson(const std::optional<int64_t>& stamp)
{
    return stamp ? json(*stamp) : json(nullptr);
}

json stagesJson(const std::vector<ost::LaunchStage>& stages)
{
    json out = json::array();
    for (const ost::LaunchStage& stage : stages) {
        out.push_back({{"name", stage.name},
                       {"kind", stage.libraryLoad ? "load" : "stage"},
                       {"begin", stampJson(stage.begin)},
                       {"end", stampJson(stage.end)},
                       {"children", stagesJson(stage.children)}});
    }
    return out;
}

json pointsJson(const std::vector<ost::LaunchPoint>& points)
{
    json out = json::array();
    for (const ost::LaunchPoint& point : points) {
        out.push_back({{"name", point.name}, {"at", point.at}});
    }
    return out;
}

// A judged launch as the result document shows it (without the step and index the engine adds).
json launchJson(const ost::LaunchJudged& launch)
{
    return {{"app", launch.app},
            {"cameras", launch.cameras},
            {"trigger", launch.caller},
            {"begin", launch.begin},
            {"end", launch.end},
            {"status", launch.status},
            {"rootChosen", launch.rootChosen},
            {"beginPoint", launch.beginPoint},
            {"endPoint", launch.endPoint},
            {"cost", launch.cost},
            {"judgedCost", launch.judgedCost},
            {"scanCloseCost", launch.scanCloseCost},
            {"threshold", launch.threshold},
            {"additionalThreshold", launch.additionalThreshold},
            {"itemType", launch.itemType},
            {"inScanBlackList", launch.inScanBlackList},
            {"firstBoot", launch.firstBoot},
            {"firstBootDetail", launch.firstBootDetail},
            {"verdict", ost::toString(launch.verdict)},
            {"scan", launch.scan},
            {"flushed", launch.flushed},
            {"reconfigured", launch.reconfigured},
            {"cameraScene", launch.cameraScene},
            {"statistics", nullptr},
            {"stages", stagesJson(launch.stages)},
            {"points", pointsJson(launch.points)}};
}

// How a launch or node was counted in the statistics record.
json statisticsJson(const ost::StatisticsUpdated& update)
{
    using Outcome = ost::StatisticsUpdated::Outcome;
    switch (update.outcome) {
    case Outcome::Written:
    case Outcome::WriteFailed:
        return {{"counted", true},
                {"record", update.record},
                {"bucket", update.bucket},
                {"written", update.outcome == Outcome::Written}};
    case Outcome::OutOfScope:
        return {{"counted", false}, {"reason", "out of scope"}};
    case Outcome::NoRecord:
        return {{"counted", false}, {"reason", "the record file holds no " + update.record + " record"}};
    }
    return nullptr;
}

json detailsJson(const std::vector<ost::FiledDrop>& details)
{
    json out = json::array();
    for (const ost::FiledDrop& detail : details) {
        out.push_back({{"msgId", detail.msgId},
                       {"dropedFrameCnt", detail.missing},
                       {"extraF", detail.extraF},
                       {"extraA", detail.extraA},
                       {"extraB", detail.extraB}});
    }
    return out;
}

// Everything the library's observer handed over, in its order.
using ObservedRecord = std::variant<ost::LaunchJudged, ost::LaunchEndIgnored, ost::ReportQueued, ost::ReportSent,
                                    ost::FrameDropNodeOpened, ost::FrameDropFiled, ost::FrameDropNodeClosed,
                                    ost::StatisticsUpdated>;

class EngineObserver : public ost::RecorderObserver {
public:
    // A judged launch queues the launch monitor's jobs: its count in the record (with a judged
    // cost) and its report line (when slow); each job ends with a record of its own.
    void onLaunchJudged(const ost::LaunchJudged& launch) override
    {
        keep(launch, [&launch](Jobs& jobs) {
            jobs.statisticsExpected += launch.judgedCost > 0 ? 1 : 0;
            jobs.reportsExpected += launch.verdict == ost::LaunchVerdict::Slow ? 1 : 0;
        });
    }
    void onStatisticsUpdated(const ost::StatisticsUpdated& update) override
    {
        keep(update, [&update](Jobs& jobs) {
            jobs.statisticsDone += update.group == ost::StatisticsUpdated::Group::Boot ? 1 : 0;
        });
    }
    void onReportQueued(const ost::ReportQueued& report) override
    {
        keep(report, [&report](Jobs& jobs) {
            jobs.reportsDone += report.monitor == ost::ReportMonitor::Launch ? 1 : 0;
        });
    }
    void onLaunchEndIgnored(const ost::LaunchEndIgnored& end) override { keep(end); }
    void onReportSent(const ost::ReportSent& report) override { keep(report); }
    void onFrameDropNodeOpened(const ost::FrameDropNodeOpened& node) override { keep(node); }
    void onFrameDropFiled(const ost::FrameDropFiled& drop) override { keep(drop); }
    void onFrameDropNodeClosed(const ost::FrameDropNodeClosed& node) override { keep(node); }

    // Waits until every launch-monitor job a judged launch queued has ended; false on time-out.
    bool waitForLaunchJobs(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, bound, [this] {
            return mJobs.statisticsDone >= mJobs.statisticsExpected && mJobs.reportsDone >= mJobs.reportsExpected;
        });
    }

    // The records handed over since the last call.
    std::vector<ObservedRecord> take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<ObservedRecord> taken;
        taken.swap(mRecords);
        return taken;
    }

private:
    struct Jobs {
        uint64_t statisticsExpected = 0;
        uint64_t statisticsDone = 0;
        uint64_t reportsExpected = 0;
        uint64_t reportsDone = 0;
    };

    template <class Record>
    void keep(const Record& record, const std::function<void(Jobs&)>& count = nullptr)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.emplace_back(record);
        if (count) {
            count(mJobs);
            mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;      // signalled when mJobs changes
    std::vector<ObservedRecord> mRecords;  // guarded by mMutex
    Jobs mJobs;                            // guarded by mMutex
};

// The engine's observer, registered once and kept until the process exits (the library may
// still deliver while the engine writes its result).
EngineObserver& engineObserver()
{
    static EngineObserver* const observer = [] {
        auto* created = new EngineObserver;
        ost::setRecorderObserver(created);
        return created;
    }();
    return *observer;
}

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
    json buckets = json::object();
    json drops = json::array();
    json statistics;  // the statistics record it was counted in, when one
    bool open = true;
};

// A line on stderr, rewritten about twice a second, while a replay goes on that has run longer
// than OSTREC_PROGRESS_AFTER seconds (default 1); only when stderr is a terminal.
class Progress {
public:
    Progress()
        : mShown(isatty(STDERR_FILENO) != 0), mAfter(delay()), mStart(std::chrono::steady_clock::now()), mLast(mStart)
    {
    }

    void step(uint64_t played, uint64_t frames)
    {
        if (!mShown) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - mStart < mAfter || (mPrinted && now - mLast < std::chrono::milliseconds(500))) {
            return;
        }
        mLast = now;
        mPrinted = true;
        std::fprintf(stderr, "\rostrec: replaying: %llu steps and frames played (%llu frames), %.0f s ",
                     static_cast<unsigned long long>(played), static_cast<unsigned long long>(frames),
                     std::chrono::duration<double>(now - mStart).count());
        std::fflush(stderr);
    }

    void done()
    {
        if (mPrinted) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    // OSTREC_PROGRESS_AFTER in seconds; 1 when unset or not a number of 0 or more.
    static std::chrono::duration<double> delay()
    {
        const char* given = std::getenv("OSTREC_PROGRESS_AFTER");
        char* end = nullptr;
        const double seconds = given != nullptr ? std::strtod(given, &end) : -1.0;
        const bool valid = given != nullptr && end != given && *end == '\0' && seconds >= 0.0 && seconds <= 1e6;
        return std::chrono::duration<double>(valid ? seconds : 1.0);
    }

    bool mShown;
    std::chrono::duration<double> mAfter;
    bool mPrinted = false;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLast;
};

class Replayer {
public:
    Replayer(const Scenario& scenario, StepSource steps, const ReplayOptions& options)
        : mScenario(scenario), mOptions(options), mObserver(engineObserver()), mPlayer(scenario, std::move(steps)),
          mBoot(nullptr),
          mFrames(ost::FrameDropMonitor::getInstance())
    {
    }

    json run()
    {
        setUpDevice();
        mBoot = &ost::BootPerfMonitor::GetInstance();
        settle();
        absorb(TimelineStep{mScenario.start, "start", json::object(), "start"});
        mPlayer.play(
            [this](const TimelineStep& step) {
                ost::host::setWallClock(step.time);
                execute(step);
                settle(step.call);
                absorb(step);
                if (!mOptions.withLog) {
                    ost::host::clearLog();  // nothing reads the log lines later: they would only pile up
                }
                mProgress.step(mPlayer.played(), mFramesFiltered);
            },
            [this](const TimelineFrame& frame) {
                ost::host::setWallClock(frame.time);
                filterFrame(frame);
                if ((mFramesFiltered & 0xFFFF) == 0) {
                    mProgress.step(mPlayer.played(), mFramesFiltered);
                }
            });
        mProgress.done();
        finish();
        return result();
    }

private:
    void setUpDevice()
    {
        const json& device = mScenario.device;
        ost::host::setWallClock(mScenario.start);
        for (const auto& property : device["properties"].items()) {
            ost::host::setProperty(property.key(), property.value().get<std::string>());
        }
        if (!device["thermalLevel"].is_null()) {
            ost::host::setThermalLevel(device["thermalLevel"].get<int>());
        }
        applyTelvoAnswer(device["telvo"]);
    }

    // Waits until what a step set off has run: framework events, the frame-drop monitor's jobs, the
    // launch monitor's jobs of a judged launch (told by the records they end with), and the
    // observer's records.
    void settle(const std::string& call)
    {
        if (kCallsWithoutDeferredWork.count(call) == 0) {
            ost::host::drainEvents();
            if (!mFrames->waitForPendingJobs(kSettleBound)) {
                mWarnings.push_back("the frame-drop monitor's jobs did not finish within " +
                                    std::to_string(kSettleBound.count()) + " s");
            }
        }
        waitForRecords();
        if (!mObserver.waitForLaunchJobs(kSettleBound)) {
            mWarnings.push_back("the launch monitor's jobs did not finish within " +
                                std::to_string(kSettleBound.count()) + " s");
        }
        waitForRecords();
    }

    // Waits until every job queued on the library's pool has run (and what it set off).
    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            ost::host::drainEvents();
            if (!ost::GetThreadPool().waitForIdle(kSettleBound)) {
                mWarnings.push_back("the library's jobs did not finish within " +
                                    std::to_string(kSettleBound.count()) + " s");
            }
        }
        waitForRecords();
    }

    void waitForRecords()
    {
        if (!ost::waitForRecorderObserver(static_cast<unsigned long>(kSettleBound.count()) * 1000UL)) {
            mWarnings.push_back("the library's observer records did not arrive within " +
                                std::to_string(kSettleBound.count()) + " s");
        }
    }

    // Takes the observer's records of what the library decided during `step`.
    void absorb(const TimelineStep& step)
    {
        for (ObservedRecord& record : mObserver.take()) {
            std::visit([this, &step](auto& r) { take(r, step); }, record);
        }
    }

    void take(ost::LaunchJudged& judged, const TimelineStep& step)
    {
        json launch = launchJson(judged);
        launch["at"] = step.time;
        launch["step"] = step.place;
        launch["index"] = mLaunches.size() + 1;
        mLaunches.push_back(std::move(launch));
        mStepJudged = true;
    }

    void take(const ost::LaunchEndIgnored& end, const TimelineStep& step)
    {
        mStepJudged = true;
        if (end.reason == ost::LaunchEndIgnored::Reason::NoLaunch) {
            mSkippedEnds.push_back({{"at", step.time}, {"step", step.place}, {"reason", "no launch was being recorded"}});
        }
    }

    void take(const ost::ReportQueued& /*report*/, const TimelineStep& /*step*/) {}

    void take(const ost::ReportSent& report, const TimelineStep& step)
    {
        std::string& lastFate = mLastFate[ost::toString(report.monitor)];
        mReportSends.push_back({{"at", report.at},
                                {"step", step.place},
                                {"monitor", ost::toString(report.monitor)},
                                {"caller", report.caller},
                                {"records", report.records},
                                {"fate", ost::toString(report.fate)},
                                {"verdict", report.verdict},
                                {"oldestDropped", report.oldestDropped},
                                {"retry", lastFate == "refused"}});
        lastFate = ost::toString(report.fate);
    }

    void take(const ost::FrameDropNodeOpened& opened, const TimelineStep& step)
    {
        NodeTrack track;
        track.key = opened.key;
        track.parent = opened.parent;
        track.type = opened.type;
        track.caller = opened.caller;
        track.scene = opened.scene;
        track.opened = step.time;
        track.openedBy = step.call;
        track.framesAtOpen = mFramesFiltered;
        mNodeOrder.push_back(opened.key);
        mNodes.insert_or_assign(opened.key, std::move(track));
    }

    void take(const ost::FrameDropFiled& drop, const TimelineStep& /*step*/)
    {
        const auto found = mNodes.find(drop.node);
        if (found == mNodes.end() || !drop.filed) {
            return;
        }
        found->second.drops.push_back({{"at", drop.at},
                                       {"bucket", drop.bucket},
                                       {"frame", drop.detail.msgId},
                                       {"missing", drop.detail.missing}});
    }

    void take(const ost::FrameDropNodeClosed& closed, const TimelineStep& step)
    {
        const auto found = mNodes.find(closed.key);
        if (found == mNodes.end()) {
            mWarnings.push_back(step.place + ": node " + std::to_string(closed.key) + " closed without opening");
            return;
        }
        NodeTrack& track = found->second;
        track.open = false;
        track.closed = step.time;
        track.closedBy = step.call;
        track.type = closed.type;
        track.caller = closed.caller;
        track.scene = closed.scene;
        track.jpegName = closed.jpegName;
        track.firstFrame = closed.firstFrame;
        track.lastFrame = closed.lastFrame;
        track.framesSeen = mFramesFiltered - track.framesAtOpen;
        for (const auto& bucket : closed.buckets) {
            track.buckets[bucket.first] = detailsJson(bucket.second);
        }
    }

    // A launch's count goes to the launch judged last; a node's to the node of its caller closed
    // last and not counted yet.
    void take(const ost::StatisticsUpdated& update, const TimelineStep& step)
    {
        if (update.group == ost::StatisticsUpdated::Group::Boot) {
            if (!mLaunches.empty() && mLaunches.back()["statistics"].is_null() &&
                mLaunches.back()["app"] == update.subject) {
                mLaunches.back()["statistics"] = statisticsJson(update);
            } else {
                mWarnings.push_back(step.place + ": a statistics count of " + update.subject + " matches no launch");
            }
            return;
        }
        for (auto key = mNodeOrder.rbegin(); key != mNodeOrder.rend(); ++key) {
            NodeTrack& track = mNodes.at(*key);
            if (!track.open && track.caller == update.subject && track.statistics.is_null()) {
                track.statistics = statisticsJson(update);
                return;
            }
        }
    }

    void execute(const TimelineStep& step)
    {
        const json& a = step.args;
        const std::string& call = step.call;
        ost::BootPerfMonitor& boot = *mBoot;
        if (call == "result" || call == "pushJob" || call == "scanClose") {
            endLaunchStep(step);
        } else if (call == "cameraOpen") {
            boot.cameraOpenAction(a["camera"].get<int>());
        } else if (call == "cameraClose") {
            boot.removeFromActiveList(a["camera"].get<int>());
        } else if (call == "appName") {
            boot.setAppName(a["app"].get<std::string>());
        } else if (call == "configure") {
            boot.updateIndex(a["camera"].get<int>(), a["scene"].get<int>());
        } else if (call == "begin") {
            boot.setBootMonitorPoint(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                     stageType(a["type"].get<std::string>()),
                                     direction(a["direction"].get<std::string>()), true);
        } else if (call == "end") {
            boot.setBootMonitorPoint(a["name"].get<std::string>(), a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
        } else if (call == "scopeBegin") {
            beginScope(a);
        } else if (call == "scopeEnd") {
            mScopes.erase(a["scope"].get<int64_t>());
        } else if (call == "qrScan") {
            boot.qrScanAction(a["value"].get<int>());
        } else if (call == "preLaunch") {
            boot.preLaunchAction();
        } else if (call == "scanFlag") {
            boot.setScanFlagValue(a["value"].get<int>(), a["caller"].get<std::string>(), true);
        } else if (call == "request") {
            boot.reProcessCaptureReqCondMeet(a["frame"].get<int>());
        } else if (call == "thermalLevel") {
            boot.setThermelLevel(a["level"].get<int>(), "ostrec");
        } else if (call == "cpuScene") {
            boot.setCpuSceneMode(a["mode"].get<int>());
        } else if (call == "sensorPosition") {
            boot.setSensorPosition(a["position"].get<int>(), "ostrec");
        } else if (call == "vcmCode") {
            boot.setVcmCode(a["code"].get<int>());
        } else if (call == "satStatus") {
            boot.setSatStatus(a["on"].get<bool>());
        } else if (call == "autofocus") {
            boot.setFocusTime(a["focusTime"].get<int>());
            boot.setAmbientLight(a["ambientLight"].get<int>());
            boot.setAfSelector(a["afSelector"].get<int>());
            boot.setDistance(a["distance"].get<int>());
            boot.setZoomRatio(a["zoomRatio"].get<float>());
            boot.setAFParam();
        } else if (call == "firstFrameTime") {
            boot.SetFirstFrameTime(0);
        } else if (call == "closeTime") {
            boot.SetCloseTime(0);
        } else if (call == "shellTemperature") {
            for (int i = 0; i < a["calls"].get<int>(); ++i) {
                boot.SetShellFrameTemperature();
            }
        } else if (call == "dailyReport") {
            dailyReport();
        } else if (call == "deviceThermal") {
            ost::host::setThermalLevel(a["level"].get<int>());
        } else if (call == "telvo") {
            applyTelvoAnswer(a);
        } else {
            executeFrameDrop(step);
        }
    }

    void executeFrameDrop(const TimelineStep& step)
    {
        const json& a = step.args;
        const std::string& call = step.call;
        ost::FrameDropMonitor& frames = *mFrames;
        if (call == "previewStart") {
            mPreviewKey = a.contains("key") ? a["key"].get<uint64_t>() : step.time;
            ost::host::publishEvent(
                std::make_shared<OstCamera::DfxPreviewStartInd>(mPreviewKey, a["scene"].get<uint32_t>()));
        } else if (call == "previewEnd") {
            ost::host::publishEvent(
                std::make_shared<OstCamera::DfxPreviewEndInd>(a.contains("key") ? a["key"].get<uint64_t>() : mPreviewKey));
        } else if (call == "videoStop") {
            ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
        } else if (call == "videoStart") {
            frames.setDropedVideoGeneralDetail(a["scene"].get<unsigned int>(), filterType(a["type"].get<std::string>()));
        } else if (call == "videoUpdate") {
            frames.Update(a["begin"].get<bool>());
        } else if (call == "snapshot") {
            frames.setDropedVideoSnapshotDetail(a["scene"].get<unsigned int>());
        } else if (call == "bindJpeg") {
            frames.bindFrameDropDetector(a.contains("timeMs") ? a["timeMs"].get<unsigned long>() : step.time / 1000,
                                         a["name"].get<std::string>());
        } else if (call == "jpegDone") {
            frames.deActivateDetector(a["name"].get<std::string>());
        } else if (call == "zoom") {
            frames.UpdateZoomData(a["master"].get<int>(), a["active"].get<int>());
        } else if (call == "clearAll") {
            frames.clearAll();
        } else {
            mWarnings.push_back(step.place + ": unknown call " + call + " skipped");
        }
    }

    void beginScope(const json& a)
    {
        std::unique_ptr<ost::ScopeBootMonitor> scope;
        const ost::ICheckPointType type = stageType(a["type"].get<std::string>());
        if (a.contains("indexName")) {
            scope = std::make_unique<ost::ScopeBootMonitor>(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                                            a["indexName"].get<std::string>(), type,
                                                            a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
        } else {
            scope = std::make_unique<ost::ScopeBootMonitor>(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                                            type, a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
        }
        mScopes[a["scope"].get<int64_t>()] = std::move(scope);
    }

    void filterFrame(const TimelineFrame& frame)
    {
        mFrames->onFilter(ost::DropFrameFilterType::Video, frame.frame, frame.sequence, frame.stream,
                          [&frame](unsigned long badFrameId, unsigned int missing, ost::DroppedFrameCon& con) {
                              ost::FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, frame.extraF,
                                                                                frame.extraA, frame.extraB, con);
                          });
        ++mFramesFiltered;
    }

    void dailyReport()
    {
        ost::BootPerfProxy* proxy = ost::BootPerfProxy::GetInstance();
        unsigned long start = 0;
        {
            std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
            start = proxy->getScanRecord().timestamp;
        }
        const unsigned long now = ost::getPerfTime();
        mBoot->triggerScanMsgReport(now, start);
    }

    // A step that may end the launch. The library tells its judgement through the observer;
    // a step it says nothing about is explained here.
    void endLaunchStep(const TimelineStep& step)
    {
        ost::BootPerfMonitor& boot = *mBoot;
        const std::string app = boot.appName();
        const json& a = step.args;
        bool ended = true;
        if (step.call == "result") {
            ended = boot.reProcessCaptureResCondMeet(a["frame"].get<int>());
            if (ended) {
                boot.processCaptureResAction(a["frame"].get<int>());
            }
        } else if (step.call == "scanClose") {
            boot.setBootMonitorPoint("SCANCLOSE", false, 0);
            boot.pushJob2Queue("scanClose");
        } else {
            boot.pushJob2Queue(a["caller"].get<std::string>());
        }
        settle(step.call);
        mStepJudged = false;
        absorb(step);
        if (!mStepJudged && ended) {
            noteUnjudgedEnd(step, app);
        }
    }

    // A met launch end the library did not judge: an app of the reconfigure list gets no frame-0
    // report; anything else is unexpected.
    void noteUnjudgedEnd(const TimelineStep& step, const std::string& app)
    {
        if (step.call == "result" && step.args["frame"].get<int>() == 0 && ost::reConfigureList().count(app) != 0) {
            mSkippedEnds.push_back({{"at", step.time},
                                    {"step", step.place},
                                    {"reason", app + " is in the reconfigure list: no report for frame 0"}});
            return;
        }
        mWarnings.push_back(step.place + ": the library gave no judgement of this launch end");
    }

    // What the report timers would do at their next expiry: open nodes time out, and both
    // monitors send what they hold pending.
    void finish()
    {
        std::vector<unsigned long> open;
        {
            std::lock_guard<std::mutex> lock(mFrames->mFilterMutex);
            for (const auto& entry : mFrames->mFilterCon) {
                open.push_back(entry.first);
            }
        }
        const TimelineStep timeout{mPlayer.lastTime(), "node timeout (end of replay)", json::object(), "end"};
        for (unsigned long key : open) {
            mFrames->deActivateDetector(key);
        }
        settle();
        absorb(timeout);
        flush(*mBoot);
        flush(*mFrames);
        settle();
        absorb(TimelineStep{timeout.time, "report timer (end of replay)", json::object(), "end"});
    }

    template <class Monitor>
    static void flush(Monitor& monitor)
    {
        std::lock_guard<std::mutex> lock(monitor.mReportMutex);
        if (monitor.mTimerStatus.load()) {
            monitor.trySendToTelvoManager("timeOut");
        }
    }

    json nodesJson() const
    {
        json nodes = json::array();
        for (unsigned long key : mNodeOrder) {
            const NodeTrack& track = mNodes.at(key);
            nodes.push_back({{"key", track.key},
                             {"parent", track.parent},
                             {"type", track.type},
                             {"caller", track.caller},
                             {"scene", track.scene},
                             {"jpegName", track.jpegName},
                             {"opened", track.opened},
                             {"openedBy", track.openedBy},
                             {"closed", track.open ? json(nullptr) : json(track.closed)},
                             {"closedBy", track.closedBy},
                             {"firstFrame", track.firstFrame ? json(*track.firstFrame) : json(nullptr)},
                             {"lastFrame", track.lastFrame},
                             {"framesSeen", track.framesSeen},
                             {"buckets", track.buckets},
                             {"drops", track.drops},
                             {"statistics", track.statistics}});
        }
        return nodes;
    }

    json pendingJson()
    {
        json pending = json::object();
        {
            std::lock_guard<std::mutex> lock(mBoot->mReportMutex);
            pending["launchReports"] = bootLinesJson(mBoot->mTelvoMsg);
        }
        {
            std::lock_guard<std::mutex> lock(mFrames->mReportMutex);
            pending["frameDropReports"] =
                mFrames->mPtrTelvoCon ? frameItemsJson(mFrames->mPtrTelvoCon->perfData) : json::array();
        }
        return pending;
    }

    json result()
    {
        json telvo = json::array();
        for (const std::shared_ptr<TelvoEventBase>& event : ost::host::telvoEvents()) {
            if (event) {
                telvo.push_back(telvoEventJson(event));
            }
        }
        json dfx = json::array();
        for (const ost::host::SentEvent& sent : ost::host::sentEvents()) {
            dfx.push_back(dfxEventJson(sent));
        }
        ost::BootPerfProxy* proxy = ost::BootPerfProxy::GetInstance();
        json statistics;
        {
            std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
            statistics = recordJson(proxy->getScanRecord());
        }
        statistics["file"] = "/data/vendor/camera/scanRecord.xml";
        json scenario = {{"name", mScenario.name},
                         {"description", mScenario.description},
                         {"file", mScenario.file},
                         {"start", mScenario.start},
                         {"end", mPlayer.lastTime()},
                         {"steps", mPlayer.played()},
                         {"frames", mFramesFiltered},
                         {"telvoAnswer", mScenario.device["telvo"]["answer"]},
                         {"configLoaded", proxy->mConfigLoaded}};
        // Called once, at the end: what the replay gathered moves into the document.
        json document = json::object();
        document["scenario"] = std::move(scenario);
        document["launches"] = std::move(mLaunches);
        document["skippedLaunchEnds"] = std::move(mSkippedEnds);
        document["frameDropNodes"] = nodesJson();
        document["monitoringEvents"] = std::move(telvo);
        document["reportSends"] = std::move(mReportSends);
        document["dfxEvents"] = std::move(dfx);
        document["pending"] = pendingJson();
        document["statistics"] = std::move(statistics);
        document["warnings"] = std::move(mWarnings);
        document["log"] = mOptions.withLog ? logJson() : json::array();
        return document;
    }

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
    json mReportSends = json::array();
    std::map<unsigned long, NodeTrack> mNodes;
    std::vector<unsigned long> mNodeOrder;  // keys in the order the nodes opened
    json mLaunches = json::array();
    json mSkippedEnds = json::array();
    std::vector<std::string> mWarnings;
};

}  // namespace

json logJson()
{
    json lines = json::array();
    for (const ost::host::LogLine& line : ost::host::logLines()) {
        lines.push_back({{"sink", line.sink == ost::host::Sink::Android ? "android" : "diagnostic"},
                         {"priority", priorityLetter(line.priority)},
                         {"tag", line.tag},
                         {"level", line.level},
                         {"text", line.text}});
    }
    return lines;
}

json replay(const Scenario& scenario, StepSource steps, const ReplayOptions& options)
{
    Replayer replayer(scenario, std::move(steps), options);
    return replayer.run();
}

}  // namespace ostrec::engine
