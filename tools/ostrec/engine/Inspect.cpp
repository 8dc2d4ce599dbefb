// Configuration and statistics files read through the library's own loaders.
#include <mutex>
#include <string>

#include "ostrec/BootPerfProxy.h"
#include "Engine.h"
#include "HostPlatform.h"

namespace ostrec::engine {
namespace {

using nlohmann::json;

// Reads a configuration or a statistics file through the library and reports what it holds as
// JSON. Both entry points clear the log first and copy it into the result after loading, so that
// it covers this file alone. A failed load does not stop them: the result is still built, with the
// status beside it. The helpers turn the library's maps into JSON objects keyed by name, and a
// record group that is absent becomes an empty object.
json recordGroupJson(const ost::XmlScanRecord& record, ost::XML_RECORDER group)
{
    json out = json::object();
    const auto found = record.records.find(group);
    if (found == record.records.end()) {
        return out;
    }
    for (const auto& entry : found->second) {
        json counters = json::object();
        for (const auto& counter : entry.second.counters) {
            counters[counter.first] = counter.second;
        }
        out[entry.first] = counters;
    }
    return out;
}

// The configuration's arrays are indexed by item type, so one pass gathers each type's defaults,
// apps and thresholds into one entry.
json bootConfigJson(const ost::BootConfig& config)
{
    json types = json::array();
    for (int type = 0; type < ost::MONITOR_ITEM_TYPE_COUNT; ++type) {
        json thresholds = json::object();
        for (const auto& entry : config.timeoutThresholds[type]) {
            thresholds[entry.first] = {{"error", entry.second.errorThreshold},
                                       {"additional", entry.second.additionalThreshold}};
        }
        types.push_back({{"type", type},
                         {"name", ost::monitorItemTypeName(type)},
                         {"defaultError", config.defaultErrorThreshold[type]},
                         {"defaultFirstFrame2ScanClose", config.defaultFirstFrame2ScanClose[type]},
                         {"apps", config.appPackageNames[type]},
                         {"thresholds", thresholds}});
    }
    return types;
}

}  // namespace

json checkConfig(const std::string& path, const std::string& app, int type)
{
    ost::host::clearLog();
    ost::BootPerfProxy proxy{ost::BootPerfProxy::Detached{}};
    const int result = proxy.loadConfig(path.c_str());
    // The log is copied here, before the threshold questions below, so lines logged while
    // answering them are not in it.
    json out = {{"file", path},
                {"result", result},
                {"loaded", proxy.mConfigLoaded},
                {"types", bootConfigJson(proxy.mBootConfig)},
                {"log", logJson()}};
    // Without an app, the keys "app" and "answers" are left out altogether.
    if (!app.empty()) {
        json answers = json::array();
        // A type of 2 asks for type 2 alone, and -1 asks for 0, 1, 2 and 3.
        const int first = type < 0 ? 0 : type;
        const int last = type < 0 ? 3 : type;
        for (int t = first; t <= last; ++t) {
            const auto [error, additional] = proxy.getErrThreshold(app, t);
            answers.push_back({{"type", t}, {"error", error}, {"additional", additional}});
        }
        out["app"] = app;
        out["answers"] = answers;
    }
    return out;
}

json recordJson(const ost::XmlScanRecord& record)
{
    return {{"periodStart", record.timestamp},
            {"boot", recordGroupJson(record, ost::BOOT_RECORDER)},
            {"frame", recordGroupJson(record, ost::FRAME_RECORDER)}};
}

json readStatistics(const std::string& path)
{
    ost::host::clearLog();
    ost::XmlScanRecord record;
    // When this is false, the record is still written out with whatever it holds, so "ok" has to
    // be read before the counts.
    const bool ok = ost::BootPerfProxy::readRecordFile(path, record);
    json out = recordJson(record);
    out["file"] = path;
    out["ok"] = ok;
    // Taken after the read, so that the messages about this file are included.
    out["log"] = logJson();
    return out;
}

}  // namespace ostrec::engine
