// The engine's result document: the observer's records taken into launches, skipped launch ends,
// report sends and frame-drop nodes, with the monitoring service's and the event agency's events,
// what the monitors still hold, the statistics record and the library's log.
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/BootPerfProxy.h"
#include "Engine.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "ostrec/RecorderObserver.h"
#include "ReplayInternal.h"
#include "ostrec/PerfTime.h"
#include "ostrec/WrapperEvent.h"

namespace ostrec::engine {

using nlohmann::json;

namespace {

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

json stampJson(const std::optional<int64_t>& stamp)
{
    return stamp ? json(*stamp) : json(nullptr);
}

// A stage's own time, in milliseconds: its duration less the time its children cover (counted
// once where they overlap, and only inside the stage); null when it lacks a begin or an end.
json selfMs(const ost::LaunchStage& stage)
{
    if (!stage.begin || !stage.end || *stage.end < *stage.begin) {
        return nullptr;
    }
    std::vector<std::pair<int64_t, int64_t>> covered;
    for (const ost::LaunchStage& child : stage.children) {
        if (child.begin && child.end) {
            const int64_t from = std::max(*child.begin, *stage.begin);
            const int64_t to = std::min(*child.end, *stage.end);
            if (from < to) {
                covered.emplace_back(from, to);
            }
        }
    }
    std::sort(covered.begin(), covered.end());
    int64_t childTime = 0;
    int64_t reached = *stage.begin;
    for (const auto& [from, to] : covered) {
        childTime += std::max<int64_t>(0, to - std::max(from, reached));
        reached = std::max(reached, to);
    }
    return static_cast<double>(*stage.end - *stage.begin - childTime) / 1000.0;
}

json stagesJson(const std::vector<ost::LaunchStage>& stages)
{
    json out = json::array();
    for (const ost::LaunchStage& stage : stages) {
        out.push_back({{"name", stage.name},
                       {"kind", stage.libraryLoad ? "load" : "stage"},
                       {"begin", stampJson(stage.begin)},
                       {"end", stampJson(stage.end)},
                       {"self", selfMs(stage)},
                       {"children", stagesJson(stage.children)}});
    }
    return out;
}

// The points of the launch's stages that were never stamped ("PROCESS0_end").
void collectMissing(const std::vector<ost::LaunchStage>& stages, json& missing)
{
    for (const ost::LaunchStage& stage : stages) {
        if (!stage.begin) {
            missing.push_back(stage.name + "_begin");
        }
        if (!stage.end) {
            missing.push_back(stage.name + "_end");
        }
        collectMissing(stage.children, missing);
    }
}

json pointsJson(const std::vector<ost::LaunchPoint>& points)
{
    json out = json::array();
    for (const ost::LaunchPoint& point : points) {
        out.push_back({{"name", point.name}, {"at", point.at}});
    }
    return out;
}

json missingJson(const ost::LaunchJudged& launch)
{
    json missing = json::array();
    collectMissing(launch.stages, missing);
    return missing;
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
            {"missing", missingJson(launch)},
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

constexpr const char* kReportTimer = "report timer (600 s)";

bool byTimer(const TimelineStep& step) { return step.call == "timer"; }

// What set off an event of the monitoring service (by its id) or of the event agency.
std::string telvoCause(const TimelineStep& step, int id)
{
    if (!byTimer(step)) {
        return step.place;
    }
    if (id == TELVO_SCAN_STATISTICS) {
        return "daily statistics timer (24 h)";
    }
    return id == TELVO_BOOT_REPORT || id == TELVO_FRAME_DROP_REPORT ? kReportTimer : "timer";
}

std::string dfxCause(const TimelineStep& step, uint32_t id)
{
    if (id == OstCamera::FrameDropDetail::EVENT_ID) {
        return "frame";  // sent as the frame with the gap was filtered
    }
    if (!byTimer(step)) {
        return step.place;
    }
    return id == OstCamera::DfxBootTimeoutEvent::EVENT_ID || id == OstCamera::DfxFrameDropEvent::EVENT_ID
               ? kReportTimer
               : "timer";
}

}  // namespace

void Replayer::absorb(const TimelineStep& step)
{
    for (ObservedRecord& record : mObserver.take()) {
        std::visit([this, &step](auto& r) { take(r, step); }, record);
    }
    noteEventCauses(step);
}

void Replayer::noteEventCauses(const TimelineStep& step)
{
    for (const std::shared_ptr<TelvoEventBase>& event : ost::host::telvoEventsFrom(mTelvoCauses.size())) {
        mTelvoCauses.push_back(telvoCause(step, event ? event->getInnerID() : 0));
    }
    for (const ost::host::SentEvent& sent : ost::host::sentEventsFrom(mDfxCauses.size())) {
        mDfxCauses.push_back(dfxCause(step, sent.event ? sent.event->GetEventId() : 0));
    }
}

void Replayer::take(ost::LaunchJudged& judged, const TimelineStep& step)
{
    json launch = launchJson(judged);
    launch["at"] = step.time;
    launch["step"] = step.place;
    launch["index"] = mLaunches.size() + 1;
    mLaunches.push_back(std::move(launch));
    mStepJudged = true;
}

void Replayer::take(const ost::LaunchEndIgnored& end, const TimelineStep& step)
{
    mStepJudged = true;
    if (end.reason == ost::LaunchEndIgnored::Reason::NoLaunch) {
        mSkippedEnds.push_back({{"at", step.time}, {"step", step.place}, {"reason", "no launch was being recorded"}});
    }
}

void Replayer::take(const ost::ReportQueued& /*report*/, const TimelineStep& /*step*/) {}

void Replayer::take(const ost::ReportSent& report, const TimelineStep& step)
{
    std::string& lastFate = mLastFate[ost::toString(report.monitor)];
    const bool timer = byTimer(step) && report.caller == "timeOut";
    mReportSends.push_back({{"at", report.at},
                            {"step", timer ? kReportTimer : step.place},
                            {"byTimer", timer},
                            {"monitor", ost::toString(report.monitor)},
                            {"caller", report.caller},
                            {"records", report.records},
                            {"fate", ost::toString(report.fate)},
                            {"verdict", report.verdict},
                            {"oldestDropped", report.oldestDropped},
                            {"retry", lastFate == "refused"}});
    lastFate = ost::toString(report.fate);
}

void Replayer::take(const ost::FrameDropNodeOpened& opened, const TimelineStep& step)
{
    NodeTrack track;
    track.key = opened.key;
    track.parent = opened.parent;
    track.type = opened.type;
    track.caller = opened.caller;
    track.scene = opened.scene;
    track.opened = static_cast<uint64_t>(opened.at);
    track.openedBy = step.call;
    track.timeoutSeconds = ost::FrameDropMonitor::nodeTimeoutSeconds(opened.caller);
    track.framesAtOpen = mFramesFiltered;
    mNodeOrder.push_back(opened.key);
    mNodes.insert_or_assign(opened.key, std::move(track));
}

void Replayer::take(const ost::FrameDropFiled& drop, const TimelineStep& /*step*/)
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

void Replayer::take(const ost::FrameDropNodeClosed& closed, const TimelineStep& step)
{
    const auto found = mNodes.find(closed.key);
    if (found == mNodes.end()) {
        mWarnings.push_back(step.place + ": node " + std::to_string(closed.key) + " closed without opening");
        return;
    }
    NodeTrack& track = found->second;
    track.open = false;
    track.closed = static_cast<uint64_t>(closed.at);
    track.closedBy = byTimer(step) ? "timeout (" + std::to_string(track.timeoutSeconds) + " s)" : step.call;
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

void Replayer::take(const ost::StatisticsUpdated& update, const TimelineStep& step)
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

json Replayer::nodesJson() const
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
                         {"timeout", track.timeoutSeconds},
                         {"timeoutAt", track.open && track.timeoutAt != 0 ? json(track.timeoutAt) : json(nullptr)},
                         {"firstFrame", track.firstFrame ? json(*track.firstFrame) : json(nullptr)},
                         {"lastFrame", track.lastFrame},
                         {"framesSeen", track.framesSeen},
                         {"buckets", track.buckets},
                         {"drops", track.drops},
                         {"statistics", track.statistics}});
    }
    return nodes;
}

json Replayer::pendingJson()
{
    json pending = json::object();
    {
        std::lock_guard<ost::platform::Mutex> lock(mBoot->mReportMutex);
        pending["launchReports"] = bootLinesJson(mBoot->mTelvoMsg);
    }
    {
        std::lock_guard<ost::platform::Mutex> lock(mFrames->mReportMutex);
        pending["frameDropReports"] =
            mFrames->mPtrTelvoCon ? frameItemsJson(mFrames->mPtrTelvoCon->perfData) : json::array();
    }
    pending["timers"] = pendingTimersJson();
    {
        std::lock_guard<std::mutex> lock(mFrames->mFilterMutex);
        for (const auto& [key, node] : mFrames->mFilterCon) {
            const auto track = mNodes.find(key);
            if (node && track != mNodes.end() && !node->mTimeoutTimer.empty()) {
                track->second.timeoutAt = wallAt(node->mTimeoutTimer.deadline());
            }
        }
    }
    return pending;
}

json Replayer::result()
{
    noteEventCauses(mCause);
    json telvo = json::array();
    const std::vector<std::shared_ptr<TelvoEventBase>> events = ost::host::telvoEvents();
    const std::vector<uint64_t> times = ost::host::telvoEventTimes();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i]) {
            json event = telvoEventJson(events[i]);
            event["at"] = i < times.size() ? times[i] : 0;
            event["cause"] = i < mTelvoCauses.size() ? mTelvoCauses[i] : "";
            telvo.push_back(std::move(event));
        }
    }
    json dfx = json::array();
    const std::vector<ost::host::SentEvent> sent = ost::host::sentEvents();
    for (size_t i = 0; i < sent.size(); ++i) {
        json event = dfxEventJson(sent[i]);
        event["at"] = sent[i].at;
        event["cause"] = i < mDfxCauses.size() ? mDfxCauses[i] : "";
        dfx.push_back(std::move(event));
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
                     {"until", mScenario.until},
                     {"restedAt", ost::getPerfTime()},
                     {"steps", mPlayer.played()},
                     {"frames", mFramesFiltered},
                     {"telvoAnswer", mScenario.device["telvo"]["answer"]},
                     {"configLoaded", proxy->mConfigLoaded}};
    // Called once, at the end: what the replay gathered moves into the document.
    json document = json::object();
    document["scenario"] = std::move(scenario);
    document["launches"] = std::move(mLaunches);
    document["skippedLaunchEnds"] = std::move(mSkippedEnds);
    json pending = pendingJson();
    document["frameDropNodes"] = nodesJson();
    document["monitoringEvents"] = std::move(telvo);
    document["reportSends"] = std::move(mReportSends);
    document["dfxEvents"] = std::move(dfx);
    document["pending"] = std::move(pending);
    document["statistics"] = std::move(statistics);
    document["warnings"] = std::move(mWarnings);
    document["log"] = mOptions.withLog ? logJson() : json::array();
    document["libraryTrace"] = mOptions.withTrace ? traceMarkersJson() : json::array();
    return document;
}

namespace {
// The thread of a marker as the result names it: the pool's workers as one, "ostrec-pool" (which
// worker takes a job is the scheduler's choice, not the session's).
std::string markerThread(const std::string& thread)
{
    const std::string pool = "ostrec-pool-";
    return thread.compare(0, pool.size(), pool) == 0 ? "ostrec-pool" : thread;
}
}  // namespace

json traceMarkersJson()
{
    json markers = json::array();
    for (const ost::host::TraceMarker& marker : ost::host::traceMarkers()) {
        using Kind = ost::host::TraceMarker::Kind;
        json entry = {{"kind", marker.kind == Kind::Begin ? "begin" : marker.kind == Kind::End ? "end" : "counter"},
                      {"thread", markerThread(marker.thread)},
                      {"at", marker.at}};
        if (marker.kind != Kind::End) {
            entry["name"] = marker.name;
        }
        if (marker.kind == Kind::Counter) {
            entry["value"] = marker.value;
        }
        markers.push_back(std::move(entry));
    }
    return markers;
}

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

}  // namespace ostrec::engine
