// Replays a scenario on the real library: the host's manual wall clock follows the steps, every
// step is one call of the exported API (or one framework event), and after each step the engine
// waits until the library's deferred work has run, so the same scenario always gives the same
// reports.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BootPerfMonitor.h"
#include "BootPerfProxy.h"
#include "Engine.h"
#include "FrameDropMonitor.h"
#include "HostPlatform.h"
#include "PackageLists.h"
#include "WrapperEvent.h"
#include "utils.h"

namespace ostrec::engine {
namespace {

using nlohmann::json;

constexpr auto kSettleBound = std::chrono::seconds(20);

// Returns once every job queued on the library's pool before the call has finished: one blocking
// job per worker is queued, each only after the previous one started, so every worker has finished
// what it took earlier before it can take its blocking job.
bool waitForPoolIdle()
{
    ost::OrmThreadManager& pool = ost::GetThreadPool();
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        size_t started = 0;   // guarded by mutex
        bool open = false;    // guarded by mutex
    };
    auto gate = std::make_shared<Gate>();
    std::vector<std::future<void>> jobs;
    bool idle = true;
    for (size_t i = 0; i < pool.workers.size(); ++i) {
        jobs.push_back(pool.enqueue([gate] {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ++gate->started;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&gate] { return gate->open; });
        }));
        std::unique_lock<std::mutex> lock(gate->mutex);
        if (!gate->changed.wait_for(lock, kSettleBound, [&gate, i] { return gate->started > i; })) {
            idle = false;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    for (std::future<void>& job : jobs) {
        job.wait_for(kSettleBound);
    }
    return idle;
}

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

// The library is built without RTTI: events are told by their ids, checkpoints by their types.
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

ost::CompositCheckPoint* compositeOf(const ost::CheckPointPtr& node)
{
    if (!node) {
        return nullptr;
    }
    const ost::ICheckPointType type = node->GetCheckPointType();
    return type == ost::COMPOSIT || type == ost::FILECACHE_COMPOSIT ? static_cast<ost::CompositCheckPoint*>(node.get())
                                                                     : nullptr;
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

// The display name of a stage: its begin leaf's name without "_begin" (the analysis of a slow
// launch renames library-load stages, the leaves keep their names).
std::string stageName(const ost::CheckPointPtr& node)
{
    if (node->left) {
        const std::string& leaf = node->left->name;
        const std::string suffix = "_begin";
        if (leaf.size() > suffix.size() && leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return leaf.substr(0, leaf.size() - suffix.size());
        }
    }
    return node->name;
}

json stampJson(const ost::CheckPointPtr& point)
{
    return (point && point->value) ? json(*point->value) : json(nullptr);
}

// The stages (composites), library loads and stamped points of a launch tree.
json treeJson(const ost::CheckPointPtr& node, std::set<const ost::ICheckPoint*>& seen)
{
    json stages = json::array();
    auto* composite = compositeOf(node);
    if (composite == nullptr) {
        return stages;
    }
    for (const ost::CheckPointPtr& child : composite->children) {
        if (!child || child->isLeaf() || !seen.insert(child.get()).second) {
            continue;
        }
        json stage = {{"name", stageName(child)},
                      {"kind", child->GetCheckPointType() == ost::FILECACHE_COMPOSIT ? "load" : "stage"},
                      {"begin", stampJson(child->left)},
                      {"end", stampJson(child->right)},
                      {"children", treeJson(child, seen)}};
        if (stage["begin"].is_null() && stage["end"].is_null() && stage["children"].empty()) {
            continue;  // a stage of the skeleton the launch never reached
        }
        stages.push_back(std::move(stage));
    }
    return stages;
}

void collectPoints(const ost::CheckPointPtr& node, std::set<const ost::ICheckPoint*>& seen, json& points)
{
    if (!node || !seen.insert(node.get()).second) {
        return;
    }
    if (node->isLeaf()) {
        if (node->value) {
            points.push_back({{"name", node->name}, {"at", *node->value}});
        }
        return;
    }
    collectPoints(node->left, seen, points);
    if (auto* composite = compositeOf(node)) {
        for (const ost::CheckPointPtr& child : composite->children) {
            collectPoints(child, seen, points);
        }
    }
    collectPoints(node->right, seen, points);
}

// What the library logged about a launch's end ("caller:..." of pushJob2Queue and the root choice).
struct LaunchEndLine {
    bool found = false;
    bool skipped = false;
    std::string caller;
    unsigned long begin = 0, end = 0;
    int status = 0, errThreshold = 0, extraThreshold = 0, cost = 0, judgedCost = 0, scanCloseCost = 0;
    int rootOk = 0, inScanBlackList = 0, firstBoot = 0;
    std::string firstBootDetail, beginName, endName;
};

LaunchEndLine parseLaunchEnd(const std::vector<ost::host::LogLine>& lines, size_t from)
{
    LaunchEndLine parsed;
    for (size_t i = from; i < lines.size(); ++i) {
        const ost::host::LogLine& line = lines[i];
        if (line.sink != ost::host::Sink::Android || line.tag != "BootPerfMonitor") {
            continue;
        }
        const std::string& text = line.text;
        size_t pos = text.find("final decision begin:");
        if (pos != std::string::npos) {
            const size_t beginAt = pos + std::strlen("final decision begin:");
            const size_t comma = text.find(", end:", beginAt);
            const size_t endStop = text.find(", timestampCon", comma);
            if (comma != std::string::npos && endStop != std::string::npos) {
                parsed.beginName = text.substr(beginAt, comma - beginAt);
                parsed.endName = text.substr(comma + 6, endStop - comma - 6);
            }
            continue;
        }
        if (text.find("pushJob2Queue skipped") != std::string::npos) {
            parsed.found = true;
            parsed.skipped = true;
            continue;
        }
        pos = text.find("caller:");
        if (pos == std::string::npos || text.find("cfgValue:(") == std::string::npos) {
            continue;
        }
        char caller[128] = {0};
        if (std::sscanf(text.c_str() + pos, "caller:%127[^(](%lu, %lu, %d), cfgValue:(%d,%d), actualCost:(%d,%d,%d)", caller,
                        &parsed.begin, &parsed.end, &parsed.status, &parsed.errThreshold, &parsed.extraThreshold,
                        &parsed.cost, &parsed.judgedCost, &parsed.scanCloseCost) != 9) {
            continue;
        }
        parsed.found = true;
        parsed.caller = caller;
        const size_t rootAt = text.find("setRootChildRes:");
        if (rootAt != std::string::npos) {
            std::sscanf(text.c_str() + rootAt, "setRootChildRes:%d, AppInScanBlackList:(%d)", &parsed.rootOk,
                        &parsed.inScanBlackList);
        }
        const size_t firstAt = text.find("isFirstBoot(");
        if (firstAt != std::string::npos) {
            char detail[128] = {0};
            if (std::sscanf(text.c_str() + firstAt, "isFirstBoot(%d, %127[^)])", &parsed.firstBoot, detail) >= 1) {
                parsed.firstBootDetail = detail;
            }
        }
    }
    return parsed;
}

// The body of a log line: the text after its "function<line>: file:line  " prefix.
std::string logBody(const std::string& text)
{
    const size_t gap = text.find("  ");
    return gap == std::string::npos ? text : text.substr(gap + 2);
}

// How the scan-record job counted a launch: {"record", "bucket", "written"} or {"counted": false}.
json statisticsCount(const std::vector<ost::host::LogLine>& lines, size_t from, const std::string& app)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].sink != ost::host::Sink::Android || lines[i].tag != "BootPerfMonitor") {
            continue;
        }
        const std::string body = logBody(lines[i].text);
        if (body.compare(0, app.size() + 1, app + " ") == 0 && body.find("return as out of scope") != std::string::npos) {
            return {{"counted", false}, {"reason", "out of scope"}};
        }
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t comma = body.find(", "); comma != std::string::npos; comma = body.find(", ", start)) {
            parts.push_back(body.substr(start, comma - start));
            start = comma + 2;
        }
        parts.push_back(body.substr(start));
        if (parts.size() == 6 && parts[0] == app && (parts[4] == "ok" || parts[4] == "failed")) {
            return {{"counted", true}, {"record", parts[1]}, {"bucket", parts[5]}, {"written", parts[4] == "ok"}};
        }
    }
    return nullptr;
}

std::string verdictOf(const LaunchEndLine& end)
{
    if (!end.rootOk || end.status != 0) {
        return "incomplete";
    }
    if (end.errThreshold < 1) {
        return "no threshold";
    }
    return (end.judgedCost >= 1 && end.judgedCost > end.errThreshold) ? "slow" : "fast";
}

// One frame-drop node as the engine saw it while it was open.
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
    uint64_t framesSeen = 0;
    std::map<std::string, std::vector<ost::DroppedFrameDetail>> buckets;
    json drops = json::array();
    json statistics;  // the statistics record it was counted in, when one
    bool open = true;
};

class Replayer {
public:
    explicit Replayer(const Scenario& scenario)
        : mScenario(scenario), mBoot(nullptr), mFrames(ost::FrameDropMonitor::getInstance())
    {
    }

    json run()
    {
        setUpDevice();
        mBoot = &ost::BootPerfMonitor::GetInstance();
        settle();
        for (const TimelineStep& step : mScenario.timeline) {
            mStepLogFrom = ost::host::logLines().size();
            ost::host::setWallClock(step.time);
            execute(step);
            if (step.call != "frame") {
                settle();
            }
            trackNodes(step);
        }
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

    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            ost::host::drainEvents();
            if (!waitForPoolIdle()) {
                mWarnings.push_back("the library's jobs did not finish within " +
                                    std::to_string(kSettleBound.count()) + " s");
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
        if (call == "frame") {
            filterFrame(step);
        } else if (call == "previewStart") {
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

    void filterFrame(const TimelineStep& step)
    {
        const json& a = step.args;
        const float extraF = a["extraF"].get<float>();
        const unsigned int extraA = a["extraA"].get<unsigned int>();
        const unsigned int extraB = a["extraB"].get<unsigned int>();
        const unsigned long frameId = a["frame"].get<unsigned long>();
        const unsigned int sequence = a["sequence"].get<unsigned int>();
        mFrames->onFilter(ost::DropFrameFilterType::Video, frameId, sequence, a["stream"].get<int>(),
                          [extraF, extraA, extraB](unsigned long badFrameId, unsigned int missing,
                                                   ost::DroppedFrameCon& con) {
                              ost::FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, extraF, extraA,
                                                                                extraB, con);
                          });
        mFramesFiltered = true;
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

    // A step that may end the launch: the tree is kept before the call so that it can be shown
    // after the library has judged it and let it go.
    void endLaunchStep(const TimelineStep& step)
    {
        ost::BootPerfMonitor& boot = *mBoot;
        json launch = {{"at", step.time}, {"step", step.place}};
        ost::CheckPointPtr root;
        {
            std::lock_guard<std::mutex> lock(boot.getMutex());
            const auto found = boot.checkPointCont.find("ROOT");
            if (found != boot.checkPointCont.end()) {
                root = found->second;
            }
            launch["app"] = boot.mAppName;
            launch["scan"] = boot.ScanFlag.load() != 0;
            launch["flushed"] = boot.mFlush.load();
            launch["reconfigured"] = boot.mReConfigure.load();
            launch["cameraScene"] = boot.CameraScene.load();
            json cameras = json::array();
            for (int camera : boot.activeList) {
                cameras.push_back(camera);
            }
            launch["cameras"] = cameras;
        }
        const size_t logFrom = ost::host::logLines().size();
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
        settle();
        const LaunchEndLine end = parseLaunchEnd(ost::host::logLines(), logFrom);
        if (!end.found) {
            noteUnjudgedEnd(step, ended, launch["app"].get<std::string>(), logFrom);
            return;
        }
        if (end.skipped || !root) {
            mSkippedEnds.push_back({{"at", step.time}, {"step", step.place}, {"reason", "no launch was being recorded"}});
            return;
        }
        launch["trigger"] = end.caller;
        launch["begin"] = end.begin;
        launch["end"] = end.end;
        launch["status"] = end.status;
        launch["rootChosen"] = end.rootOk != 0;
        launch["beginPoint"] = end.beginName;
        launch["endPoint"] = end.endName;
        launch["cost"] = end.cost;
        launch["judgedCost"] = end.judgedCost;
        launch["scanCloseCost"] = end.scanCloseCost;
        launch["threshold"] = end.errThreshold;
        launch["additionalThreshold"] = end.extraThreshold;
        launch["inScanBlackList"] = end.inScanBlackList != 0;
        launch["firstBoot"] = end.firstBoot != 0;
        launch["firstBootDetail"] = end.firstBootDetail;
        launch["verdict"] = verdictOf(end);
        launch["statistics"] = statisticsCount(ost::host::logLines(), logFrom, launch["app"].get<std::string>());
        std::set<const ost::ICheckPoint*> seenStages;
        launch["stages"] = treeJson(root, seenStages);
        std::set<const ost::ICheckPoint*> seenPoints;
        json points = json::array();
        collectPoints(root, seenPoints, points);
        std::stable_sort(points.begin(), points.end(),
                         [](const json& x, const json& y) { return x["at"].get<int64_t>() < y["at"].get<int64_t>(); });
        launch["points"] = points;
        launch["index"] = mLaunches.size() + 1;
        mLaunches.push_back(std::move(launch));
    }

    // A launch end the library did not judge: the result condition was not met (nothing to say),
    // a scan launch waits for its close, or an app of the reconfigure list gets no frame-0 report.
    void noteUnjudgedEnd(const TimelineStep& step, bool conditionMet, const std::string& app, size_t logFrom)
    {
        if (!conditionMet) {
            return;
        }
        const std::vector<ost::host::LogLine> lines = ost::host::logLines();
        for (size_t i = logFrom; i < lines.size(); ++i) {
            if (lines[i].text.find("push delayed to close stage") != std::string::npos) {
                return;
            }
        }
        if (step.call == "result" && step.args["frame"].get<int>() == 0 &&
            ost::reConfigureList().count(app) != 0) {
            mSkippedEnds.push_back({{"at", step.time},
                                    {"step", step.place},
                                    {"reason", app + " is in the reconfigure list: no report for frame 0"}});
            return;
        }
        mWarnings.push_back(step.place + ": the library logged no judgement of this launch end");
    }

    // Follows the open frame-drop nodes: opened, frames seen, drops filed, closed.
    void trackNodes(const TimelineStep& step)
    {
        std::set<unsigned long> present;
        std::lock_guard<std::mutex> lock(mFrames->mFilterMutex);
        for (const auto& entry : mFrames->mFilterCon) {
            const std::shared_ptr<ost::DropFrameNode>& node = entry.second;
            if (!node) {
                continue;
            }
            present.insert(entry.first);
            auto found = mNodes.find(entry.first);
            if (found == mNodes.end() || !found->second.open) {
                NodeTrack track;
                track.key = entry.first;
                track.opened = step.time;
                track.openedBy = step.call;
                found = mNodes.insert_or_assign(entry.first, std::move(track)).first;
                mNodeOrder.push_back(entry.first);
            }
            NodeTrack& track = found->second;
            track.parent = node->mParentTimeStamp;
            track.type = ost::toString(node->mType);
            track.caller = node->mCaller;
            track.jpegName = node->mJpegName;
            track.scene = node->mDroppedGeneralInfo ? node->mDroppedGeneralInfo->sceneMode : 0;
            track.firstFrame = node->mFirstFrame;
            track.lastFrame = node->mLastFrame;
            if (step.call == "frame" && mFramesFiltered) {
                ++track.framesSeen;
            }
            for (const auto& bucket : node->mDroppedFrameCon) {
                std::vector<ost::DroppedFrameDetail>& known = track.buckets[ost::toString(bucket.first)];
                for (size_t i = known.size(); i < bucket.second.size(); ++i) {
                    const ost::DroppedFrameDetail& detail = bucket.second[i];
                    track.drops.push_back({{"at", step.time},
                                           {"bucket", ost::toString(bucket.first)},
                                           {"frame", detail.msgId},
                                           {"missing", detail.dropedFrameCnt}});
                }
                known = bucket.second;
            }
        }
        mFramesFiltered = false;
        for (auto& entry : mNodes) {
            NodeTrack& track = entry.second;
            if (track.open && present.count(entry.first) == 0) {
                track.open = false;
                track.closed = step.time;
                track.closedBy = step.call;
                track.statistics = nodeStatistics(track);
            }
        }
    }

    // The record the record job counted a closed video or zoom node in ("xmlName %s update %s").
    json nodeStatistics(const NodeTrack& track) const
    {
        if (track.caller != "video" && track.caller != "zoomChange") {
            return nullptr;
        }
        const std::vector<ost::host::LogLine> lines = ost::host::logLines();
        for (size_t i = mStepLogFrom; i < lines.size(); ++i) {
            if (lines[i].tag != "FrameDropMonitor" || lines[i].sink != ost::host::Sink::Android) {
                continue;
            }
            char record[64] = {0};
            char label[64] = {0};
            const std::string body = logBody(lines[i].text);
            if (std::sscanf(body.c_str(), "xmlName %63s update %63s", record, label) != 2) {
                continue;
            }
            if ((std::string(record) == "ZOOM") == (track.caller == "zoomChange")) {
                return {{"counted", true}, {"record", record}, {"bucket", label}};
            }
        }
        return nullptr;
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
        const TimelineStep timeout{mScenario.timeline.empty() ? mScenario.start : mScenario.timeline.back().time,
                                   "node timeout (end of replay)", json::object(), "end"};
        for (unsigned long key : open) {
            mFrames->deActivateDetector(key);
        }
        settle();
        trackNodes(timeout);
        flush(*mBoot);
        flush(*mFrames);
        settle();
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
            json buckets = json::object();
            for (const auto& bucket : track.buckets) {
                json details = json::array();
                for (const ost::DroppedFrameDetail& detail : bucket.second) {
                    details.push_back({{"msgId", detail.msgId},
                                       {"dropedFrameCnt", detail.dropedFrameCnt},
                                       {"extraF", detail.extraF},
                                       {"extraA", detail.extraA},
                                       {"extraB", detail.extraB}});
                }
                buckets[bucket.first] = details;
            }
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
                             {"buckets", buckets},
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
                         {"end", mScenario.timeline.empty() ? mScenario.start : mScenario.timeline.back().time},
                         {"steps", mScenario.timeline.size()},
                         {"telvoAnswer", mScenario.device["telvo"]["answer"]},
                         {"configLoaded", proxy->mConfigLoaded}};
        return {{"scenario", scenario},
                {"launches", mLaunches},
                {"skippedLaunchEnds", mSkippedEnds},
                {"frameDropNodes", nodesJson()},
                {"monitoringEvents", telvo},
                {"dfxEvents", dfx},
                {"pending", pendingJson()},
                {"statistics", statistics},
                {"warnings", mWarnings},
                {"log", logJson()}};
    }

    const Scenario& mScenario;
    ost::BootPerfMonitor* mBoot;
    ost::FrameDropMonitor* mFrames;
    std::map<int64_t, std::unique_ptr<ost::ScopeBootMonitor>> mScopes;  // open scopes by scenario id
    uint64_t mPreviewKey = 0;                                           // key of the last preview start
    bool mFramesFiltered = false;
    size_t mStepLogFrom = 0;  // log lines before the current step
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

json replay(const Scenario& scenario)
{
    Replayer replayer(scenario);
    return replayer.run();
}

}  // namespace ostrec::engine
