// The steps of a scenario flattened into its timeline (scopes, scan closes and library loads
// become primitive calls, a frame run stays one step) and played back in time order, frame runs
// generating their frames as their time comes.
#include "ScenarioInternal.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace ostrec {

using nlohmann::json;

void TimelineBuilder::addSteps(const json& steps, const std::string& place, double baseMs)
{
    if (!steps.is_array()) {
        mChecker.fail(place, "expected a list of steps, found " + typeName(steps));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        addStep(steps[i], place + "/" + std::to_string(i), baseMs);
    }
}

std::vector<TimelineStep> TimelineBuilder::finish(uint64_t start)
{
    std::stable_sort(mSteps.begin(), mSteps.end(), [](const Entry& a, const Entry& b) {
        return a.step.time != b.step.time ? a.step.time < b.step.time : a.order < b.order;
    });
    std::vector<TimelineStep> timeline;
    timeline.reserve(mSteps.size());
    for (Entry& entry : mSteps) {
        entry.step.order = entry.order;
        entry.step.time += start;
        timeline.push_back(std::move(entry.step));
    }
    return timeline;
}

void TimelineBuilder::addStep(const json& step, const std::string& place, double baseMs)
{
    mChecker.expectObject(step, place);
    if (!step.contains("call")) {
        mChecker.fail(place, "missing field \"call\" (the name of the call this step makes)");
    }
    const std::string call = mChecker.text(step["call"], place + "/call");
    const auto spec = callSpecs().find(call);
    if (spec == callSpecs().end()) {
        std::vector<std::string> names;
        for (const auto& entry : callSpecs()) {
            names.push_back(entry.first);
        }
        mChecker.fail(place + "/call", "unknown call \"" + call + "\" (expected one of: " + joinNames(names) + ")");
    }
    std::set<std::string> allowed = {"call", "at", "note"};
    json args = json::object();
    for (const Field& field : spec->second.fields) {
        allowed.insert(field.name);
    }
    mChecker.onlyKeys(step, place, allowed);
    for (const Field& field : spec->second.fields) {
        json value = mChecker.field(step, field, place);
        if (!value.is_null()) {
            args[field.name] = std::move(value);
        }
    }
    double atMs = 0.0;
    if (step.contains("at")) {
        atMs = mChecker.number(step["at"], place + "/at");
        if (atMs < 0) {
            mChecker.fail(place + "/at", "a step cannot come before the start (at " + step["at"].dump() + " ms)");
        }
        atMs = mChecker.millis(step["at"], place + "/at");
    } else {
        mChecker.fail(place, "missing field \"at\" (milliseconds from the start" +
                                 std::string(baseMs > 0 ? " of the enclosing scope)" : ")"));
    }
    atMs += baseMs;
    expand(call, std::move(args), place, atMs);
}

void TimelineBuilder::push(double atMs, std::string call, json args, const std::string& place)
{
    if (atMs > kMaxMs) {
        mChecker.fail(place, "this step falls " + std::to_string(static_cast<int64_t>(atMs)) +
                                 " ms after the start, beyond the last time a scenario can reach (" +
                                 std::to_string(static_cast<int64_t>(kMaxMs)) + " ms)");
    }
    TimelineStep step;
    step.time = static_cast<uint64_t>(std::llround(atMs * 1000.0));  // from the start, until finish()
    step.call = std::move(call);
    step.args = std::move(args);
    step.place = place;
    mSteps.push_back({std::move(step), mSteps.size()});
}

void TimelineBuilder::expand(const std::string& call, json args, const std::string& place, double atMs)
{
    if (call == "libraryLoad") {
        json scope = {{"name", args["path"]},
                      {"parent", args["parent"]},
                      {"type", "FILECACHE_COMPOSIT"},
                      {"checkCost", false},
                      {"minCostMs", 0},
                      {"durationMs", args["durationMs"]},
                      {"steps", json::array()}};
        expand("scope", std::move(scope), place, atMs);
        return;
    }
    if (call == "scope") {
        const double duration = args["durationMs"].get<double>();
        if (duration < 0) {
            mChecker.fail(place + "/durationMs", "a scope cannot last less than 0 ms");
        }
        const json children = args["steps"];
        args.erase("steps");
        args.erase("durationMs");
        args["scope"] = mNextScope++;
        push(atMs, "scopeBegin", args, place);
        addSteps(children, place + "/steps", atMs);
        push(atMs + duration, "scopeEnd", {{"scope", args["scope"]}}, place);
        return;
    }
    if (call == "scanClose") {
        const double duration = args["durationMs"].get<double>();
        if (duration < 0) {
            mChecker.fail(place + "/durationMs", "the close cannot last less than 0 ms");
        }
        push(atMs, "begin", {{"name", "SCANCLOSE"}, {"parent", "ROOT"}, {"type", "COMPOSIT"}, {"direction", "MIDDLE"}},
             place);
        push(atMs + duration, "scanClose", json::object(), place);
        return;
    }
    if (call == "frames") {
        expandFrames(std::move(args), place, atMs);
        return;
    }
    push(atMs, call, std::move(args), place);
}

void TimelineBuilder::expandFrames(json args, const std::string& place, double atMs)
{
    const int64_t count = args["count"].get<int64_t>();
    const double interval = args["intervalMs"].get<double>();
    const double lastMs = atMs + interval * static_cast<double>(count - 1);
    if (lastMs > kMaxMs) {
        mChecker.fail(place, "the run's last frame falls " + std::to_string(static_cast<int64_t>(lastMs)) +
                                 " ms after the start, beyond the last time a scenario can reach (" +
                                 std::to_string(static_cast<int64_t>(kMaxMs)) + " ms)");
    }
    std::map<int64_t, int64_t> missingBefore;
    for (std::size_t i = 0; i < args["drops"].size(); ++i) {
        const json& drop = args["drops"][i];
        const int64_t index = drop["index"].get<int64_t>();
        if (index >= count) {
            mChecker.fail(place + "/drops/" + std::to_string(i) + "/index",
                          "frame " + std::to_string(index) + " is not in a run of " + std::to_string(count) +
                              " frames (the first frame of a run, 0, cannot follow a drop)");
        }
        missingBefore[index] += drop["missing"].get<int64_t>();
    }
    json drops = json::array();
    for (const auto& [index, missing] : missingBefore) {
        drops.push_back({{"index", index}, {"missing", missing}});
    }
    args["drops"] = std::move(drops);
    args["atMs"] = atMs;
    push(atMs, "frameRun", std::move(args), place);
}

namespace {

// A frame run being played: where it stands and what its next frame is.
struct ActiveRun {
    uint64_t nextTime = 0;
    uint64_t order = 0;
    uint64_t next = 0;   // index of the next frame
    uint64_t count = 0;
    double atMs = 0.0;
    double intervalMs = 0.0;
    json drops;  // the run's own: its step may be gone while it plays
    std::size_t nextDrop = 0;
    TimelineFrame frame;  // stream and extras; the rest filled per frame
};

// Of two runs, the one whose next frame comes first (then the one written first) is on top.
bool runsAfter(const ActiveRun& a, const ActiveRun& b)
{
    return a.nextTime != b.nextTime ? a.nextTime > b.nextTime : a.order > b.order;
}

uint64_t frameTime(uint64_t start, const ActiveRun& run, uint64_t index)
{
    return start + static_cast<uint64_t>(std::llround((run.atMs + run.intervalMs * static_cast<double>(index)) * 1000.0));
}

ActiveRun startRun(const TimelineStep& step, uint64_t start)
{
    const json& a = step.args;
    ActiveRun run;
    run.order = step.order;
    run.count = a.at("count").get<uint64_t>();
    run.atMs = a.at("atMs").get<double>();
    run.intervalMs = a.at("intervalMs").get<double>();
    run.drops = a.at("drops");
    run.frame.stream = a.at("stream").get<int>();
    run.frame.extraF = a.at("extraF").get<float>();
    run.frame.extraA = a.at("extraA").get<uint32_t>();
    run.frame.extraB = a.at("extraB").get<uint32_t>();
    run.nextTime = frameTime(start, run, 0);
    return run;
}

}  // namespace

TimelinePlayer::TimelinePlayer(const Scenario& scenario)
    : mScenario(scenario), mSteps([&scenario, next = std::size_t{0}]() mutable {
          return next < scenario.timeline.size() ? &scenario.timeline[next++] : nullptr;
      })
{
}

void TimelinePlayer::play(const std::function<void(const TimelineStep&)>& onStep,
                          const std::function<void(const TimelineFrame&)>& onFrame)
{
    std::map<int, std::pair<uint64_t, uint64_t>> streams;  // stream -> (next frame id, next sequence)
    std::vector<ActiveRun> runs;                           // a heap: the run whose frame comes next on top
    mLastTime = mScenario.start;
    auto nextFrameFirst = [&runs](const TimelineStep* step) {
        if (runs.empty()) {
            return false;
        }
        const ActiveRun& top = runs.front();
        return step == nullptr || top.nextTime < step->time || (top.nextTime == step->time && top.order < step->order);
    };
    auto emit = [&](const TimelineFrame& frame) {
        mLastTime = frame.time;
        ++mPlayed;
        onFrame(frame);
    };
    for (;;) {
        const TimelineStep* step = mSteps();
        while (nextFrameFirst(step)) {
            std::pop_heap(runs.begin(), runs.end(), runsAfter);
            ActiveRun& run = runs.back();
            uint64_t missing = 0;
            if (run.nextDrop < run.drops.size() && run.drops[run.nextDrop].at("index").get<uint64_t>() == run.next) {
                missing = run.drops[run.nextDrop++].at("missing").get<uint64_t>();
            }
            auto& state = streams.try_emplace(run.frame.stream, uint64_t{1000}, uint64_t{1}).first->second;
            run.frame.time = run.nextTime;
            run.frame.frame = state.first;
            run.frame.sequence = static_cast<uint32_t>(state.second + missing);
            state.first += 1;
            state.second += 1 + missing;
            emit(run.frame);
            if (++run.next < run.count) {
                run.nextTime = frameTime(mScenario.start, run, run.next);
                std::push_heap(runs.begin(), runs.end(), runsAfter);
            } else {
                runs.pop_back();
            }
        }
        if (step == nullptr) {
            return;
        }
        if (step->call == "frameRun") {
            runs.push_back(startRun(*step, mScenario.start));
            std::push_heap(runs.begin(), runs.end(), runsAfter);
        } else if (step->call == "frame") {
            const json& a = step->args;
            TimelineFrame frame;
            frame.time = step->time;
            frame.frame = a.at("frame").get<uint64_t>();
            frame.sequence = a.at("sequence").get<uint32_t>();
            frame.stream = a.at("stream").get<int>();
            frame.extraF = a.at("extraF").get<float>();
            frame.extraA = a.at("extraA").get<uint32_t>();
            frame.extraB = a.at("extraB").get<uint32_t>();
            streams[frame.stream] = {frame.frame + 1, static_cast<uint64_t>(frame.sequence) + 1};
            emit(frame);
        } else {
            mLastTime = step->time;
            ++mPlayed;
            onStep(*step);
        }
    }
}

}  // namespace ostrec
