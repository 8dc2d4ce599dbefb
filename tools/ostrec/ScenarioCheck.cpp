// The step vocabulary and the checks of a scenario document: each value of a step or of the
// device set-up against what it may hold, every problem an InputError naming its JSON place.
#include "ScenarioInternal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace ostrec {

using nlohmann::json;

namespace {

constexpr uint64_t kMaxTimeMicros = 253402300799999999ULL;  // 9999-12-31T23:59:59.999999Z
constexpr int64_t kMaxRunFrames = 1000000000000LL;          // frames of one run (a year at 30 000 frames/s)

const std::vector<std::string> kStageTypes = {"COMPOSIT", "LEAF", "FILECACHE_COMPOSIT"};
const std::vector<std::string> kDirections = {"LEFT", "MIDDLE", "RIGHT"};
const std::vector<std::string> kFilterTypes = {"Preview", "Video", "Snapshot", "ZoomChange"};
const std::vector<std::string> kTelvoAnswers = {"accept", "refuse", "late", "none", "deferred"};

}  // namespace

// The calls a scenario step may make. Defaults are the pipeline's usual values.
const std::map<std::string, CallSpec>& callSpecs()
{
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

namespace {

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

}  // namespace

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

void Checker::fail(const std::string& place, const std::string& problem) const
{
    throw InputError(mFile + ": at " + (place.empty() ? "/" : place) + ": " + problem);
}

void Checker::onlyKeys(const json& object, const std::string& place, const std::set<std::string>& allowed) const
{
    for (const auto& item : object.items()) {
        if (allowed.count(item.key()) == 0) {
            std::vector<std::string> names(allowed.begin(), allowed.end());
            fail(place + "/" + item.key(), "unknown field \"" + item.key() + "\" (expected one of: " +
                                               joinNames(names) + ")");
        }
    }
}

void Checker::expectObject(const json& value, const std::string& place) const
{
    if (!value.is_object()) {
        fail(place, "expected an object, found " + typeName(value));
    }
}

int64_t Checker::integer(const json& value, const std::string& place, int64_t low, int64_t high) const
{
    return integerIn<int64_t>(value, place, low, high);
}

uint64_t Checker::unsigned64(const json& value, const std::string& place) const
{
    return integerIn<uint64_t>(value, place, 0, std::numeric_limits<uint64_t>::max());
}

double Checker::millis(const json& value, const std::string& place) const
{
    const double ms = number(value, place);
    if (ms < 0 || ms > kMaxMs) {
        fail(place, value.dump() + " ms is out of range (0 to " + std::to_string(static_cast<int64_t>(kMaxMs)) +
                        " ms, about 11 days)");
    }
    return ms;
}

double Checker::number(const json& value, const std::string& place) const
{
    if (!value.is_number()) {
        fail(place, "expected a number, found " + typeName(value) + " " + value.dump());
    }
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
        fail(place, "expected a finite number");
    }
    return number;
}

std::string Checker::text(const json& value, const std::string& place) const
{
    if (!value.is_string()) {
        fail(place, "expected a string, found " + typeName(value) + " " + value.dump());
    }
    return value.get<std::string>();
}

bool Checker::flag(const json& value, const std::string& place) const
{
    if (!value.is_boolean()) {
        fail(place, "expected true or false, found " + typeName(value) + " " + value.dump());
    }
    return value.get<bool>();
}

uint64_t Checker::time(const json& value, const std::string& place) const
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

json Checker::field(const json& step, const Field& spec, const std::string& place) const
{
    const std::string fieldPlace = place + "/" + spec.name;
    if (!step.contains(spec.name)) {
        if (spec.required) {
            fail(place, "missing field \"" + std::string(spec.name) + "\" (" + kindName(spec.kind) + ")");
        }
        return spec.fallback;
    }
    const json& value = step.at(spec.name);
    switch (spec.kind) {
    case Kind::Int:
        return integer(value, fieldPlace, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    case Kind::UInt:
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

json Checker::drops(const json& value, const std::string& place) const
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
        checked.push_back({{"index", integer(value[i]["index"], dropPlace + "/index", 1, kMaxRunFrames - 1)},
                           {"missing", integer(value[i]["missing"], dropPlace + "/missing", 1, 100000)}});
    }
    return checked;
}

namespace {

void checkStringList(const Checker& checker, const json& value, const std::string& place)
{
    if (!value.is_array()) {
        checker.fail(place, "expected a list of package names, found " + typeName(value));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        checker.text(value[i], place + "/" + std::to_string(i));
    }
}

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

}  // namespace

json checkDevice(const Checker& checker, const json& given, uint64_t start)
{
    json device = {{"memory", {{"totalMB", 8192}, {"availableMB", 3072}, {"freeMB", 1024}}},
                   {"cpuFreqKHz", 2400000},
                   {"thermalLevel", 1},
                   {"shellFrameTemperature", 36},
                   {"telvo", {{"answer", "accept"}, {"verdict", 0}}},
                   {"eventAgency", true},
                   {"properties", json::object()},
                   {"statistics", {{"periodStart", start - 3600ULL * 1000000ULL}}}};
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
        for (const auto& item : given["memory"].items()) {
            device["memory"][item.key()] =
                checker.integer(item.value(), place + "/memory/" + item.key(), 0, 1 << 24);
        }
    }
    if (given.contains("cpuFreqKHz")) {
        device["cpuFreqKHz"] = checker.integer(given["cpuFreqKHz"], place + "/cpuFreqKHz", 0, 100000000);
    }
    if (given.contains("thermalLevel")) {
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
        device["statisticsGiven"] = true;
        const json& stats = given["statistics"];
        checker.expectObject(stats, place + "/statistics");
        checker.onlyKeys(stats, place + "/statistics", {"periodStart", "boot", "frame"});
        if (stats.contains("periodStart")) {
            device["statistics"]["periodStart"] = checker.time(stats["periodStart"], place + "/statistics/periodStart");
        }
        for (const char* group : {"boot", "frame"}) {
            if (stats.contains(group)) {
                checkCounts(checker, stats[group], place + "/statistics/" + group);
                device["statistics"][group] = stats[group];
            }
        }
    }
    return device;
}

}  // namespace ostrec
