#include <algorithm>
#include <cctype>
#include <climits>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "records/RecordBuckets.h"
#include "Render.h"
#include "Scenario.h"

namespace ostrec {
namespace {

using nlohmann::json;

// Reads a count or time without throwing: null, text and fractions give 0, and so does a negative
// number, which would otherwise wrap to a huge unsigned value.
uint64_t u64(const json& value)
{
    // Tested before the signed case because is_number_integer() is true for unsigned values too,
    // and those above the int64_t range would not survive the signed read.
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer()) {
        const int64_t number = value.get<int64_t>();
        return number < 0 ? 0 : static_cast<uint64_t>(number);
    }
    return 0;
}

// "t+1.250 s" relative to the scenario's start.
std::string at(const json& result, const json& stamp)
{
    const uint64_t start = result["scenario"]["start"].get<uint64_t>();
    const uint64_t value = u64(stamp);
    // A stamp from before the start, such as 0 for a time that was not set, is printed as raw
    // microseconds; the unsigned subtraction below would wrap.
    if (value < start) {
        return format("%" PRIu64 " us", value);
    }
    return format("t+%.3f s", static_cast<double>(value - start) / 1e6);
}

std::string costText(double ms)
{
    return ms == static_cast<double>(static_cast<int64_t>(ms)) ? format("%.0f ms", ms) : format("%.1f ms", ms);
}

// The file name of a library-load stage ("/vendor/lib64/libfoo.so0" gives "libfoo.so").
std::string baseName(const std::string& stage)
{
    std::string name = stage.substr(stage.find_last_of('/') == std::string::npos ? 0 : stage.find_last_of('/') + 1);
    // Strips the whole run of trailing digits, not just one, so "libfoo.so12" also gives
    // "libfoo.so". The cast matters because isdigit() is undefined for negative char values.
    while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) {
        name.pop_back();
    }
    // Nothing is left when the last part is all digits or the stage ends in a slash; the full
    // stage text is then shown instead of a blank label.
    return name.empty() ? stage : name;
}

void stageLines(std::ostringstream& out, const json& stages, uint64_t origin, double scale, int depth)
{
    for (const json& stage : stages) {
        const std::string indent(static_cast<size_t>(6 + depth * 2), ' ');
        const std::string label = stage["kind"] == "load" ? "load " + baseName(stage["name"].get<std::string>())
                                                          : stage["name"].get<std::string>();
        if (stage["begin"].is_null() || stage["end"].is_null()) {
            const bool hasBegin = !stage["begin"].is_null();
            out << indent << format("%-*s  %s only (%s %.1f ms)\n", 34 - depth * 2, label.c_str(),
                                    hasBegin ? "begin" : "end", hasBegin ? "began at" : "ended at",
                                    millisBetween(origin, u64(hasBegin ? stage["begin"] : stage["end"])));
        } else {
            const double from = millisBetween(origin, u64(stage["begin"]));
            const double cost = millisBetween(u64(stage["begin"]), u64(stage["end"]));
            const bool ownTime = !stage["children"].empty() && stage.contains("self") && stage["self"].is_number();
            out << indent
                << format("%-*s %8.1f .. %8.1f ms %9s%s%s%s\n", 34 - depth * 2, label.c_str(), from, from + cost,
                          costText(cost).c_str(), cost > 0 ? "  " : "", bar(cost, scale, 24).c_str(),
                          ownTime ? (" (self " + costText(stage["self"].get<double>()) + ")").c_str() : "");
        }
        stageLines(out, stage["children"], origin, scale, depth + 1);
    }
}

// Explains why a launch has no usable cost. A missing root takes precedence, and the status code
// is only looked at once a root was chosen; codes without a text of their own are shown as
// numbers.
std::string costStatusText(const json& launch)
{
    if (!launch["rootChosen"].get<bool>()) {
        return "no begin and end could be chosen";
    }
    switch (launch["status"].get<int>()) {
    case 1: return "a begin or end point was never stamped";
    case 2: return "the launch has no begin or end point";
    case 3: return "only the begin was reached";
    case 4: return "only the end was reached";
    default: return "status " + std::to_string(launch["status"].get<int>());
    }
}

// Builds a comma-separated description such as "scan launch, begins at the QR command,
// reconfigured". The end point decides between scan and normal, the begin point adds at most one
// phrase, and the three flags are independent of each other.
std::string launchKind(const json& launch)
{
    std::vector<std::string> kinds;
    kinds.push_back(launch["endPoint"] == "SCANCLOSE0_end" ? "scan launch" : "normal launch");
    if (launch["beginPoint"] == "COMMAND_CAM_QR0") {
        kinds.push_back("begins at the QR command");
    } else if (launch["beginPoint"] == "COMMAND_PRELAUNCH0") {
        kinds.push_back("begins at the pre-launch command");
    }
    if (launch["reconfigured"].get<bool>()) {
        kinds.push_back("reconfigured");
    }
    if (launch["flushed"].get<bool>()) {
        kinds.push_back("configure without open (flush)");
    }
    if (launch["firstBoot"].get<bool>()) {
        kinds.push_back("first launch of the process");
    }
    std::string text;
    for (const std::string& kind : kinds) {
        text += (text.empty() ? "" : ", ") + kind;
    }
    return text;
}

// Where each launch's report line went: the monitoring events that carried it and the pending
// list, by the line's launch begin and app (built once: a long replay has thousands of both).
class ReportLines {
public:
    explicit ReportLines(const json& result)
    {
        int number = 0;
        for (const json& event : result["monitoringEvents"]) {
            ++number;
            if (event["id"] != 25 || !event.contains("payload")) {
                continue;
            }
            for (const json& line : event["payload"]) {
                mSent.emplace(keyOf(line), std::make_pair(number, &line));  // the first event that carried it
            }
        }
        for (const json& line : result["pending"]["launchReports"]) {
            mPending[keyOf(line)] = &line;
        }
        for (const json& timer : result["pending"].value("timers", json::array())) {
            if (timer["timer"].get<std::string>().rfind("launch report timer", 0) == 0) {
                mTimerAt = at(result, timer["at"]);
            }
        }
    }

    // The launch's line and where it is, or nothing.
    const json* find(const json& launch, std::string& where) const
    {
        const Key key{launch["begin"].get<int64_t>(), launch["app"].get<std::string>()};
        const auto sent = mSent.find(key);
        const auto pending = mPending.find(key);
        if (sent != mSent.end()) {
            where = format("handed over in monitoring event #%d (id 25)", sent->second.first);
        }
        if (pending == mPending.end()) {
            return sent != mSent.end() ? sent->second.second : nullptr;
        }
        where += where.empty() ? "still pending" : ", refused: still pending";
        if (!mTimerAt.empty()) {
            where += ", its report timer would offer it at " + mTimerAt;
        }
        return pending->second;
    }

private:
    using Key = std::pair<int64_t, std::string>;
    static Key keyOf(const json& line) { return {line["bootBeginTime"].get<int64_t>(), line["appName"].get<std::string>()}; }

    std::map<Key, std::pair<int, const json*>> mSent;
    std::map<Key, const json*> mPending;
    std::string mTimerAt;
};


void launchesSection(std::ostringstream& out, const json& result)
{
    const json& launches = result["launches"];
    out << "Launches (" << launches.size() << ")\n";
    if (launches.empty()) {
        out << "  none ended in this replay\n";
    }
    const ReportLines reportLines(result);
    if (!launches.empty()) {
        out << "  " << kIndexNote << "\n";
    }
    for (const json& launch : launches) {
        std::string cameras;
        for (const json& camera : launch["cameras"]) {
            cameras += (cameras.empty() ? "camera " : ",") + std::to_string(camera.get<int>());
        }
        out << format("  #%d %s  %s  %s  ended %s by %s\n", launch["index"].get<int>(),
                      launch["app"].get<std::string>().empty() ? "(no app name)" : launch["app"].get<std::string>().c_str(),
                      cameras.c_str(), launchKind(launch).c_str(), at(result, launch["at"]).c_str(),
                      launch["trigger"].get<std::string>().c_str());
        const std::string verdict = launch["verdict"];
        if (verdict == "incomplete") {
            const std::string missing = missingPoints(launch);
            out << format("    cost unusable (%s): not judged%s\n", costStatusText(launch).c_str(),
                          missing.empty() ? "" : ("; never stamped: " + missing).c_str());
        } else {
            std::string judged = launch["judgedCost"] == launch["cost"]
                                     ? std::string()
                                     : format(" (first frame %d ms, close %d ms later)",
                                              launch["judgedCost"].get<int>(), launch["scanCloseCost"].get<int>());
            std::string against = launch["threshold"].get<int>() < 1
                                      ? std::string("no threshold configured")
                                      : format("threshold %d ms", launch["threshold"].get<int>());
            std::string upper = verdict;
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            out << format("    cost %d ms%s, judged %d ms against %s: %s\n", launch["cost"].get<int>(), judged.c_str(),
                          launch["judgedCost"].get<int>(), against.c_str(), upper.c_str());
        }
        const json& counted = launch["statistics"];
        if (counted.is_object() && counted["counted"].get<bool>()) {
            out << format("    counted in the statistics record: %s, bucket %s (%s)%s\n",
                          counted["record"].get<std::string>().c_str(), counted["bucket"].get<std::string>().c_str(),
                          bucketMeaning(counted["bucket"].get<std::string>()).c_str(),
                          counted["written"].get<bool>() ? "" : ", the file could not be written");
        } else if (counted.is_object()) {
            out << "    not counted in the statistics record (" << counted["reason"].get<std::string>() << ")\n";
        }
        if (!launch["beginPoint"].get<std::string>().empty()) {
            out << format("    from %s to %s\n", launch["beginPoint"].get<std::string>().c_str(),
                          launch["endPoint"].get<std::string>().c_str());
        }
        uint64_t origin = u64(launch["begin"]);
        if (origin == 0 && !launch["points"].empty()) {
            origin = u64(launch["points"][0]["at"]);
        }
        double scale = static_cast<double>(launch["cost"].get<int>());
        if (scale < 1) {
            scale = 1;
        }
        if (!launch["stages"].empty()) {
            out << (launch["begin"].get<uint64_t>() == 0 ? "    stages (ms from the first stamp; the launch has no begin):\n"
                                                         : "    stages (ms from the launch begin):\n");
            stageLines(out, launch["stages"], origin, scale, 0);
        }
        std::string where;
        if (const json* line = reportLines.find(launch, where)) {
            out << "    report line, " << where << ":\n";
            out << format("      threshold %s\n      thermal level %d, memory %s at the open, %s after the launch, "
                          "scanCloseInfo %s\n",
                          thresholdText((*line)["cfgThreshold"].get<std::string>()).c_str(),
                          (*line)["thermalLevel"].get<int>(), memoryText((*line)["startMemory"].get<int32_t>()).c_str(),
                          memoryText((*line)["endMemory"].get<int32_t>()).c_str(),
                          (*line)["scanCloseInfo"].get<std::string>().c_str());
            for (const json& item : (*line)["items"]) {
                out << format("      %-60s %10.1f ms\n", item["name"].get<std::string>().c_str(), item["cost"].get<double>());
            }
        }
    }
    for (const json& skipped : result["skippedLaunchEnds"]) {
        out << format("  launch end at %s (%s) skipped: %s\n", at(result, skipped["at"]).c_str(),
                      skipped["step"].get<std::string>().c_str(), skipped["reason"].get<std::string>().c_str());
    }
    out << "\n";
}

// Lists the non-empty drop buckets in table order, not in the JSON's key order. A bucket holds a
// collection whose size is the count: two entries under a bucket named X read "X 2".
std::string bucketCounts(const json& buckets)
{
    std::string text;
    for (const std::string& bucket : orderedFrameBuckets()) {
        // contains() has to come first, since operator[] on a const object must not be given an
        // absent key.
        if (buckets.contains(bucket) && !buckets[bucket].empty()) {
            text += (text.empty() ? "" : ", ") + bucket + " " + std::to_string(buckets[bucket].size());
        }
    }
    return text.empty() ? "none" : text;
}

// How a node's time ended: the step or its timeout, or the timeout to come when it is still open.
std::string closingText(const json& result, const json& node)
{
    const int timeout = node.value("timeout", 0);
    if (node["closed"].is_null()) {
        return node.contains("timeoutAt") ? format("open (its %d s timeout would close it at %s)", timeout,
                                                   at(result, node["timeoutAt"]).c_str())
                                          : std::string("open");
    }
    const std::string by = node["closedBy"].get<std::string>();
    return at(result, node["closed"]) + " (" +
           (by.rfind("timeout", 0) == 0 ? format("closed by its %d s timeout", timeout) : by) + ")";
}

void nodesSection(std::ostringstream& out, const json& result)
{
    const json& nodes = result["frameDropNodes"];
    out << "Frame-drop nodes (" << nodes.size() << ")\n";
    if (nodes.empty()) {
        out << "  none opened in this replay\n";
    }
    for (const json& node : nodes) {
        std::string frames = node["firstFrame"].is_null()
                                 ? std::string("no frame")
                                 : format("ids %" PRIu64 "..%" PRIu64, u64(node["firstFrame"]), u64(node["lastFrame"]));
        out << format("  %-10s key %" PRIu64 "  scene %u  %s .. %s\n", node["type"].get<std::string>().c_str(),
                      u64(node["key"]), node["scene"].get<unsigned>(), at(result, node["opened"]).c_str(),
                      closingText(result, node).c_str());
        if (node["parent"] != node["key"]) {
            out << format("    preview parent %" PRIu64 "\n", u64(node["parent"]));
        }
        if (!node["jpegName"].get<std::string>().empty()) {
            out << "    JPEG " << node["jpegName"].get<std::string>() << "\n";
        }
        out << format("    frames seen %" PRIu64 " (%s), drops per bucket: %s\n", u64(node["framesSeen"]),
                      frames.c_str(), bucketCounts(node["buckets"]).c_str());
        if (node["statistics"].is_object()) {
            out << format("    counted in the statistics record: %s, bucket %s\n",
                          node["statistics"]["record"].get<std::string>().c_str(),
                          node["statistics"]["bucket"].get<std::string>().c_str());
        }
        for (const json& drop : node["drops"]) {
            out << format("      %s  after frame %" PRIu64 ": %d missing (%s)\n", at(result, drop["at"]).c_str(),
                          u64(drop["frame"]), drop["missing"].get<int>(), drop["bucket"].get<std::string>().c_str());
        }
    }
    out << "\n";
}

// A statistics item reads "appName: NAME (bucket,count)... "; only the counted buckets are shown.
std::string statisticsItem(const std::string& text)
{
    const std::string prefix = "appName: ";
    // Text in another form is shown as it is, not dropped.
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return text;
    }
    // The name ends at the first space after the prefix. Without one, substr() takes the rest and
    // the search below finds nothing, so "appName: cam" gives "cam: -".
    const size_t nameEnd = text.find(' ', prefix.size());
    std::string shown = text.substr(prefix.size(), nameEnd - prefix.size()) + ":";
    bool counted = false;
    // Walks the "(bucket,count)" pairs from left to right and skips zero counts: "appName: cam
    // (a,0) (b,2)" gives "cam: b 2".
    for (size_t open = text.find('(', nameEnd); open != std::string::npos; open = text.find('(', open + 1)) {
        const size_t comma = text.find(',', open);
        const size_t close = text.find(')', open);
        // A pair without its comma or closing bracket ends the scan; the pairs read before it are
        // kept.
        if (comma == std::string::npos || close == std::string::npos || comma > close) {
            break;
        }
        const std::string count = text.substr(comma + 1, close - comma - 1);
        if (count != "0") {
            shown += " " + text.substr(open + 1, comma - open - 1) + " " + count;
            counted = true;
        }
    }
    return counted ? shown : shown + " -";
}

// What a frame-drop item's scene mode holds: the scene, and the marks of a preview or zoom node.
std::string sceneText(unsigned sceneMode)
{
    std::string text = format("scene %u", sceneMode & 0x7fU);
    if ((sceneMode & 0x80U) != 0) {
        text += ", a preview node";
    }
    if ((sceneMode & 0x100U) != 0) {
        text += ", a zoom node";
    }
    return text;
}

void frameItemLines(std::vector<std::string>& lines, const json& items)
{
    for (const json& item : items) {
        if (!item["general"].is_null()) {
            const json& general = item["general"];
            lines.push_back(format("node of second %u, %s (sceneMode 0x%x), thermal level %d, %d MB available",
                                   general["timeSeconds"].get<unsigned>(),
                                   sceneText(general["sceneMode"].get<unsigned>()).c_str(),
                                   general["sceneMode"].get<unsigned>(), general["thermalLevel"].get<int>(),
                                   general["availMemMB"].get<int>()));
        }
        for (const json& line : item["lines"]) {
            if (line["bucket"] == 11) {
                lines.push_back("  system " + line["extraPairs"].get<std::string>());
            } else {
                lines.push_back(format("  bucket %d: %d drops %s", line["bucket"].get<int>(),
                                       line["entryCount"].get<int>(), line["dropPairs"].get<std::string>().c_str()));
            }
        }
    }
}

// " (by the report timer (600 s))" for what a timer set off; nothing for what a step set off.
std::string byTimerText(const json& event)
{
    const std::string cause = event.value("cause", std::string());
    return cause.find("timer") != std::string::npos ? " (by the " + cause + ")" : std::string();
}

std::string fateText(const json& send)
{
    const std::string fate = send["fate"].get<std::string>();
    if (fate == "refused") {
        // A device log may hold neither the verdict nor whether the oldest record was dropped.
        const std::string verdict =
            send["verdict"].is_number() ? format(" (verdict %d)", send["verdict"].get<int>()) : std::string();
        const bool oldestDropped = send["oldestDropped"].is_boolean() && send["oldestDropped"].get<bool>();
        return format("refused%s, kept for the next attempt%s", verdict.c_str(),
                      oldestDropped ? ", the oldest dropped" : "");
    }
    return fate == "unanswered" ? "unanswered, given up" : fate;
}

void sendsSection(std::ostringstream& out, const json& result)
{
    const json& sends = result["reportSends"];
    out << "Report sends (" << sends.size() << ")\n";
    for (const json& send : sends) {
        out << format("  %s  %-10s %-11s %d record(s): %s%s%s\n", at(result, send["at"]).c_str(),
                      send["monitor"].get<std::string>().c_str(), send["caller"].get<std::string>().c_str(),
                      send["records"].get<int>(), fateText(send).c_str(), send["retry"].get<bool>() ? " (a retry)" : "",
                      send.value("byTimer", false) ? " (by the report timer (600 s))" : "");
    }
}

void pendingSection(std::ostringstream& out, const json& result)
{
    const json& pending = result["pending"];
    const json& timers = pending.contains("timers") ? pending["timers"] : json::array();
    out << "At the end (" << at(result, result["scenario"].value("restedAt", result["scenario"]["end"]))
        << "): " << format("%zu launch report line(s) and %zu frame-drop item(s) pending",
                           pending["launchReports"].size(), pending["frameDropReports"].size())
        << (timers.empty() ? ", no timer armed" : "; the timers armed:") << "\n";
    for (const json& timer : timers) {
        out << format("  %s  %s: %s\n", at(result, timer["at"]).c_str(), timer["timer"].get<std::string>().c_str(),
                      timer["what"].get<std::string>().c_str());
    }
    if (!pending["frameDropReports"].empty()) {
        out << "  the pending frame-drop items:\n";
        std::vector<std::string> lines;
        frameItemLines(lines, pending["frameDropReports"]);
        for (const std::string& line : lines) {
            out << "      " << line << "\n";
        }
    }
}

void eventsSection(std::ostringstream& out, const json& result)
{
    const json& events = result["monitoringEvents"];
    out << "Monitoring service events (" << events.size() << ", answered: "
        << result["scenario"]["telvoAnswer"].get<std::string>() << ")\n";
    const std::vector<std::string> fates = eventFates(result);
    int number = 0;
    for (const json& event : events) {
        const std::string& fate = fates[static_cast<size_t>(number)];
        ++number;
        const std::vector<std::string> content = eventContent(event, result);
        // A device log does not hold when an event was handed over.
        const std::string when = event.contains("at") && event["at"].is_number() ? at(result, event["at"]) : "-";
        out << format("  #%d  %s  id %d  %s%s%s", number, when.c_str(), event["id"].get<int>(),
                      event["name"].get<std::string>().c_str(), byTimerText(event).c_str(),
                      fate == "handed over" ? "" : (": " + fate).c_str());
        const int id = event["id"].get<int>();
        if (id == 25 || id == 27) {
            out << format(", %zu %s\n", event["payload"].size(), id == 25 ? "line(s)" : "item(s)");
        } else if (content.size() == 1) {
            out << ": " << content.front() << "\n";
            continue;
        } else {
            out << (content.empty() ? "\n" : ":\n");
        }
        for (const std::string& line : content) {
            out << "      " << line << "\n";
        }
    }
    const json& dfx = result["dfxEvents"];
    out << "DFX events sent (" << dfx.size() << ")\n";
    for (const json& event : dfx) {
        out << format("  %s  %-18s %5d %-20s", at(result, event["at"]).c_str(), event["client"].get<std::string>().c_str(),
                      event["id"].get<int>(), event["name"].get<std::string>().c_str());
        if (event.contains("info")) {
            out << " info \"" << event["info"].get<std::string>() << "\"";
        }
        if (event.contains("frameId")) {
            out << format(" preview %" PRIu64 ", frame %" PRIu64, u64(event["parentTimeStamp"]), u64(event["frameId"]));
        }
        out << byTimerText(event) << "\n";
    }
    sendsSection(out, result);
    pendingSection(out, result);
    out << "\n";
}

// Prints a line per record of the group with its non-zero counts in the order of `buckets`. A
// bucket missing from that list is not shown, and a record without any count to show gets "-".
void groupLines(std::ostringstream& out, const json& group, const std::vector<std::string>& buckets)
{
    for (const auto& record : group.items()) {
        std::string counts;
        for (const std::string& bucket : buckets) {
            if (record.value().contains(bucket) && record.value()[bucket].get<int>() != 0) {
                counts += (counts.empty() ? "" : ", ") + bucket + " " + std::to_string(record.value()[bucket].get<int>());
            }
        }
        out << format("  %-20s %s\n", record.key().c_str(), counts.empty() ? "-" : counts.c_str());
    }
}

void statisticsSection(std::ostringstream& out, const json& result)
{
    const json& stats = result["statistics"];
    // The period start is given as a calendar time and not as "t+", because it belongs to the
    // record and need not fall inside the scenario.
    out << "Statistics record (" << stats["file"].get<std::string>() << "), period since "
        << formatIsoTime(u64(stats["periodStart"])) << "\n";
    groupLines(out, stats["boot"], orderedBootBuckets());
    groupLines(out, stats["frame"], orderedFrameBuckets());
}

}  // namespace

// printf-style formatting into a string of exactly the needed size. Arguments must match the
// format as with printf, so strings are passed as c_str(); temporaries behind them last until the
// calling expression ends, by which time the text has been copied.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up the argument list it is given, so it works on a copy and leaves
    // `args` for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // vsnprintf() returns a negative size on an encoding error; the result is then an empty
    // string.
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) {
        // The extra byte is for the terminating zero, which lands on the string's own terminator.
        std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    }
    va_end(args);
    return text;
}

// Microseconds to signed milliseconds. The smaller value is subtracted from the larger, as
// unsigned subtraction would wrap: from 5000 to 2000 gives -3.0.
double millisBetween(uint64_t from, uint64_t to)
{
    return to >= from ? static_cast<double>(to - from) / 1000.0 : -static_cast<double>(from - to) / 1000.0;
}

// Draws `value` as a share of `max`, with `width` cells for the whole. Zero or negative input
// gives an empty string.
std::string bar(double value, double max, int width)
{
    if (max <= 0 || value <= 0) {
        return "";
    }
    int cells = static_cast<int>(value / max * width + 0.5);
    // Rounded, then limited to 1..width, so a small positive value stays visible and one above the
    // maximum does not overrun the column. With max 400 and width 24, a value of 50 gives 3 cells,
    // 1 gives 1 (raised from 0) and 500 gives 24 (cut from 30).
    cells = std::max(1, std::min(width, cells));
    std::string text;
    for (int i = 0; i < cells; ++i) {
        text += "#";
    }
    return text;
}

// Bucket names in the order of the launch cost table. The list is built on the first call and kept
// for the life of the program, so the returned reference stays valid.
const std::vector<std::string>& orderedBootBuckets()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const ost::LaunchCostBucket& bucket : ost::kLaunchCostBuckets) {
            all.push_back(bucket.name);
        }
        return all;
    }();
    return names;
}

const std::vector<std::string>& orderedFrameBuckets()
{
    static const std::vector<std::string> names = [] {
        // The no-drop bucket is not part of the drop count table, so it is put in front by hand.
        std::vector<std::string> all = {ost::kNoDropBucket};
        for (const ost::DropCountBucket& bucket : ost::kDropCountBuckets) {
            all.push_back(bucket.name);
        }
        return all;
    }();
    return names;
}

// Spells out the range behind a bucket name. The launch cost table is searched first, then the
// no-drop name, then the drop count table; an unknown name gives an empty string.
std::string bucketMeaning(const std::string& bucket)
{
    // Cost buckets store only their upper limit, so the lower one is carried along from the entry
    // before. This needs the table in ascending order: limits of 500 and 1000 would make the
    // second bucket "501-1000 ms".
    int fromMs = 0;
    for (const ost::LaunchCostBucket& cost : ost::kLaunchCostBuckets) {
        if (bucket == cost.name) {
            return cost.upToMs == INT_MAX ? std::to_string(fromMs) + " ms and more"
                                          : std::to_string(fromMs) + "-" + std::to_string(cost.upToMs) + " ms";
        }
        // The open-ended entry closes the table; going on would overflow INT_MAX + 1.
        if (cost.upToMs == INT_MAX) {
            break;
        }
        fromMs = cost.upToMs + 1;
    }
    if (bucket == ost::kNoDropBucket) {
        return "no drop";
    }
    const size_t count = std::size(ost::kDropCountBuckets);
    // Count buckets store only their lower limit, so the upper one is the next entry's start minus
    // 1. Starts of 3 and 6 give "3-5 frames", starts of 1 and 2 give "1 frame".
    for (size_t i = 0; i < count; ++i) {
        const unsigned int from = ost::kDropCountBuckets[i].fromCount;
        if (bucket != ost::kDropCountBuckets[i].name) {
            continue;
        }
        // Handled before the lookup of entry i + 1, which does not exist for the last bucket.
        if (i + 1 == count) {
            return std::to_string(from) + " frames or more";
        }
        const unsigned int to = ost::kDropCountBuckets[i + 1].fromCount - 1;
        if (to == from) {
            return std::to_string(from) + (from == 1 ? " frame" : " frames");
        }
        return std::to_string(from) + "-" + std::to_string(to) + " frames";
    }
    return "";
}

const char* const kIndexNote =
    "(stage names end in the launch's configuration index: OPEN0, CFG0 and PROCESS0 for the first "
    "configuration, CFG1 and PROCESS1 after a reconfiguration, whichever camera opened; a library load "
    "is named after its path with that index, libhdr.so0)";

std::string memoryText(int32_t packed)
{
    return format("%d MB free (of %d GB)", packed & 0xffff, (packed >> 16) & 0xffff);
}

std::string thresholdText(const std::string& cfgThreshold)
{
    const size_t open = cfgThreshold.find('(');
    std::string text = cfgThreshold.substr(0, open) + " ms";
    if (open == std::string::npos) {
        return text;
    }
    std::string samples;
    for (size_t at = open + 1; at < cfgThreshold.size() && cfgThreshold[at] != ')';) {
        const char stage = cfgThreshold[at++];
        size_t digits = at;
        while (digits < cfgThreshold.size() && std::isdigit(static_cast<unsigned char>(cfgThreshold[digits]))) {
            ++digits;
        }
        const std::string number = cfgThreshold.substr(at, digits - at);
        at = digits;
        const char* code = number == "1" ? "no reading within 500 ms" : number == "2" ? "a deferred reading"
                           : number == "3"  ? "no reading"
                                            : nullptr;
        samples += (samples.empty() ? "" : ", ") + std::string(1, stage) + " " +
                   (code != nullptr ? std::string(code) : number + " kHz");
    }
    return samples.empty() ? text : text + "; CPU frequency sampled at " + samples + " (the stage's first letter)";
}

namespace {
void collectMissing(const json& stages, std::string& missing)
{
    for (const json& stage : stages) {
        for (const char* end : {"begin", "end"}) {
            if (stage[end].is_null()) {
                missing += (missing.empty() ? "" : ", ") + stage["name"].get<std::string>() + "_" + end;
            }
        }
        collectMissing(stage["children"], missing);
    }
}
}  // namespace

std::string missingPoints(const nlohmann::json& launch)
{
    std::string missing;
    collectMissing(launch["stages"], missing);
    return missing;
}

std::vector<std::string> eventFates(const nlohmann::json& result)
{
    std::map<std::string, std::vector<const json*>> sends;
    static const json kNoSends = json::array();
    for (const json& send : result.contains("reportSends") ? result["reportSends"] : kNoSends) {
        sends[send["monitor"].get<std::string>()].push_back(&send);
    }
    // Offers of one monitor and its events correspond one to one, in order: every event 25 or 27
    // is one offer, and every offer hands over one event.
    std::map<std::string, std::size_t> used;
    std::vector<std::string> fates;
    for (const json& event : result["monitoringEvents"]) {
        const int id = event["id"].get<int>();
        const std::string monitor = id == 25 ? "launch" : id == 27 ? "frame drop" : "";
        if (monitor.empty()) {
            fates.push_back("handed over");
            continue;
        }
        const std::size_t n = used[monitor]++;
        if (n >= sends[monitor].size()) {
            fates.push_back("unknown");
            continue;
        }
        const json& send = *sends[monitor][n];
        std::string fate = send["fate"].get<std::string>();
        if (fate == "refused" && send["verdict"].is_number()) {  // a device log may not hold the verdict
            fate += format(" (verdict %d)", send["verdict"].get<int>());
        }
        if (send["retry"].is_boolean() && send["retry"].get<bool>()) {
            fate += ", a retry";
        }
        fates.push_back(fate);
    }
    return fates;
}

std::vector<std::string> eventContent(const nlohmann::json& event, const nlohmann::json& result)
{
    std::vector<std::string> lines;
    if (!event.contains("payload")) {
        return lines;
    }
    const json& payload = event["payload"];
    switch (event["id"].get<int>()) {
    case 26:
        lines.push_back(payload["moduleName"].get<std::string>());
        break;
    case 14:
        lines.push_back(format("%s, focus time %d, distance %d, vcm %d, ambient light %d",
                               payload["appName"].get<std::string>().c_str(), payload["FocusTime"].get<int>(),
                               payload["distance"].get<int>(), payload["vcm_code"].get<int>(),
                               payload["ambient_light"].get<int>()));
        break;
    case 25:
        for (const json& line : payload) {
            lines.push_back(format("%s  cost %" PRId64 " ms, judged %" PRId64 " ms, threshold %s, begin %s, %zu items",
                                   line["appName"].get<std::string>().c_str(), line["actualCost"].get<int64_t>(),
                                   line["firstFrameCost"].get<int64_t>(),
                                   thresholdText(line["cfgThreshold"].get<std::string>()).c_str(),
                                   at(result, line["bootBeginTime"]).c_str(), line["items"].size()));
            lines.push_back(format("  thermal level %d, memory %s at the open, %s after the launch",
                                   line["thermalLevel"].get<int>(), memoryText(line["startMemory"].get<int32_t>()).c_str(),
                                   memoryText(line["endMemory"].get<int32_t>()).c_str()));
        }
        break;
    case 30:
        for (const json& line : payload) {
            lines.push_back(format("the period since %s, sent at %s", formatIsoTime(u64(line["bootBeginTime"])).c_str(),
                                   at(result, line["actualCost"]).c_str()));
            for (const json& item : line["items"]) {
                lines.push_back(statisticsItem(item["name"].get<std::string>()));
            }
        }
        break;
    case 27:
        frameItemLines(lines, payload);
        break;
    default:
        break;
    }
    return lines;
}

// Renders the log in its original order. Android lines are shown throughout; lines of the other
// sink appear only with `bothSinks`, and then only if no Android line ends with the same text.
std::string renderLog(const nlohmann::json& log, bool bothSinks)
{
    std::ostringstream out;
    // Collected in a pass of its own so that a diagnostic line is recognised as a repeat even when
    // its Android counterpart comes later in the log.
    std::vector<std::string> androidTexts;
    for (const nlohmann::json& line : log) {
        if (line["sink"] == "android") {
            androidTexts.push_back(line["text"].get<std::string>());
        }
    }
    // A diagnostic line repeats an Android line's body after a shorter prefix.
    auto repeated = [&androidTexts](const std::string& text) {
        for (const std::string& android : androidTexts) {
            // The size test comes first because the subtraction would wrap for an Android text
            // shorter than the one compared.
            if (android.size() >= text.size() && android.compare(android.size() - text.size(), text.size(), text) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const nlohmann::json& line : log) {
        const bool android = line["sink"] == "android";
        if (!android && (!bothSinks || repeated(line["text"].get<std::string>()))) {
            continue;
        }
        if (android) {
            const std::string tag = line["tag"].get<std::string>();
            out << line["priority"].get<std::string>() << " " << (tag.empty() ? "-" : tag) << ": "
                << line["text"].get<std::string>() << "\n";
        } else {
            out << "diagnostic sink only " << line["level"].get<std::string>() << " " << line["text"].get<std::string>() << "\n";
        }
    }
    return out.str();
}

// Entry point for the whole report. It reads the finished result document and changes nothing in
// it.
std::string renderSummary(const nlohmann::json& result, bool withLog)
{
    std::ostringstream out;
    const json& scenario = result["scenario"];
    out << "ostrec replay: " << scenario["name"].get<std::string>();
    // The file is added only when it differs from the name, so the same text is not printed twice.
    if (scenario["name"] != scenario["file"]) {
        out << " (" << scenario["file"].get<std::string>() << ")";
    }
    out << "\n";
    if (!scenario["description"].get<std::string>().empty()) {
        out << "  " << scenario["description"].get<std::string>() << "\n";
    }
    out << format("  from %s, %" PRIu64 " calls over %.3f s; monitor configuration %s\n",
                  formatIsoTime(u64(scenario["start"])).c_str(), u64(scenario["steps"]),
                  millisBetween(u64(scenario["start"]), u64(scenario["end"])) / 1000.0,
                  scenario["configLoaded"].get<bool>() ? "loaded" : "not loaded (every threshold is 0)");
    for (const json& warning : result["warnings"]) {
        out << "  warning: " << warning.get<std::string>() << "\n";
    }
    out << "\n";
    launchesSection(out, result);
    nodesSection(out, result);
    eventsSection(out, result);
    statisticsSection(out, result);
    if (withLog) {
        // Passing false limits the log to Android lines.
        out << "\nLibrary log\n" << renderLog(result["log"], false);
    }
    return out.str();
}

}  // namespace ostrec
