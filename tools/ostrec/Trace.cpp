// The replay in the Trace Event Format ("traceEvents"), for Perfetto UI and chrome://tracing.
// Time stamps are microseconds from the scenario's start.
#include "Render.h"

namespace ostrec {
namespace {

using nlohmann::json;

constexpr int kLaunchProcess = 1;
constexpr int kFrameDropProcess = 2;

int64_t offset(const json& result, const json& stamp)
{
    const int64_t start = result["scenario"]["start"].get<int64_t>();
    return stamp.get<int64_t>() - start;
}

json metadata(const char* name, int pid, int tid, const std::string& value)
{
    json event = {{"ph", "M"}, {"name", name}, {"pid", pid}, {"args", {{"name", value}}}};
    if (tid >= 0) {
        event["tid"] = tid;
    }
    return event;
}

json slice(const std::string& name, const char* category, int pid, int tid, int64_t ts, int64_t dur, json args)
{
    return {{"ph", "X"}, {"name", name}, {"cat", category}, {"pid", pid}, {"tid", tid},
            {"ts", ts},  {"dur", dur < 0 ? 0 : dur},         {"args", std::move(args)}};
}

json instant(const std::string& name, const char* category, int pid, int tid, int64_t ts, json args)
{
    return {{"ph", "i"}, {"s", "t"}, {"name", name},  {"cat", category},
            {"pid", pid}, {"tid", tid}, {"ts", ts}, {"args", std::move(args)}};
}

void stageEvents(json& events, const json& result, const json& stages, int stageTid, int loadTid)
{
    for (const json& stage : stages) {
        const bool load = stage["kind"] == "load";
        const int tid = load ? loadTid : stageTid;
        const char* category = load ? "library load" : "stage";
        const std::string name = stage["name"].get<std::string>();
        if (!stage["begin"].is_null() && !stage["end"].is_null()) {
            const int64_t begin = offset(result, stage["begin"]);
            const int64_t end = offset(result, stage["end"]);
            events.push_back(slice(name, category, kLaunchProcess, tid, begin, end - begin,
                                   {{"cost_ms", static_cast<double>(end - begin) / 1000.0}}));
        } else {
            const bool hasBegin = !stage["begin"].is_null();
            events.push_back(instant(name + (hasBegin ? " (begin only)" : " (end only)"), category, kLaunchProcess, tid,
                                     offset(result, hasBegin ? stage["begin"] : stage["end"]), json::object()));
        }
        stageEvents(events, result, stage["children"], stageTid, loadTid);
    }
}

void launchEvents(json& events, const json& result)
{
    events.push_back(metadata("process_name", kLaunchProcess, -1, "Launches"));
    for (const json& launch : result["launches"]) {
        const int index = launch["index"].get<int>();
        const int stageTid = index * 2;
        const int loadTid = index * 2 + 1;
        const std::string title = "launch #" + std::to_string(index) + " " + launch["app"].get<std::string>();
        events.push_back(metadata("thread_name", kLaunchProcess, stageTid, title));
        events.push_back(metadata("thread_name", kLaunchProcess, loadTid, title + " library loads"));
        events.push_back({{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", kLaunchProcess}, {"tid", stageTid},
                          {"args", {{"sort_index", stageTid}}}});
        events.push_back({{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", kLaunchProcess}, {"tid", loadTid},
                          {"args", {{"sort_index", loadTid}}}});
        json args = {{"app", launch["app"]},           {"cost_ms", launch["cost"]},
                     {"judged_ms", launch["judgedCost"]}, {"threshold_ms", launch["threshold"]},
                     {"verdict", launch["verdict"]},   {"begin", launch["beginPoint"]},
                     {"end", launch["endPoint"]},      {"trigger", launch["trigger"]}};
        if (launch["status"] == 0 && launch["rootChosen"].get<bool>()) {
            const int64_t begin = offset(result, launch["begin"]);
            const int64_t end = offset(result, launch["end"]);
            events.push_back(slice(title + " (" + std::to_string(launch["cost"].get<int>()) + " ms, " +
                                       launch["verdict"].get<std::string>() + ")",
                                   "launch", kLaunchProcess, stageTid, begin, end - begin, args));
            if (launch["threshold"].get<int>() > 0) {
                events.push_back(instant("threshold " + std::to_string(launch["threshold"].get<int>()) + " ms",
                                         "threshold", kLaunchProcess, stageTid,
                                         begin + static_cast<int64_t>(launch["threshold"].get<int>()) * 1000,
                                         json::object()));
            }
        } else {
            events.push_back(instant(title + " (cost unusable)", "launch", kLaunchProcess, stageTid,
                                     offset(result, launch["at"]), args));
        }
        stageEvents(events, result, launch["stages"], stageTid, loadTid);
        for (const json& point : launch["points"]) {
            events.push_back(instant(point["name"].get<std::string>(), "checkpoint", kLaunchProcess, stageTid,
                                     offset(result, point["at"]), json::object()));
        }
    }
}

void nodeEvents(json& events, const json& result)
{
    events.push_back(metadata("process_name", kFrameDropProcess, -1, "Frame-drop nodes"));
    int tid = 0;
    for (const json& node : result["frameDropNodes"]) {
        ++tid;
        const std::string title = node["type"].get<std::string>() + " node " + std::to_string(node["key"].get<uint64_t>());
        events.push_back(metadata("thread_name", kFrameDropProcess, tid, title));
        const int64_t opened = offset(result, node["opened"]);
        const int64_t closed = node["closed"].is_null() ? offset(result, result["scenario"]["end"])
                                                        : offset(result, node["closed"]);
        events.push_back(slice(title, "frame-drop node", kFrameDropProcess, tid, opened, closed - opened,
                               {{"caller", node["caller"]},
                                {"scene", node["scene"]},
                                {"parent", node["parent"]},
                                {"framesSeen", node["framesSeen"]},
                                {"closedBy", node["closedBy"]}}));
        for (const json& drop : node["drops"]) {
            events.push_back(instant(std::to_string(drop["missing"].get<int>()) + " frame(s) dropped", "drop",
                                     kFrameDropProcess, tid, offset(result, drop["at"]),
                                     {{"afterFrame", drop["frame"]}, {"bucket", drop["bucket"]}}));
        }
    }
}

}  // namespace

nlohmann::json traceDocument(const nlohmann::json& result)
{
    json events = json::array();
    launchEvents(events, result);
    nodeEvents(events, result);
    return {{"traceEvents", events},
            {"displayTimeUnit", "ms"},
            {"otherData",
             {{"scenario", result["scenario"]["name"]}, {"start_us", result["scenario"]["start"]}}}};
}

}  // namespace ostrec
