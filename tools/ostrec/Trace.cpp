// The replay in the Trace Event Format ("traceEvents"), for Perfetto UI. Time stamps are
// microseconds from the scenario's start. Slices that overlap without nesting (sibling stages
// that overlap, a stage that outlives its parent, two library loads at once) go on separate
// tracks, so that the slices of every track nest.
#include <algorithm>
#include <string>
#include <vector>

#include "Render.h"

namespace ostrec {
namespace {

using nlohmann::json;

constexpr int kLaunchProcess = 1;
constexpr int kFrameDropProcess = 2;
constexpr int kLibraryProcess = 3;

// With a start of 5000000, a stamp of 5002500 gives 2500. A null stamp makes get throw, so callers
// test optional stamps first.
int64_t offset(const json& result, const json& stamp)
{
    const int64_t start = result["scenario"]["start"].get<int64_t>();
    return stamp.get<int64_t>() - start;
}

// A negative tid leaves the field out, so that the event describes the process instead of one
// thread.
json metadata(const char* name, int pid, int tid, const std::string& value)
{
    json event = {{"ph", "M"}, {"name", name}, {"pid", pid}, {"args", {{"name", value}}}};
    if (tid >= 0) {
        event["tid"] = tid;
    }
    return event;
}

// A negative duration becomes 0, so a node whose closing stamp precedes its opening one still
// gives a valid slice.
json slice(const std::string& name, const char* category, int pid, int tid, int64_t ts, int64_t dur, json args)
{
    return {{"ph", "X"}, {"name", name}, {"cat", category}, {"pid", pid}, {"tid", tid},
            {"ts", ts},  {"dur", dur < 0 ? 0 : dur},         {"args", std::move(args)}};
}

// Scope "t" ties the mark to its thread's track instead of drawing it across the process or the
// whole trace.
json instant(const std::string& name, const char* category, int pid, int tid, int64_t ts, json args)
{
    return {{"ph", "i"}, {"s", "t"}, {"name", name},  {"cat", category},
            {"pid", pid}, {"tid", tid}, {"ts", ts}, {"args", std::move(args)}};
}

// A span held back until all those of its launch are known, because placement needs them sorted.
// Both ends are offsets from the scenario's start.
struct Slice {
    std::string name;
    const char* category;
    int64_t begin;
    int64_t end;
    json args;
};

// Tracks of one kind (a launch's stages, its library loads): each slice goes on the first track
// where it nests in what is open there, else on a new track.
class Tracks {
public:
    Tracks(std::string title, int firstTid) : mTitle(std::move(title)), mFirstTid(firstTid) {}

    // Places the slices, longest first among those that begin together, and returns their events.
    void place(std::vector<Slice> slices, json& events)
    {
        // tidFor needs ascending begins, because it drops ended slices for good. At equal begins
        // the longer one must come first: 0-40 before 0-100 would push the longer slice onto a
        // second track. The stable sort keeps equal spans in the order they were collected, so a
        // parent stays above its child.
        std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
        });
        for (Slice& s : slices) {
            events.push_back(slice(s.name, s.category, kLaunchProcess, tidFor(s.begin, s.end), s.begin,
                                   s.end - s.begin, std::move(s.args)));
        }
    }

    int firstTid() const { return mFirstTid; }

    // Call after place, when mOpen has one entry for each track in use. atLeast also names tracks
    // that got no slice but may carry instants. The sort index equals the tid, which lists a
    // launch's stage tracks above its load tracks.
    void nameTracks(json& events, std::size_t atLeast) const
    {
        for (std::size_t i = 0; i < std::max(atLeast, mOpen.size()); ++i) {
            const int tid = mFirstTid + static_cast<int>(i);
            events.push_back(metadata("thread_name", kLaunchProcess, tid,
                                      i == 0 ? mTitle : mTitle + " (" + std::to_string(i + 1) + ")"));
            events.push_back({{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", kLaunchProcess}, {"tid", tid},
                              {"args", {{"sort_index", tid}}}});
        }
    }

private:
    // Takes the slices 0-100, 0-40, 30-60 and 50-90 in turn. The first two share track 0. 30-60
    // outlasts the open 0-40 there, so it opens track 1. For 50-90, the ended 0-40 is popped and
    // the slice fits inside 0-100, back on track 0.
    int tidFor(int64_t begin, int64_t end)
    {
        for (std::size_t i = 0; i < mOpen.size(); ++i) {
            std::vector<std::pair<int64_t, int64_t>>& open = mOpen[i];
            // The innermost open slice is last. One that ends exactly at begin counts as over, so
            // back-to-back slices share a track.
            while (!open.empty() && open.back().second <= begin) {
                open.pop_back();
            }
            if (open.empty() || end <= open.back().second) {
                open.emplace_back(begin, end);
                return mFirstTid + static_cast<int>(i);
            }
        }
        mOpen.push_back({{begin, end}});
        return mFirstTid + static_cast<int>(mOpen.size() - 1);
    }

    std::string mTitle;
    int mFirstTid;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> mOpen;  // per track, the slices still open
};

// The complete stages and loads as slices; a stage with only one end is an instant on the
// launch's first track.
void collectStages(json& events, const json& result, const json& stages, int instantTid, std::vector<Slice>& stageSlices,
                   std::vector<Slice>& loadSlices)
{
    // Children go into the same flat lists as their parents. The tree's shape is not passed on,
    // and nesting is worked out again from the times.
    for (const json& stage : stages) {
        const bool load = stage["kind"] == "load";
        const char* category = load ? "library load" : "stage";
        const std::string name = stage["name"].get<std::string>();
        if (!stage["begin"].is_null() && !stage["end"].is_null()) {
            const int64_t begin = offset(result, stage["begin"]);
            // An end before the begin is raised to it, which keeps the sort and the nesting test
            // valid and the cost at 0 or more.
            const int64_t end = std::max(begin, offset(result, stage["end"]));
            (load ? loadSlices : stageSlices)
                .push_back({name, category, begin, end, {{"cost_ms", static_cast<double>(end - begin) / 1000.0}}});
        } else {
            // At least one end must be set here: with neither, offset would be given null.
            const bool hasBegin = !stage["begin"].is_null();
            events.push_back(instant(name + (hasBegin ? " (begin only)" : " (end only)"), category, kLaunchProcess,
                                     instantTid, offset(result, hasBegin ? stage["begin"] : stage["end"]),
                                     json::object()));
        }
        collectStages(events, result, stage["children"], instantTid, stageSlices, loadSlices);
    }
}

void launchEvents(json& events, const json& result)
{
    events.push_back(metadata("process_name", kLaunchProcess, -1, "Launches"));
    for (const json& launch : result["launches"]) {
        const int index = launch["index"].get<int>();
        const std::string title = "launch #" + std::to_string(index) + " " + launch["app"].get<std::string>();
        // Up to 500 tracks of each kind per launch: stages from index * 1000, loads from + 500.
        Tracks stageTracks(title, index * 1000);
        // Launch 2 has its stages from tid 2000 and its loads from 2500.
        Tracks loadTracks(title + " library loads", index * 1000 + 500);
        const int stageTid = stageTracks.firstTid();
        std::vector<Slice> stageSlices;
        std::vector<Slice> loadSlices;
        json args = {{"app", launch["app"]},           {"cost_ms", launch["cost"]},
                     {"judged_ms", launch["judgedCost"]}, {"threshold_ms", launch["threshold"]},
                     {"verdict", launch["verdict"]},   {"begin", launch["beginPoint"]},
                     {"end", launch["endPoint"]},      {"trigger", launch["trigger"]}};
        // Only a launch that passes both tests gets a bar from its begin and end. Any other gets a
        // single mark at its "at" stamp, and its stages are still collected below.
        if (launch["status"] == 0 && launch["rootChosen"].get<bool>()) {
            const int64_t begin = offset(result, launch["begin"]);
            const int64_t end = offset(result, launch["end"]);
            stageSlices.push_back({title + " (" + std::to_string(launch["cost"].get<int>()) + " ms, " +
                                       launch["verdict"].get<std::string>() + ")",
                                   "launch", begin, std::max(begin, end), args});
            // Milliseconds to microseconds, widened before the multiplication so that a large cost
            // cannot overflow int. A begin of 5000 and a judged cost of 1200 end at 1205000.
            const int64_t judgedEnd = begin + static_cast<int64_t>(launch["judgedCost"].get<int>()) * 1000;
            // A judged span that ends with the launch would only repeat its bar. A shorter one
            // nests inside the launch, and a longer one is sorted first and encloses it.
            if (launch["judgedCost"].get<int>() > 0 && judgedEnd != end) {
                stageSlices.push_back({"judged " + std::to_string(launch["judgedCost"].get<int>()) + " ms", "judged",
                                       begin, judgedEnd, {{"judged_ms", launch["judgedCost"]}}});
            }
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
        // The launch and judged slices are already in stageSlices, so they stay ahead of stages
        // with the same span.
        collectStages(events, result, launch["stages"], stageTid, stageSlices, loadSlices);
        stageTracks.place(std::move(stageSlices), events);
        loadTracks.place(std::move(loadSlices), events);
        stageTracks.nameTracks(events, 1);
        loadTracks.nameTracks(events, 1);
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
        // Counts from 1 in this process, one track per node, so nodes that overlap in time need no
        // placement.
        ++tid;
        const std::string title = node["type"].get<std::string>() + " node " + std::to_string(node["key"].get<uint64_t>());
        events.push_back(metadata("thread_name", kFrameDropProcess, tid, title));
        const int64_t opened = offset(result, node["opened"]);
        // A node that never closed is drawn up to the scenario's end.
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

// The library's own trace markers (what a device's camera trace shows), one track per thread
// that wrote them, in the order the threads first wrote.
void libraryEvents(json& events, const json& result)
{
    const json& markers = result.value("libraryTrace", json::array());
    if (markers.empty()) {
        return;
    }
    events.push_back(metadata("process_name", kLibraryProcess, -1, "ostrec trace markers"));
    std::vector<std::string> threads;
    std::vector<std::vector<std::string>> open;  // per track, the names of its open slices
    for (const json& marker : markers) {
        const std::string thread = marker["thread"].get<std::string>();
        auto found = std::find(threads.begin(), threads.end(), thread);
        if (found == threads.end()) {
            threads.push_back(thread);
            open.emplace_back();
            found = threads.end() - 1;
            events.push_back(metadata("thread_name", kLibraryProcess, static_cast<int>(threads.size()), thread));
        }
        const int tid = static_cast<int>(found - threads.begin()) + 1;
        const int64_t ts = offset(result, marker["at"]);
        const std::string kind = marker["kind"].get<std::string>();
        if (kind == "counter") {
            events.push_back({{"ph", "C"}, {"name", marker["name"]}, {"cat", "ostrec"}, {"pid", kLibraryProcess}, {"tid", tid},
                              {"ts", ts}, {"args", {{"value", marker["value"]}}}});
        } else if (kind == "begin") {
            open[tid - 1].push_back(marker["name"].get<std::string>());
            events.push_back({{"ph", "B"}, {"name", marker["name"]}, {"cat", "ostrec"}, {"pid", kLibraryProcess},
                              {"tid", tid}, {"ts", ts}});
        } else if (!open[tid - 1].empty()) {  // an end with no slice open is dropped, as the trace does
            events.push_back({{"ph", "E"}, {"name", open[tid - 1].back()}, {"cat", "ostrec"},
                              {"pid", kLibraryProcess}, {"tid", tid}, {"ts", ts}});
            open[tid - 1].pop_back();
        }
    }
}

}  // namespace

nlohmann::json traceDocument(const nlohmann::json& result)
{
    json events = json::array();
    launchEvents(events, result);
    nodeEvents(events, result);
    libraryEvents(events, result);
    return {{"traceEvents", events},
            {"displayTimeUnit", "ms"},
            {"otherData",
             {{"scenario", result["scenario"]["name"]}, {"start_us", result["scenario"]["start"]}}}};
}

}  // namespace ostrec
