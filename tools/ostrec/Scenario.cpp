/*
 * Turns a scenario's JSON text into a checked timeline in time order and plays it back as steps
 * and frames. parseScenario hands each top-level step to TimelineBuilder while the text is still
 * being parsed; the builder validates it through Checker and flattens scopes into primitive steps,
 * timed from zero until finish() adds the start. A scenario can be written as one JSON line for
 * the head and one per step, and read back without repeating the checks. TimelinePlayer then
 * merges the steps with the frames it generates from frame runs. Bad input surfaces as an
 * InputError that names its place.
 */
#include "Scenario.h"

#include <algorithm>
#include <cstddef>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <date/date.h>

namespace ostrec {
namespace {

using nlohmann::json;

// Selects both the check in Checker::field and the wording in kindName, so a new kind needs a case
// in each. Int and UInt are held to 32 bits, while UInt64 takes the full unsigned range.
enum class Kind { Int, UInt, UInt64, FrameCount, Number, Millis, String, Bool, Choice, Steps, Drops };

// Also keeps the arithmetic in range: 1e9 ms become 1e12 microseconds, which fit a 64-bit integer
// with ample room for the start time added later.
constexpr double kMaxMs = 1e9;                              // a step's time or a duration (about 11 days)
constexpr uint64_t kMaxTimeMicros = 253402300799999999ULL;  // 9999-12-31T23:59:59.999999Z
// Below 2^53, so a frame index converts to double exactly when expandFrames and frameTime multiply
// it by the interval.
constexpr int64_t kMaxRunFrames = 1000000000000LL;          // frames of one run (a year at 30 000 frames/s)

// Describes one argument of a call. The fallback is handed on as it stands, without passing the
// checks for its kind, so it has to be a valid value of that kind or null. It is not looked at
// when the field is required.
struct Field {
    const char* name;
    Kind kind;
    bool required;
    json fallback;                      // default when absent (null: no default, left out)
    std::vector<std::string> choices;   // for Kind::Choice
};

// The fields are the complete list of keys a step with this call may carry besides "call", "at"
// and "note"; anything else is refused as unknown.
struct CallSpec {
    const char* help;
    std::vector<Field> fields;
};

const std::vector<std::string> kStageTypes = {"COMPOSIT", "LEAF", "FILECACHE_COMPOSIT"};
const std::vector<std::string> kDirections = {"LEFT", "MIDDLE", "RIGHT"};
const std::vector<std::string> kFilterTypes = {"Preview", "Video", "Snapshot", "ZoomChange"};
// Used by both the `telvo` step and the device set-up, so a name added here is accepted in both
// places.
const std::vector<std::string> kTelvoAnswers = {"accept", "refuse", "late", "none", "deferred"};

// The calls a scenario step may make. Defaults are the pipeline's usual values.
const std::map<std::string, CallSpec>& callSpecs()
{
    // Each row gives the call name, its help text and its fields as {name, kind, required,
    // fallback, choices}. The fields describe what a document may write, not what the player
    // receives: expand() rewrites `libraryLoad`, `scope`, `scanClose` and `frames` into other
    // steps. The table is built on the first call and copies the choice lists above, which must
    // exist by then.
    static const std::map<std::string, CallSpec> specs = {
        // Launch monitor.
        {"cameraOpen", {"BootPerfMonitor::cameraOpenAction", {{"camera", Kind::Int, false, 0, {}}}}},
        {"cameraClose", {"BootPerfMonitor::removeFromActiveList", {{"camera", Kind::Int, false, 0, {}}}}},
        {"appName", {"BootPerfMonitor::setAppName", {{"app", Kind::String, true, nullptr, {}}}}},
        {"configure",
         {"BootPerfMonitor::updateIndex", {{"camera", Kind::Int, false, 0, {}}, {"scene", Kind::Int, false, 0, {}}}}},
        {"begin",
         {"BootPerfMonitor::setBootMonitorPoint (begin)",
          {{"name", Kind::String, true, nullptr, {}},
           {"parent", Kind::String, false, "ROOT", {}},
           {"type", Kind::Choice, false, "COMPOSIT", kStageTypes},
           {"direction", Kind::Choice, false, "MIDDLE", kDirections}}}},
        {"end",
         {"BootPerfMonitor::setBootMonitorPoint (end)",
          {{"name", Kind::String, true, nullptr, {}},
           {"checkCost", Kind::Bool, false, false, {}},
           {"minCostMs", Kind::Int, false, 0, {}}}}},
        {"scope",
         {"ScopeBootMonitor for durationMs, with nested steps timed from its begin",
          {{"name", Kind::String, true, nullptr, {}},
           {"parent", Kind::String, false, "ROOT", {}},
           {"indexName", Kind::String, false, nullptr, {}},
           {"type", Kind::Choice, false, "COMPOSIT", kStageTypes},
           {"checkCost", Kind::Bool, false, false, {}},
           {"minCostMs", Kind::Int, false, 0, {}},
           {"durationMs", Kind::Millis, true, nullptr, {}},
           {"steps", Kind::Steps, false, json::array(), {}}}}},
        {"libraryLoad",
         {"a library load: a FILECACHE_COMPOSIT ScopeBootMonitor named after the library",
          {{"path", Kind::String, true, nullptr, {}},
           {"parent", Kind::String, false, "ROOT", {}},
           {"durationMs", Kind::Millis, true, nullptr, {}}}}},
        {"qrScan", {"BootPerfMonitor::qrScanAction", {{"value", Kind::Int, false, 1, {}}}}},
        {"preLaunch", {"BootPerfMonitor::preLaunchAction", {}}},
        {"scanFlag",
         {"BootPerfMonitor::setScanFlagValue",
          {{"value", Kind::Int, true, nullptr, {}}, {"caller", Kind::String, false, "system", {}}}}},
        {"request", {"BootPerfMonitor::reProcessCaptureReqCondMeet", {{"frame", Kind::Int, true, nullptr, {}}}}},
        {"result",
         {"BootPerfMonitor::reProcessCaptureResCondMeet, then processCaptureResAction when met",
          {{"frame", Kind::Int, true, nullptr, {}}}}},
        {"scanClose",
         {"the scan stage closes: SCANCLOSE begins, ends durationMs later, then pushJob2Queue",
          {{"durationMs", Kind::Millis, false, 30.0, {}}}}},
        {"pushJob", {"BootPerfMonitor::pushJob2Queue", {{"caller", Kind::String, false, "pipeline", {}}}}},
        {"thermalLevel", {"BootPerfMonitor::setThermelLevel", {{"level", Kind::Int, true, nullptr, {}}}}},
        {"cpuScene", {"BootPerfMonitor::setCpuSceneMode", {{"mode", Kind::Int, true, nullptr, {}}}}},
        {"sensorPosition", {"BootPerfMonitor::setSensorPosition", {{"position", Kind::Int, true, nullptr, {}}}}},
        {"vcmCode", {"BootPerfMonitor::setVcmCode", {{"code", Kind::Int, true, nullptr, {}}}}},
        {"satStatus", {"BootPerfMonitor::setSatStatus", {{"on", Kind::Bool, true, nullptr, {}}}}},
        {"autofocus",
         {"the autofocus values, then BootPerfMonitor::setAFParam",
          {{"focusTime", Kind::Int, true, nullptr, {}},
           {"ambientLight", Kind::Int, false, 0, {}},
           {"afSelector", Kind::Int, false, 0, {}},
           {"distance", Kind::Int, false, 0, {}},
           {"zoomRatio", Kind::Number, false, 1.0, {}}}}},
        {"firstFrameTime", {"BootPerfMonitor::SetFirstFrameTime", {}}},
        {"closeTime", {"BootPerfMonitor::SetCloseTime", {}}},
        {"shellTemperature",
         {"BootPerfMonitor::SetShellFrameTemperature, `calls` times", {{"calls", Kind::Int, false, 1, {}}}}},
        {"dailyReport", {"the daily statistics report, as its 24-hour timer would send it", {}}},
        // Device.
        {"deviceThermal", {"the device's thermal level", {{"level", Kind::Int, true, nullptr, {}}}}},
        {"telvo",
         {"how the monitoring service answers from now on",
          {{"answer", Kind::Choice, true, nullptr, kTelvoAnswers}, {"verdict", Kind::Int, false, 1, {}}}}},
        // Frame-drop monitor.
        {"previewStart",
         {"framework event 16387 (preview start); key defaults to the current time",
          {{"scene", Kind::UInt, false, 0, {}}, {"key", Kind::UInt64, false, nullptr, {}}}}},
        {"previewEnd",
         {"framework event 16388 (preview end); key defaults to the last preview start",
          {{"key", Kind::UInt64, false, nullptr, {}}}}},
        {"videoStop", {"framework event 16386 (video stop)", {}}},
        {"videoStart",
         {"FrameDropMonitor::setDropedVideoGeneralDetail",
          {{"scene", Kind::UInt, true, nullptr, {}}, {"type", Kind::Choice, false, "Video", kFilterTypes}}}},
        {"videoUpdate", {"FrameDropMonitor::Update", {{"begin", Kind::Bool, true, nullptr, {}}}}},
        {"snapshot", {"FrameDropMonitor::setDropedVideoSnapshotDetail", {{"scene", Kind::UInt, true, nullptr, {}}}}},
        {"bindJpeg",
         {"FrameDropMonitor::bindFrameDropDetector; timeMs defaults to the current time",
          {{"name", Kind::String, true, nullptr, {}}, {"timeMs", Kind::UInt64, false, nullptr, {}}}}},
        {"jpegDone", {"FrameDropMonitor::deActivateDetector(jpegName)", {{"name", Kind::String, true, nullptr, {}}}}},
        {"zoom",
         {"FrameDropMonitor::UpdateZoomData",
          {{"master", Kind::Int, false, 0, {}}, {"active", Kind::Int, true, nullptr, {}}}}},
        {"clearAll", {"FrameDropMonitor::clearAll", {}}},
        {"frame",
         {"FrameDropMonitor::onFilter for one frame",
          {{"frame", Kind::UInt64, true, nullptr, {}},
           {"sequence", Kind::UInt, true, nullptr, {}},
           {"stream", Kind::Int, false, 0, {}},
           {"extraF", Kind::Number, false, 0.0, {}},
           {"extraA", Kind::UInt, false, 0, {}},
           {"extraB", Kind::UInt, false, 0, {}}}}},
        {"frames",
         {"`count` frames of one stream, `intervalMs` apart; `drops` skip sequence numbers before a frame",
          {{"count", Kind::FrameCount, true, nullptr, {}},
           {"stream", Kind::Int, false, 0, {}},
           {"intervalMs", Kind::Millis, false, 33.3, {}},
           {"drops", Kind::Drops, false, json::array(), {}},
           {"extraF", Kind::Number, false, 33.3, {}},
           {"extraA", Kind::UInt, false, 0, {}},
           {"extraB", Kind::UInt, false, 0, {}}}}},
    };
    return specs;
}

// Words the kind for the missing-field message; the other messages name what they expect
// themselves.
std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::Int: return "an integer";
    case Kind::UInt: return "a non-negative integer";
    case Kind::UInt64: return "a non-negative integer";
    case Kind::FrameCount: return "a number of frames";
    case Kind::Number: return "a number";
    case Kind::Millis: return "milliseconds";
    case Kind::String: return "a string";
    case Kind::Bool: return "true or false";
    case Kind::Choice: return "one of the names";
    case Kind::Steps: return "a list of steps";
    case Kind::Drops: return "a list of drops";
    }
    return "a value";
}

// An empty list gives an empty text; "LEFT" and "RIGHT" give "LEFT, RIGHT".
std::string joinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

std::string typeName(const json& value)
{
    return std::string(value.type_name());
}

// Walks a scenario document, turning every problem into an InputError naming the JSON place.
class Checker {
public:
    explicit Checker(std::string file) : mFile(std::move(file)) {}

    // Ends in a throw on every path, so code after a failed check can rely on the value, and a
    // method that returns a value may finish with this call, as time() does. The document root has
    // the empty place and is shown as "/"; a problem in the third step of a.json reads "a.json: at
    // /steps/2: ...".
    [[noreturn]] void fail(const std::string& place, const std::string& problem) const
    {
        throw InputError(mFile + ": at " + (place.empty() ? "/" : place) + ": " + problem);
    }

    // Stops at the first key that is not allowed. The allowed names come from a set, so the
    // message lists them alphabetically. Callers run expectObject first, since the keys of a list
    // or a plain value would make no sense here.
    void onlyKeys(const json& object, const std::string& place, const std::set<std::string>& allowed) const
    {
        for (const auto& item : object.items()) {
            if (allowed.count(item.key()) == 0) {
                std::vector<std::string> names(allowed.begin(), allowed.end());
                fail(place + "/" + item.key(), "unknown field \"" + item.key() + "\" (expected one of: " +
                                                   joinNames(names) + ")");
            }
        }
    }

    void expectObject(const json& value, const std::string& place) const
    {
        if (!value.is_object()) {
            fail(place, "expected an object, found " + typeName(value));
        }
    }

    // An integer in [low, high]. A whole number too large for any integer arrives as a float:
    // it is out of range, not of the wrong type.
    template <class Integer>
    Integer integerIn(const json& value, const std::string& place, Integer low, Integer high) const
    {
        const std::string range = "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
        if (value.is_number_float() && std::isfinite(value.get<double>()) &&
            std::floor(value.get<double>()) == value.get<double>()) {
            fail(place, value.dump() + " is " + range);
        }
        // A fraction such as 1.5 is not whole, so it passes the test above and gets the type
        // message here, as do texts, booleans and null.
        if (!value.is_number_integer()) {
            fail(place, "expected an integer, found " + typeName(value) + " " + value.dump());
        }
        // The comparison is split by sign because the JSON value may hold a signed or an unsigned
        // 64-bit number. With the range -1 to 1000, the input 18446744073709551615 read as signed
        // would turn into -1 and pass; compared as unsigned it exceeds 1000 and is refused. `high`
        // must not be negative, since it is converted to unsigned; the ranges used here all
        // satisfy that.
        const bool belowZero = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
        const bool inRange = belowZero ? (low < 0 && value.get<int64_t>() >= static_cast<int64_t>(low))
                                       : (value.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                                          (low <= 0 || value.get<uint64_t>() >= static_cast<uint64_t>(low)));
        if (!inRange) {
            fail(place, value.dump() + " is " + range);
        }
        return value.get<Integer>();
    }

    int64_t integer(const json& value, const std::string& place, int64_t low, int64_t high) const
    {
        return integerIn<int64_t>(value, place, low, high);
    }

    uint64_t unsigned64(const json& value, const std::string& place) const
    {
        return integerIn<uint64_t>(value, place, 0, std::numeric_limits<uint64_t>::max());
    }

    // Milliseconds of a step's time or a duration: finite, 0 to kMaxMs.
    double millis(const json& value, const std::string& place) const
    {
        // number() has already refused values that are not finite, so two plain comparisons settle
        // the range.
        const double ms = number(value, place);
        if (ms < 0 || ms > kMaxMs) {
            fail(place, value.dump() + " ms is out of range (0 to " + std::to_string(static_cast<int64_t>(kMaxMs)) +
                            " ms, about 11 days)");
        }
        return ms;
    }

    double number(const json& value, const std::string& place) const
    {
        if (!value.is_number()) {
            fail(place, "expected a number, found " + typeName(value) + " " + value.dump());
        }
        // Integers are accepted too, and one beyond 2^53 is rounded to the nearest double.
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            fail(place, "expected a finite number");
        }
        return number;
    }

    std::string text(const json& value, const std::string& place) const
    {
        if (!value.is_string()) {
            fail(place, "expected a string, found " + typeName(value) + " " + value.dump());
        }
        return value.get<std::string>();
    }

    bool flag(const json& value, const std::string& place) const
    {
        if (!value.is_boolean()) {
            fail(place, "expected true or false, found " + typeName(value) + " " + value.dump());
        }
        return value.get<bool>();
    }

    // Accepts two notations for one moment: ISO text, or a whole number of microseconds since the
    // epoch. The number is in microseconds, unlike a step's "at" and the durations, which are
    // milliseconds. Any other type ends in the last fail().
    uint64_t time(const json& value, const std::string& place) const
    {
        if (value.is_string()) {
            uint64_t micros = 0;
            if (!parseIsoTime(value.get<std::string>(), micros)) {
                fail(place, "expected a time like \"2026-03-14T09:00:00Z\", found " + value.dump());
            }
            return micros;
        }
        if (value.is_number()) {
            return integerIn<uint64_t>(value, place, 0, kMaxTimeMicros);
        }
        fail(place, "expected a time (ISO text or microseconds since the epoch), found " + value.dump());
    }

    // Checks one field of a call and returns its value with the default filled in.
    json field(const json& step, const Field& spec, const std::string& place) const
    {
        // A wrong value is reported at the field itself, for example /steps/4/camera, while a
        // missing one is reported at the step, because the field has no place of its own in the
        // document.
        const std::string fieldPlace = place + "/" + spec.name;
        if (!step.contains(spec.name)) {
            if (spec.required) {
                fail(place, "missing field \"" + std::string(spec.name) + "\" (" + kindName(spec.kind) + ")");
            }
            // A null fallback travels back to addStep as the sign to leave the argument out.
            return spec.fallback;
        }
        // From here the field is present. An explicit null is checked like any other value and
        // refused by the kind's check; it does not stand for the default.
        const json& value = step.at(spec.name);
        switch (spec.kind) {
        case Kind::Int:
            return integer(value, fieldPlace, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        case Kind::UInt:
            // The largest 32-bit unsigned number still fits the signed 64-bit result of integer();
            // the full range of UInt64 does not and needs unsigned64().
            return integer(value, fieldPlace, 0, std::numeric_limits<uint32_t>::max());
        case Kind::UInt64:
            return unsigned64(value, fieldPlace);
        case Kind::FrameCount:
            return integer(value, fieldPlace, 1, kMaxRunFrames);
        case Kind::Number:
            return number(value, fieldPlace);
        case Kind::Millis:
            return millis(value, fieldPlace);
        case Kind::String:
            return text(value, fieldPlace);
        case Kind::Bool:
            return flag(value, fieldPlace);
        case Kind::Choice: {
            const std::string chosen = text(value, fieldPlace);
            if (std::find(spec.choices.begin(), spec.choices.end(), chosen) == spec.choices.end()) {
                fail(fieldPlace, "\"" + chosen + "\" is not one of: " + joinNames(spec.choices));
            }
            return chosen;
        }
        // Just the list itself is checked here. Its elements are checked later by addSteps, which
        // knows the time of the scope they belong to.
        case Kind::Steps:
            if (!value.is_array()) {
                fail(fieldPlace, "expected a list of steps, found " + typeName(value));
            }
            return value;
        case Kind::Drops:
            return drops(value, fieldPlace);
        }
        return value;
    }

    // Checks each drop by itself and rebuilds it from its two numbers. Order and repeated indexes
    // are left as given, and an index is not yet compared with the length of the run, which this
    // method does not know; expandFrames does both.
    json drops(const json& value, const std::string& place) const
    {
        if (!value.is_array()) {
            fail(place, "expected a list of drops, found " + typeName(value));
        }
        json checked = json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
            const std::string dropPlace = place + "/" + std::to_string(i);
            expectObject(value[i], dropPlace);
            onlyKeys(value[i], dropPlace, {"index", "missing"});
            if (!value[i].contains("index") || !value[i].contains("missing")) {
                fail(dropPlace, "a drop needs \"index\" (frame of the run) and \"missing\" (frames lost)");
            }
            // The index starts at 1 because frame 0 has no frame of the run before it, so nothing
            // can be missing there. The upper bound is the last index of the longest run allowed.
            checked.push_back({{"index", integer(value[i]["index"], dropPlace + "/index", 1, kMaxRunFrames - 1)},
                               {"missing", integer(value[i]["missing"], dropPlace + "/missing", 1, 100000)}});
        }
        return checked;
    }

private:
    std::string mFile;
};

// Builds the timeline from the (nested) steps; scopes and generated frames become primitives.
// Times are kept from the start until finish() is given it (a document may name its start after
// its steps).
class TimelineBuilder {
public:
    explicit TimelineBuilder(const Checker& checker) : mChecker(checker) {}

    // Serves the nested list of a scope as well as the top-level one. baseMs is the scope's
    // absolute begin in milliseconds from the start, and it is added to each step's own "at".
    // Nested scopes come back here through addStep and expand, so the recursion is as deep as the
    // document, which checkNesting limits beforehand.
    void addSteps(const json& steps, const std::string& place, double baseMs)
    {
        if (!steps.is_array()) {
            mChecker.fail(place, "expected a list of steps, found " + typeName(steps));
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            addStep(steps[i], place + "/" + std::to_string(i), baseMs);
        }
    }

    // The steps in time order (of two at one time, the one written first), timed from `start`.
    std::vector<TimelineStep> finish(uint64_t start)
    {
        // Times are compared as whole microseconds, so steps at 1.0001 ms and 1.0004 ms both stand
        // at 1000 and keep their written order. `order` differs for each entry, which makes the
        // result unambiguous.
        std::stable_sort(mSteps.begin(), mSteps.end(), [](const Entry& a, const Entry& b) {
            return a.step.time != b.step.time ? a.step.time < b.step.time : a.order < b.order;
        });
        std::vector<TimelineStep> timeline;
        timeline.reserve(mSteps.size());
        // The steps are moved out, so mSteps holds emptied entries afterwards and finish() can be
        // used once. Adding the same start to each time leaves the sorted order as it is.
        for (Entry& entry : mSteps) {
            entry.step.order = entry.order;
            entry.step.time += start;
            timeline.push_back(std::move(entry.step));
        }
        return timeline;
    }

    // Checks one step and passes it on to expand(). It works from the outside in: the object, the
    // call name, the permitted keys, the fields with their defaults, then the time. parseScenario
    // calls it directly for each top-level step, without addSteps.
    void addStep(const json& step, const std::string& place, double baseMs)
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
        // These three keys belong to the step, not to the call. "note" is accepted but not copied
        // into the arguments, so it does not reach the timeline.
        std::set<std::string> allowed = {"call", "at", "note"};
        json args = json::object();
        for (const Field& field : spec->second.fields) {
            allowed.insert(field.name);
        }
        mChecker.onlyKeys(step, place, allowed);
        // Runs after onlyKeys on purpose. For `appName` with the misspelt key "ap", the message
        // then names the unknown field "ap" instead of complaining that "app" is missing.
        for (const Field& field : spec->second.fields) {
            json value = mChecker.field(step, field, place);
            // Leaves an optional argument without a default out altogether, so `previewStart`
            // without "key" has no "key" in its arguments and the reader can tell that it was not
            // given.
            if (!value.is_null()) {
                args[field.name] = std::move(value);
            }
        }
        double atMs = 0.0;
        if (step.contains("at")) {
            atMs = mChecker.number(step["at"], place + "/at");
            // Tested before millis() so that a negative time gets a message about the start and
            // not the general range text.
            if (atMs < 0) {
                mChecker.fail(place + "/at", "a step cannot come before the start (at " + step["at"].dump() + " ms)");
            }
            atMs = mChecker.millis(step["at"], place + "/at");
        } else {
            mChecker.fail(place, "missing field \"at\" (milliseconds from the start" +
                                     std::string(baseMs > 0 ? " of the enclosing scope)" : ")"));
        }
        // "at" counts from the begin of the enclosing scope: a step at 20 inside a scope at 100
        // stands at 120, and deeper scopes add up in the same way.
        atMs += baseMs;
        expand(call, std::move(args), place, atMs);
    }

private:
    // `order` is the position at which the entry was added, which decides between steps at the
    // same time.
    struct Entry {
        TimelineStep step;
        std::size_t order;
    };

    void push(double atMs, std::string call, json args, const std::string& place)
    {
        // Each time and duration was limited on its own, but their sum was not: a scope at 9e8 ms
        // that lasts 2e8 ms would end at 1.1e9 ms, beyond the limit.
        if (atMs > kMaxMs) {
            mChecker.fail(place, "this step falls " + std::to_string(static_cast<int64_t>(atMs)) +
                                     " ms after the start, beyond the last time a scenario can reach (" +
                                     std::to_string(static_cast<int64_t>(kMaxMs)) + " ms)");
        }
        TimelineStep step;
        // Rounds to the nearest microsecond; truncating could lose one when the product comes out
        // slightly below a whole number.
        step.time = static_cast<uint64_t>(std::llround(atMs * 1000.0));  // from the start, until finish()
        step.call = std::move(call);
        step.args = std::move(args);
        step.place = place;
        // The size before the insertion becomes the order number, so entries count 0, 1, 2 in the
        // order they are pushed.
        mSteps.push_back({std::move(step), mSteps.size()});
    }

    // Rewrites one checked call into the primitive steps of the timeline. It relies on addStep
    // having filled in the defaults and does not test whether an argument exists. Calls not named
    // here pass through unchanged as one step.
    void expand(const std::string& call, json args, const std::string& place, double atMs)
    {
        if (call == "libraryLoad") {
            // Written as a scope without children, so a library load takes the same path as any
            // other scope. This object bypasses Checker::field, so it has to supply every argument
            // that the scope branch and its reader need.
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
            // Taken out before the erase below, which destroys the list inside `args`. Children
            // and duration are not needed in the begin step: both turn into steps of their own.
            const json children = args["steps"];
            args.erase("steps");
            args.erase("durationMs");
            // The number ties a scopeBegin to its scopeEnd, so scopes with the same name stay
            // apart.
            args["scope"] = mNextScope++;
            // Begin, children and end are pushed in this order so that equal times play properly.
            // For a scope at 10 lasting 5, a child at 5 and the scopeEnd both stand at 15, and the
            // child plays first because it was pushed first. A child timed beyond the duration is
            // accepted and plays after the scopeEnd.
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
            // All four arguments are spelled out because this step no longer passes through the
            // defaults of `begin`.
            push(atMs, "begin", {{"name", "SCANCLOSE"}, {"parent", "ROOT"}, {"type", "COMPOSIT"}, {"direction", "MIDDLE"}},
                 place);
            // The closing step needs no arguments; its time carries the duration.
            push(atMs + duration, "scanClose", json::object(), place);
            return;
        }
        if (call == "frames") {
            expandFrames(std::move(args), place, atMs);
            return;
        }
        push(atMs, call, std::move(args), place);
    }

    // A run of frames stays one step; TimelinePlayer generates its frames.
    void expandFrames(json args, const std::string& place, double atMs)
    {
        const int64_t count = args["count"].get<int64_t>();
        const double interval = args["intervalMs"].get<double>();
        // The first frame falls on atMs itself, so a run has one interval fewer than frames: 301
        // frames at 33.3 ms from 0 end at 9990 ms. The count is at least 1, as Checker::field
        // demands.
        const double lastMs = atMs + interval * static_cast<double>(count - 1);
        // push() looks only at the begin of the run, so the end has to be checked here.
        if (lastMs > kMaxMs) {
            mChecker.fail(place, "the run's last frame falls " + std::to_string(static_cast<int64_t>(lastMs)) +
                                     " ms after the start, beyond the last time a scenario can reach (" +
                                     std::to_string(static_cast<int64_t>(kMaxMs)) + " ms)");
        }
        // Merges drops at one index and sorts them. Drops of 1 before frame 5, 3 before frame 2
        // and 2 more before frame 5 become 3 before frame 2 and 3 before frame 5. The player walks
        // the list with a single forward cursor and would miss entries that were out of order or
        // repeated.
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
        // Kept as an unrounded number beside the step's rounded time, so that each frame's time
        // can be computed from the exact begin.
        args["atMs"] = atMs;
        push(atMs, "frameRun", std::move(args), place);
    }

    // Borrowed, so the Checker has to outlive the builder; parseScenario declares it first.
    const Checker& mChecker;
    std::vector<Entry> mSteps;
    int64_t mNextScope = 1;
};

void checkStringList(const Checker& checker, const json& value, const std::string& place)
{
    if (!value.is_array()) {
        checker.fail(place, "expected a list of package names, found " + typeName(value));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        checker.text(value[i], place + "/" + std::to_string(i));
    }
}

// Checks the shape, key names, types and 32-bit ranges of a configuration. It returns nothing and
// fills nothing in: checkDevice stores the document as it was given, so an optional field that is
// missing stays missing.
void checkConfig(const Checker& checker, const json& config, const std::string& place)
{
    checker.expectObject(config, place);
    checker.onlyKeys(config, place, {"apps", "items"});
    if (config.contains("apps")) {
        checker.expectObject(config["apps"], place + "/apps");
        checker.onlyKeys(config["apps"], place + "/apps", {"ScanApp", "FaceUnlockApp", "CameraModeApp"});
        for (const auto& list : config["apps"].items()) {
            checkStringList(checker, list.value(), place + "/apps/" + list.key());
        }
    }
    // "items" is required, though the list may be empty; "apps" above may be left out.
    if (!config.contains("items") || !config["items"].is_array()) {
        checker.fail(place, "a configuration needs \"items\": a list of {\"name\", \"defaultError\", ...}");
    }
    for (std::size_t i = 0; i < config["items"].size(); ++i) {
        const json& item = config["items"][i];
        const std::string itemPlace = place + "/items/" + std::to_string(i);
        checker.expectObject(item, itemPlace);
        checker.onlyKeys(item, itemPlace, {"name", "defaultError", "defaultFirstFrame2ScanClose", "thresholds"});
        if (!item.contains("name") || !item.contains("defaultError")) {
            checker.fail(itemPlace, "an item needs \"name\" and \"defaultError\"");
        }
        checker.text(item["name"], itemPlace + "/name");
        checker.integer(item["defaultError"], itemPlace + "/defaultError", std::numeric_limits<int32_t>::min(),
                        std::numeric_limits<int32_t>::max());
        if (item.contains("defaultFirstFrame2ScanClose")) {
            checker.integer(item["defaultFirstFrame2ScanClose"], itemPlace + "/defaultFirstFrame2ScanClose",
                            std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        }
        if (!item.contains("thresholds")) {
            continue;
        }
        if (!item["thresholds"].is_array()) {
            checker.fail(itemPlace + "/thresholds", "expected a list of {\"app\", \"error\", \"additionalError\"}");
        }
        for (std::size_t t = 0; t < item["thresholds"].size(); ++t) {
            const json& entry = item["thresholds"][t];
            const std::string entryPlace = itemPlace + "/thresholds/" + std::to_string(t);
            checker.expectObject(entry, entryPlace);
            checker.onlyKeys(entry, entryPlace, {"app", "error", "additionalError"});
            if (!entry.contains("app") || !entry.contains("error")) {
                checker.fail(entryPlace, "a threshold needs \"app\" and \"error\"");
            }
            checker.text(entry["app"], entryPlace + "/app");
            checker.integer(entry["error"], entryPlace + "/error", std::numeric_limits<int32_t>::min(),
                            std::numeric_limits<int32_t>::max());
            if (entry.contains("additionalError")) {
                checker.integer(entry["additionalError"], entryPlace + "/additionalError",
                                std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            }
        }
    }
}

// Record and bucket names are free and only the counts are checked, from 0 to the largest 32-bit
// signed number. A name outside the usual buckets therefore passes.
void checkCounts(const Checker& checker, const json& group, const std::string& place)
{
    checker.expectObject(group, place);
    for (const auto& record : group.items()) {
        const std::string recordPlace = place + "/" + record.key();
        checker.expectObject(record.value(), recordPlace);
        for (const auto& bucket : record.value().items()) {
            checker.integer(bucket.value(), recordPlace + "/" + bucket.key(), 0, std::numeric_limits<int32_t>::max());
        }
    }
}

// Checks the device set-up and fills in the defaults.
json checkDevice(const Checker& checker, const json& given, uint64_t start)
{
    // Starts from a complete set of defaults, and each block below overwrites just what the
    // document gives. The statistics period is derived from `start`, so the caller must have
    // settled the scenario's start time first.
    json device = {{"memory", {{"totalMB", 8192}, {"availableMB", 3072}, {"freeMB", 1024}}},
                   {"cpuFreqKHz", 2400000},
                   {"thermalLevel", 1},
                   {"shellFrameTemperature", 36},
                   {"telvo", {{"answer", "accept"}, {"verdict", 0}}},
                   {"eventAgency", true},
                   {"properties", json::object()},
                   {"statistics", {{"periodStart", start - 3600ULL * 1000000ULL}}}};
    // Both a missing "device" and an explicit null arrive here as null and mean the defaults.
    if (given.is_null()) {
        return device;
    }
    const std::string place = "/device";
    checker.expectObject(given, place);
    checker.onlyKeys(given, place,
                     {"productName", "config", "configFile", "properties", "memory", "cpuFreqKHz", "thermalLevel",
                      "shellFrameTemperature", "telvo", "eventAgency", "statistics"});
    if (given.contains("config") && given.contains("configFile")) {
        checker.fail(place, "give either \"config\" or \"configFile\", not both");
    }
    if (given.contains("productName")) {
        device["productName"] = checker.text(given["productName"], place + "/productName");
    }
    if (given.contains("config")) {
        checkConfig(checker, given["config"], place + "/config");
        device["config"] = given["config"];
    }
    if (given.contains("configFile")) {
        device["configFile"] = checker.text(given["configFile"], place + "/configFile");
    }
    if (given.contains("properties")) {
        checker.expectObject(given["properties"], place + "/properties");
        for (const auto& property : given["properties"].items()) {
            device["properties"][property.key()] =
                checker.text(property.value(), place + "/properties/" + property.key());
        }
    }
    if (given.contains("memory")) {
        checker.expectObject(given["memory"], place + "/memory");
        checker.onlyKeys(given["memory"], place + "/memory", {"totalMB", "availableMB", "freeMB"});
        // Replaces single values: {"freeMB": 512} keeps the total of 8192 and the 3072 available.
        // Each amount may be 0 to 16777216.
        for (const auto& item : given["memory"].items()) {
            device["memory"][item.key()] =
                checker.integer(item.value(), place + "/memory/" + item.key(), 0, 1 << 24);
        }
    }
    if (given.contains("cpuFreqKHz")) {
        device["cpuFreqKHz"] = checker.integer(given["cpuFreqKHz"], place + "/cpuFreqKHz", 0, 100000000);
    }
    if (given.contains("thermalLevel")) {
        // Null is a value of its own here: it is stored as null, while leaving the field out keeps
        // the default of 1. The json(...) wrappers give both branches one type.
        device["thermalLevel"] = given["thermalLevel"].is_null()
                                     ? json(nullptr)
                                     : json(checker.integer(given["thermalLevel"], place + "/thermalLevel", -1, 1000));
    }
    if (given.contains("shellFrameTemperature")) {
        device["shellFrameTemperature"] =
            checker.integer(given["shellFrameTemperature"], place + "/shellFrameTemperature", -100, 200);
    }
    if (given.contains("telvo")) {
        const json& telvo = given["telvo"];
        checker.expectObject(telvo, place + "/telvo");
        checker.onlyKeys(telvo, place + "/telvo", {"answer", "verdict"});
        if (telvo.contains("answer")) {
            const std::string answer = checker.text(telvo["answer"], place + "/telvo/answer");
            if (std::find(kTelvoAnswers.begin(), kTelvoAnswers.end(), answer) == kTelvoAnswers.end()) {
                checker.fail(place + "/telvo/answer", "\"" + answer + "\" is not one of: " + joinNames(kTelvoAnswers));
            }
            device["telvo"]["answer"] = answer;
            // The verdict follows the answer unless it is given: "accept" yields 0, any other
            // answer 1. This has to run before the block below, which lets an explicit verdict
            // win. With a verdict alone the answer stays "accept".
            device["telvo"]["verdict"] = answer == "accept" ? 0 : 1;
        }
        if (telvo.contains("verdict")) {
            device["telvo"]["verdict"] =
                checker.integer(telvo["verdict"], place + "/telvo/verdict", std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<int32_t>::max());
        }
    }
    if (given.contains("eventAgency")) {
        device["eventAgency"] = checker.flag(given["eventAgency"], place + "/eventAgency");
    }
    if (given.contains("statistics")) {
        // Records that the document named statistics at all, even as an empty object; afterwards
        // the default period start alone could not tell the two cases apart.
        device["statisticsGiven"] = true;
        const json& stats = given["statistics"];
        checker.expectObject(stats, place + "/statistics");
        checker.onlyKeys(stats, place + "/statistics", {"periodStart", "boot", "frame"});
        if (stats.contains("periodStart")) {
            device["statistics"]["periodStart"] = checker.time(stats["periodStart"], place + "/statistics/periodStart");
        }
        // Neither group has a default, so one that is not given remains absent from the result.
        for (const char* group : {"boot", "frame"}) {
            if (stats.contains(group)) {
                checkCounts(checker, stats[group], place + "/statistics/" + group);
                device["statistics"][group] = stats[group];
            }
        }
    }
    return device;
}

// Deeper documents are refused before they are parsed: no scenario needs them, and a parser or a
// checker that follows the nesting must not run out of stack or memory on hostile input.
constexpr int kMaxNesting = 100;

}  // namespace

// Finds the first array or object nested deeper than kMaxNesting, outside strings.
void checkNesting(const std::string& file, const std::string& text)
{
    // Counts brackets in one pass without recursion, so the scan itself needs no stack for deep
    // input. It does not compare the kinds of brackets or check the syntax; unbalanced text passes
    // through and is left to the parser.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so the quote in "a\"[" does not end the string and the
            // bracket after it is not counted.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Counts before comparing: level 100 is accepted, and the bracket that opens level 101
            // is the one reported.
            if (++depth > kMaxNesting) {
                throw InputError(placeInText(file, text, i, "nested deeper than " + std::to_string(kMaxNesting) +
                                                                " levels of arrays and objects"));
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

namespace {

// "a/b.json" gives "a", "/b.json" gives "/", and a bare "b.json" gives ".".
std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

std::string placeInText(const std::string& file, const std::string& text, std::size_t offset,
                        const std::string& problem)
{
    // An offset past the end is moved to the end, so an error at the end of the input still gets a
    // position.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    // Lines and columns start at 1, and a column counts bytes, so a character of several bytes
    // advances it by more than one. In "{", a line break and " x", offset 3 is the x and gives
    // 2:2.
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + problem;
}

nlohmann::json parseJsonText(const std::string& file, const std::string& text,
                             const nlohmann::json::parser_callback_t& callback)
{
    // Runs before the parser so that text nested too deeply does not reach it or the callback.
    checkNesting(file, text);
    try {
        return nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's message reads "[json.exception.parse_error.101] parse error at line 3, column 5:
        // syntax error while parsing ..."; keep the part after the position.
        std::string what = error.what();
        // The inner search passes over the bracketed prefix, where the words are joined by an
        // underscore, and the outer one finds the first colon after the position. If either is
        // missing, the whole message is kept.
        const std::size_t colon = what.find(": ", what.find("parse error"));
        std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
        // The library counts bytes from 1 and uses 0 when it has no position, which falls back to
        // the start of the text.
        const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
        throw InputError(placeInText(file, text, offset, "invalid JSON: " + problem));
    } catch (const nlohmann::json::out_of_range& error) {
        // A number beyond the range of double: "[json.exception.out_of_range.406] number overflow
        // parsing '8E8888'". The library gives no position; the first occurrence of the number
        // is where it stands.
        const std::string what = error.what();
        const std::size_t open = what.find('\'');
        const std::size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
        // Takes the digits between the first pair of quotes. When there is no such pair the number
        // stays empty, the position falls back to the start and the library's message is shown in
        // full.
        const std::string number = close == std::string::npos ? "" : what.substr(open + 1, close - open - 1);
        const std::size_t offset = number.empty() ? 0 : text.find(number);
        throw InputError(placeInText(file, text, offset == std::string::npos ? 0 : offset,
                                     "number out of range: " + (number.empty() ? what : number)));
    }
}

std::string readTextFile(const std::string& path)
{
    // Binary mode keeps the bytes as stored, so the positions in messages match the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path + ": cannot be read");
    }
    std::ostringstream content;
    // An empty file sets the fail bit of `content`, which is not tested, so the result is an empty
    // text that the parser then refuses.
    content << in.rdbuf();
    if (in.bad()) {
        throw InputError(path + ": cannot be read");
    }
    return content.str();
}

// Checks happen in two phases. Steps are checked while the text is parsed, so a bad step is
// reported ahead of a syntax error further on or a bad "name". The remaining top-level fields
// follow once the document is complete.
Scenario parseScenario(const std::string& file, const std::string& text)
{
    const Checker checker(file);
    TimelineBuilder builder(checker);
    // Each step of the top-level list is checked and flattened as soon as the parser has read it,
    // then dropped: the document never holds the steps, whatever their number.
    std::string key;        // the top-level key being read
    // Together with the depth tests below, this separates the top-level list from the "steps"
    // lists of scopes, which lie deeper and arrive as part of their enclosing step.
    bool inSteps = false;   // the parser is inside the top-level "steps" list
    std::size_t index = 0;  // of the next step in it
    const json doc = parseJsonText(file, text, [&](int depth, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        // Depth 1 is the level of the root object's members. The key event comes before the event
        // of its value, so `key` is set by the time the list opens.
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
        } else if (depth == 1 && (event == Event::array_start || event == Event::array_end)) {
            // Opening any other top-level list, or closing one, turns the flag off, so elements of
            // other lists are not taken for steps.
            inSteps = event == Event::array_start && key == "steps";
            index = 0;
        } else if (inSteps && depth == 2 &&
                   (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            // Plain values and lists are passed on as well, so a number among the steps is refused
            // by addStep with its index instead of slipping through.
            builder.addStep(parsed, "/steps/" + std::to_string(index++), 0.0);
            // Returning false makes the parser discard the element, which leaves "steps" in the
            // document as an empty list.
            return false;
        }
        return true;
    });
    checker.expectObject(doc, "");
    checker.onlyKeys(doc, "", {"name", "description", "start", "device", "steps"});
    Scenario scenario;
    scenario.file = file;
    scenario.baseDir = directoryOf(file);
    scenario.name = doc.contains("name") ? checker.text(doc["name"], "/name") : file;
    scenario.description = doc.contains("description") ? checker.text(doc["description"], "/description") : "";
    // The text is a constant of the program, so a failure here would be a programming error and
    // not an InputError.
    if (!parseIsoTime("2026-03-14T09:00:00Z", scenario.start)) {
        throw std::logic_error("default start time does not parse");
    }
    if (doc.contains("start")) {
        scenario.start = checker.time(doc["start"], "/start");
    }
    scenario.device = checkDevice(checker, doc.contains("device") ? doc["device"] : json(), scenario.start);
    // Tested before the access below, because reading a missing key of a constant JSON object with
    // [] is undefined.
    if (!doc.contains("steps")) {
        checker.fail("", "missing field \"steps\" (the list of timed calls)");
    }
    builder.addSteps(doc["steps"], "/steps", 0.0);  // refuses a "steps" that is not a list (a list is empty here)
    // Must come after "start" has been read: until now the steps hold times relative to it.
    scenario.timeline = builder.finish(scenario.start);
    return scenario;
}

Scenario loadScenarioFile(const std::string& path)
{
    return parseScenario(path, readTextFile(path));
}

namespace {

// The key names must match those in stepFromJson, which throws when one is missing.
json stepJson(const TimelineStep& step)
{
    return {{"time", step.time}, {"call", step.call}, {"args", step.args}, {"place", step.place}, {"order", step.order}};
}

TimelineStep stepFromJson(const json& step)
{
    return {step.at("time").get<uint64_t>(), step.at("call").get<std::string>(), step.at("args"),
            step.at("place").get<std::string>(), step.at("order").get<uint64_t>()};
}

}  // namespace

void Scenario::writeNormalized(std::ostream& out) const
{
    // Each value is written without indentation, and line breaks inside strings are escaped, so
    // one JSON value takes exactly one line; the readers split the text by lines and depend on
    // this. baseDir is not part of the head.
    out << json{{"file", file}, {"name", name}, {"description", description}, {"start", start}, {"device", device}}
        << "\n";
    // Written in timeline order. Neither the readers nor the player sort again, and `order` goes
    // along because the player needs it for equal times.
    for (const TimelineStep& step : timeline) {
        out << stepJson(step) << "\n";
    }
}

// Reads just the first line and leaves the stream at the first step. The timeline stays empty, so
// a caller can fetch the steps one at a time with readNormalizedStep instead of holding them all.
Scenario Scenario::readNormalizedHead(std::istream& in)
{
    std::string line;
    if (!std::getline(in, line)) {
        throw std::runtime_error("the checked scenario is empty");
    }
    const json head = json::parse(line);
    Scenario scenario;
    scenario.file = head.at("file").get<std::string>();
    scenario.name = head.at("name").get<std::string>();
    scenario.description = head.at("description").get<std::string>();
    scenario.start = head.at("start").get<uint64_t>();
    scenario.device = head.at("device");
    return scenario;
}

bool Scenario::readNormalizedStep(std::istream& in, TimelineStep& step)
{
    std::string line;
    // The end of the stream returns false and leaves `step` as it was. A line that is not valid
    // JSON, including a blank one, throws.
    if (!std::getline(in, line)) {
        return false;
    }
    step = stepFromJson(json::parse(line));
    return true;
}

Scenario Scenario::readNormalized(std::istream& in)
{
    Scenario scenario = readNormalizedHead(in);
    TimelineStep step;
    while (readNormalizedStep(in, step)) {
        scenario.timeline.push_back(std::move(step));
    }
    return scenario;
}

// date::parse leaves its fields unset on a failed read, which GCC takes for a use before
// initialisation once it inlines the parser; the stream's fail bit is checked instead.
// (clang has no such warning, and refuses the unknown name.)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Returns false for text it does not accept and sets `micros` only on success, so a caller's
// earlier value survives a failure.
bool parseIsoTime(const std::string& text, uint64_t& micros)
{
    // Only "YYYY-MM-DDTHH:MM:SS[.ffffff]Z": date::parse alone would also take signs, fewer digits
    // and trailing text.
    static const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?Z)");
    if (!std::regex_match(text, shape)) {
        return false;
    }
    std::istringstream in(text);
    date::sys_time<std::chrono::microseconds> time;
    in >> date::parse("%FT%TZ", time);
    // The pattern checks digits, not the calendar: 2026-02-30 matches it and is refused by
    // date::parse. Times before 1970 are refused because the result is unsigned.
    if (in.fail() || time.time_since_epoch().count() < 0) {
        return false;
    }
    micros = static_cast<uint64_t>(time.time_since_epoch().count());
    return true;
}
#pragma GCC diagnostic pop

std::string formatIsoTime(uint64_t micros)
{
    const date::sys_time<std::chrono::microseconds> time{std::chrono::microseconds(micros)};
    std::string text = date::format("%FT%T", date::floor<std::chrono::seconds>(time));
    const uint64_t fraction = micros % 1000000ULL;
    // A whole second is printed without a fraction. Otherwise at least one digit is not zero, so
    // trimming the zeros below leaves something behind the point.
    if (fraction != 0) {
        // Adding a million and cutting off the leading 1 keeps the zeros in front: 45000 becomes
        // 1045000, then "045000", and after trimming "045".
        std::string digits = std::to_string(fraction + 1000000ULL).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "Z";
}

namespace {

// A frame run being played: where it stands and what its next frame is.
struct ActiveRun {
    // The heap is ordered by this time, so it may change only while the run is out of the heap.
    uint64_t nextTime = 0;
    uint64_t order = 0;
    uint64_t next = 0;   // index of the next frame
    uint64_t count = 0;
    double atMs = 0.0;
    double intervalMs = 0.0;
    json drops;  // the run's own: its step may be gone while it plays
    // A cursor into `drops` that moves forward only, which works because expandFrames sorted the
    // list.
    std::size_t nextDrop = 0;
    TimelineFrame frame;  // stream and extras; the rest filled per frame
};

// Of two runs, the one whose next frame comes first (then the one written first) is on top.
bool runsAfter(const ActiveRun& a, const ActiveRun& b)
{
    // The standard heap functions put the greatest element on top, so "greater" has to mean
    // "later" for the earliest frame to surface.
    return a.nextTime != b.nextTime ? a.nextTime > b.nextTime : a.order > b.order;
}

uint64_t frameTime(uint64_t start, const ActiveRun& run, uint64_t index)
{
    // Computed from the index each time, so rounding errors do not add up. At 33.3333 ms, frame 3
    // falls on 99999.9 and rounds to 100000 microseconds, while adding a rounded 33333 three times
    // would give 99999.
    return start + static_cast<uint64_t>(std::llround((run.atMs + run.intervalMs * static_cast<double>(index)) * 1000.0));
}

// Copies everything the run needs out of the step, so the step may vanish afterwards. The count
// has to be at least 1, because play() emits the first frame before it compares with the count.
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

// The steps come from a function that returns a pointer to the next step, or null at the end. Here
// it walks the scenario's own timeline, so the scenario must outlive the player. The position
// lives in the function and is not reset, so a second play() would find no steps.
TimelinePlayer::TimelinePlayer(const Scenario& scenario)
    : mScenario(scenario), mSteps([&scenario, next = std::size_t{0}]() mutable {
          return next < scenario.timeline.size() ? &scenario.timeline[next++] : nullptr;
      })
{
}

// Merges two sources by time: the steps, already sorted, and the frames of all running runs. Each
// round fetches one step, first emits the frames due before it, then handles the step itself.
// After the last step the remaining frames are played out.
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
        // Without a further step any waiting frame is due. At equal times the written order
        // decides, so a frame goes ahead of a step only if its run was written earlier.
        return step == nullptr || top.nextTime < step->time || (top.nextTime == step->time && top.order < step->order);
    };
    auto emit = [&](const TimelineFrame& frame) {
        // The time and the counter are updated before the callback, so they already include this
        // frame while onFrame runs.
        mLastTime = frame.time;
        ++mPlayed;
        onFrame(frame);
    };
    for (;;) {
        const TimelineStep* step = mSteps();
        while (nextFrameFirst(step)) {
            // Moves the earliest run to the back of the vector, outside the heap, where its time
            // can be changed. It must then either be pushed back or removed before the heap is
            // used again.
            std::pop_heap(runs.begin(), runs.end(), runsAfter);
            ActiveRun& run = runs.back();
            uint64_t missing = 0;
            if (run.nextDrop < run.drops.size() && run.drops[run.nextDrop].at("index").get<uint64_t>() == run.next) {
                missing = run.drops[run.nextDrop++].at("missing").get<uint64_t>();
            }
            // A stream seen for the first time starts with frame id 1000 and sequence 1. The
            // counters belong to the stream and not to the run, so a later run on the same stream
            // continues the numbering.
            auto& state = streams.try_emplace(run.frame.stream, uint64_t{1000}, uint64_t{1}).first->second;
            run.frame.time = run.nextTime;
            run.frame.frame = state.first;
            // A drop skips sequence numbers but no frame ids. With 2 missing before frame 5 of a
            // fresh stream, frames 0 to 4 have sequences 1 to 5, and frame 5 has id 1005 and
            // sequence 8; the next sequence is 9.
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
            // The run itself is neither counted nor passed to onStep; it just joins the heap. Its
            // first frame has the time and order of this step, so it is emitted in the next round
            // ahead of any step that follows.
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
            // A single frame sets the counters of its stream outright: after frame 50 with
            // sequence 7, a run on that stream continues with 51 and 8. Widening before the
            // addition keeps the largest 32-bit sequence from wrapping here.
            streams[frame.stream] = {frame.frame + 1, static_cast<uint64_t>(frame.sequence) + 1};
            emit(frame);
        } else {
            // Any other step goes to the caller as it is, with time and counter updated first, as
            // for frames.
            mLastTime = step->time;
            ++mPlayed;
            onStep(*step);
        }
    }
}

}  // namespace ostrec
