// A rebuilt session as a result document of the shape `ostrec replay --json` gives (README, "The
// JSON document of replay --json"), with what the log did not hold marked: "notInLog" lists per
// launch, per node and for the session, "errors" the library's warning and error lines by kind,
// and "logcat" where in the input the session's lines were.
#include <algorithm>
#include <limits>

#include "SessionRebuild.h"

namespace ostrec::logcat {

using nlohmann::json;

namespace {

const char* verdictOf(bool rootChosen, int status, int threshold, int judgedCost)
{
    if (!rootChosen || status != 0) {
        return "incomplete";
    }
    if (threshold < 1) {
        return "no threshold";
    }
    return judgedCost >= 1 && judgedCost > threshold ? "slow" : "fast";
}

json stage(const std::string& name, int64_t begin, int64_t end)
{
    return {{"name", name}, {"kind", "stage"}, {"begin", begin}, {"end", end}, {"children", json::array()}};
}

// The earliest and latest moments a document names, its scenario's start and end.
struct Span {
    int64_t first = std::numeric_limits<int64_t>::max();
    int64_t last = 0;
    void add(int64_t at)
    {
        if (at > 0) {
            first = std::min(first, at);
            last = std::max(last, at);
        }
    }
};

uint64_t unsignedTime(int64_t at) { return at > 0 ? static_cast<uint64_t>(at) : 0; }

}  // namespace

json SessionRebuild::time(const When& when) const { return unsignedTime(mClock.resolve(when)); }

json SessionRebuild::launchJson(const Launch& launch, std::size_t index) const
{
    const bool judgedWhole = launch.rootChosen && launch.status == 0;
    const int64_t begin = std::max<int64_t>(launch.begin, 0);
    const int64_t end = std::max<int64_t>(launch.end, 0);
    json stages = json::array();
    json points = json::array();
    json notInLog = json::array({"itemType"});
    if (judgedWhole) {
        points.push_back({{"name", launch.beginPoint}, {"at", begin}});
        if (launch.firstFrameCost && !launch.processEnd.empty()) {
            const int64_t firstFrameEnd = begin + static_cast<int64_t>(*launch.firstFrameCost) * 1000;
            stages.push_back(stage("ROOT_begin->" + launch.processEnd, begin, firstFrameEnd));
            stages.push_back(stage(launch.processEnd + "->" + launch.endPoint, firstFrameEnd, end));
            points.push_back({{"name", launch.processEnd}, {"at", firstFrameEnd}});
            notInLog.push_back("stages other than the first frame and the close");
        } else {
            notInLog.push_back("stages");
        }
        points.push_back({{"name", launch.endPoint}, {"at", end}});
        notInLog.push_back("points between the begin and the end");
    } else {
        notInLog.push_back("stages");
        notInLog.push_back("points");
    }
    if (launch.cameras.empty()) {
        notInLog.push_back("cameras");
    }
    if (launch.judgedCost > 0 && launch.statistics.is_null()) {
        notInLog.push_back("statistics");
    }
    json costs = json::array();
    for (const StageCost& cost : launch.stageCosts) {
        costs.push_back({{"name", cost.name}, {"kind", cost.kind}, {"cost", cost.cost}});
        if (!cost.within.empty()) {
            costs.back()["within"] = cost.within;
        }
    }
    json out = {{"index", index},
                {"app", launch.app},
                {"cameras", launch.cameras},
                {"at", time(launch.at)},
                {"step", "line " + std::to_string(launch.line)},
                {"trigger", launch.trigger},
                {"beginPoint", launch.beginPoint},
                {"endPoint", launch.endPoint},
                {"begin", begin},
                {"end", end},
                {"status", launch.status},
                {"rootChosen", launch.rootChosen},
                {"cost", launch.cost},
                {"judgedCost", launch.judgedCost},
                {"scanCloseCost", launch.scanCloseCost},
                {"threshold", launch.threshold},
                {"additionalThreshold", launch.additionalThreshold},
                {"itemType", nullptr},
                {"inScanBlackList", launch.inScanBlackList},
                {"firstBoot", launch.firstBoot},
                {"firstBootDetail", launch.firstBootDetail},
                {"verdict", verdictOf(launch.rootChosen, launch.status, launch.threshold, launch.judgedCost)},
                {"scan", launch.scan},
                {"flushed", launch.flushed},
                {"reconfigured", launch.reconfigured},
                {"cameraScene", launch.cameraScene},
                {"statistics", launch.statistics},
                {"stages", stages},
                {"points", points},
                {"stageCosts", costs},
                {"notInLog", notInLog}};
    if (!launch.incomplete.empty()) {
        out["missing"] = launch.incomplete;
    }
    return out;
}

json SessionRebuild::nodeJson(const Node& node) const
{
    json drops = json::array();
    for (const Drop& drop : node.drops) {
        drops.push_back({{"at", time(drop.at)}, {"bucket", drop.bucket}, {"frame", drop.frame}, {"missing", drop.missing}});
    }
    json notInLog = json::array({"framesSeen"});
    if (!node.collected) {
        notInLog.push_back("firstFrame");
        notInLog.push_back("lastFrame");
        if (!node.withoutDrops) {
            notInLog.push_back("buckets");
        }
    }
    if (!node.closed) {
        notInLog.push_back("closed");
    }
    if (node.openedBy.empty()) {
        notInLog.push_back("opened");
    }
    if (!mClock.usable()) {
        notInLog.push_back("the drops' times");
    }
    json out = {{"key", node.key},
                {"parent", node.parent},
                {"type", node.type},
                {"caller", node.caller},
                {"scene", node.scene},
                {"jpegName", node.jpegName},
                {"opened", time(node.opened)},
                {"openedBy", node.openedBy},
                {"closed", node.closed ? time(*node.closed) : json(nullptr)},
                {"closedBy", node.closedBy},
                {"firstFrame", node.firstFrame ? json(*node.firstFrame) : json(nullptr)},
                {"lastFrame", node.lastFrame},
                {"framesSeen", 0},
                {"buckets", node.buckets},
                {"drops", drops},
                {"statistics", node.statistics},
                {"notInLog", notInLog}};
    if (!node.notCounted.empty()) {
        out["notCounted"] = node.notCounted;
    }
    return out;
}

json SessionRebuild::sendJson(const Send& send) const
{
    return {{"at", time(send.at)},
            {"step", "log"},
            {"monitor", send.monitor},
            {"caller", send.caller},
            {"records", send.records},
            {"fate", send.fate},
            {"verdict", send.verdict ? json(*send.verdict) : json(nullptr)},
            {"oldestDropped", send.oldestDropped},
            {"retry", send.retry}};
}

json SessionRebuild::statisticsJson() const
{
    json out = mRecord;
    out["file"] = "/data/vendor/camera/scanRecord.xml";
    out["periodStart"] = mPeriodStart ? time(*mPeriodStart) : json(0);
    return out;
}

json SessionRebuild::errorsJson() const
{
    std::vector<const ErrorKind*> kinds;
    for (const auto& entry : mErrors) {
        kinds.push_back(&entry.second);
    }
    std::stable_sort(kinds.begin(), kinds.end(), [](const ErrorKind* a, const ErrorKind* b) { return a->count > b->count; });
    json out = json::array();
    for (const ErrorKind* kind : kinds) {
        out.push_back({{"priority", std::string(1, kind->priority)},
                       {"unit", kind->unit},
                       {"function", kind->function},
                       {"text", kind->example},
                       {"count", kind->count},
                       {"first", time(kind->first)},
                       {"last", time(kind->last)}});
    }
    return out;
}

json SessionRebuild::notInLog() const
{
    json out = json::array({"frames: how many frames were filtered", "dfxEvents: the DFX events the library sent",
                            "framesSeen: how many frames each node saw",
                            "statistics: the counts of buckets that no update or daily report named"});
    if (!mConfigLoaded) {
        out.push_back("configLoaded: whether the configuration loaded");
    }
    if (!mPeriodStart) {
        out.push_back("statistics.periodStart: when the statistics period began");
    }
    if (!mStartSeen) {
        out.push_back("what the library counted, held and reported before the log began");
    }
    return out;
}

json SessionRebuild::scenarioJson(const std::string& file) const
{
    std::string answer = "unknown";
    for (const char* fate : {"sent", "unanswered", "refused"}) {
        for (const Send& send : mSends) {
            if (send.fate == fate) {
                answer = send.fate == "sent" ? "accept" : send.fate == "refused" ? "refuse" : "none";
            }
        }
    }
    std::string name = "session " + std::to_string(mIndex);
    if (mPid >= 0) {
        name += " (pid " + std::to_string(mPid) + ")";
    }
    return {{"name", name},
            {"description", "rebuilt from " + std::to_string(mUsed) + " of the library's log lines (input lines " +
                                std::to_string(mFirstLine) + " to " + std::to_string(mLastLine) + ")"},
            {"file", file},
            {"start", 0},
            {"end", 0},
            {"steps", mUsed},
            {"frames", 0},
            {"telvoAnswer", answer},
            {"configLoaded", mConfigLoaded.value_or(false)}};
}

json SessionRebuild::document(const std::string& file) const
{
    json document = json::object();
    json launches = json::array();
    for (std::size_t i = 0; i < mLaunches.size(); ++i) {
        launches.push_back(launchJson(mLaunches[i], i + 1));
    }
    json skipped = json::array();
    for (const SkippedEnd& end : mSkippedEnds) {
        skipped.push_back({{"at", time(end.at)}, {"step", end.caller}, {"reason", "no launch was being recorded"}});
    }
    json nodes = json::array();
    for (const Node& node : mNodes) {
        nodes.push_back(nodeJson(node));
    }
    json sends = json::array();
    for (const Send& send : mSends) {
        sends.push_back(sendJson(send));
    }
    Span span;
    for (const json& launch : launches) {
        span.add(launch["at"].get<int64_t>());
        span.add(launch["begin"].get<int64_t>());
        span.add(launch["end"].get<int64_t>());
    }
    for (const json& end : skipped) {
        span.add(end["at"].get<int64_t>());
    }
    for (const json& node : nodes) {
        span.add(node["opened"].get<int64_t>());
        span.add(node["closed"].is_null() ? 0 : node["closed"].get<int64_t>());
        for (const json& drop : node["drops"]) {
            span.add(drop["at"].get<int64_t>());
        }
    }
    for (const json& send : sends) {
        span.add(send["at"].get<int64_t>());
    }
    if (span.last == 0) {
        span.add(mLatestStamp);
    }
    json scenario = scenarioJson(file);
    scenario["start"] = unsignedTime(span.last == 0 ? 0 : span.first);
    scenario["end"] = unsignedTime(span.last);
    json warnings = json::array();
    if (mMalformed > 0) {
        warnings.push_back(std::to_string(mMalformed) + " of the library's lines could not be read whole (cut short, "
                                                        "or written by another version of the library)");
    }
    if (!mStartSeen) {
        warnings.push_back("the log begins after the library had started: what it counted and held before is not known");
    }
    if (!mClock.usable() || mClock.describe().find("taken as UTC") != std::string::npos) {
        warnings.push_back(mClock.describe());
    }
    document["scenario"] = std::move(scenario);
    document["launches"] = std::move(launches);
    document["skippedLaunchEnds"] = std::move(skipped);
    document["frameDropNodes"] = std::move(nodes);
    document["monitoringEvents"] = mEvents;
    document["reportSends"] = std::move(sends);
    document["dfxEvents"] = json::array();
    document["pending"] = {{"launchReports", mPendingLaunchLines}, {"frameDropReports", mPendingFrameItems}};
    document["statistics"] = statisticsJson();
    document["warnings"] = std::move(warnings);
    document["log"] = mLog;
    document["errors"] = errorsJson();
    if (mErrorsBeyondKinds > 0) {
        document["errorsOfFurtherKinds"] = mErrorsBeyondKinds;
    }
    document["notInLog"] = notInLog();
    document["logcat"] = {{"session", mIndex},
                          {"pid", mPid >= 0 ? json(mPid) : json(nullptr)},
                          {"firstLine", mFirstLine},
                          {"lastLine", mLastLine},
                          {"linesUsed", mUsed},
                          {"linesNotUnderstood", mMalformed},
                          {"times", mClock.describe()},
                          {"startSeen", mStartSeen}};
    return document;
}

}  // namespace ostrec::logcat
