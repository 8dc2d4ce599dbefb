// One self-contained page of a replay: inline CSS and SVG, no scripts or external assets. Every
// chart has a viewBox and no fixed width, so it scales to the page; its labels stay inside it.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "Render.h"
#include "Scenario.h"

namespace ostrec {

std::string escapeHtml(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

using nlohmann::json;

// The chart is measured in viewBox units: labels take x from 0 to 300, the plot 300 to 940 and the
// durations the last 80, which makes a drawing 1020 wide.
constexpr double kLabelWidth = 300;
constexpr double kChartWidth = 640;
constexpr double kDurationWidth = 80;  // room right of the chart for the last bar's duration
constexpr double kRowHeight = 20;
constexpr double kLabelCharWidth = 7;  // about the width of one character of a 12 px label


// Chooses a grid step of 1, 2, 5 or 10 times a power of ten that is at least an eighth of the
// range, so at most eight steps fit. A range of 1050 gives raw 131.25 and magnitude 100; 100 is
// too small, so the step is 200 and the ticks run from 0 to 1000.
double niceStep(double range)
{
    const double raw = range / 8;
    // log10 needs a positive argument, so a range of zero or less is treated as if raw were 1.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw > 0 ? raw : 1)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= factor * magnitude) {
            return factor * magnitude;
        }
    }
    // Covers rounding in log10 and pow; by arithmetic raw lies below ten times the magnitude and
    // the loop has already returned.
    return 10 * magnitude;
}

struct Row {
    std::string label;
    std::string kind;  // "launch", "stage", "load"
    int depth = 0;
    double from = 0;   // ms from the launch begin
    double to = 0;
    bool complete = true;
    double self = -1;  // ms of its own (less its children's time), -1 when not known
};

void flatten(const json& stages, uint64_t origin, int depth, std::vector<Row>& rows)
{
    for (const json& stage : stages) {
        Row row;
        row.label = stage["name"].get<std::string>();
        row.kind = stage["kind"].get<std::string>();
        row.depth = depth;
        row.complete = !stage["begin"].is_null() && !stage["end"].is_null();
        const uint64_t begin = stage["begin"].is_null() ? stage["end"].get<uint64_t>() : stage["begin"].get<uint64_t>();
        const uint64_t end = stage["end"].is_null() ? begin : stage["end"].get<uint64_t>();
        row.from = millisBetween(origin, begin);
        row.to = millisBetween(origin, end);
        if (stage.contains("self") && stage["self"].is_number() && !stage["children"].empty()) {
            row.self = stage["self"].get<double>();
        }
        rows.push_back(row);
        flatten(stage["children"], origin, depth + 1, rows);
    }
}

// An <svg> that scales to its container.
std::string svgOpen(double height)
{
    return format("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %.0f %.0f' preserveAspectRatio='xMinYMin meet' "
                  "role='img'>",
                  kLabelWidth + kChartWidth + kDurationWidth, height);
}

// A label that fits `width`: a longer one is shortened, its full text shown on hover.
std::string fittedLabel(double x, double y, double width, const std::string& text)
{
    const std::size_t fits = static_cast<std::size_t>(std::max(4.0, width / kLabelCharWidth));
    if (text.size() <= fits) {
        return format("<text x='%.1f' y='%.1f' class='label'>%s</text>", x, y, escapeHtml(text).c_str());
    }
    const std::string shortened = text.substr(0, fits / 2 - 1) + "\u2026" + text.substr(text.size() - (fits - fits / 2));
    return format("<text x='%.1f' y='%.1f' class='label'><title>%s</title>%s</text>", x, y, escapeHtml(text).c_str(),
                  escapeHtml(shortened).c_str());
}

// Draws vertical grid lines with their labels above `top`. maxValue is a divisor and must be
// positive; both callers pass at least 1.
void axis(std::ostringstream& out, double maxValue, double top, double bottom, const char* unit)
{
    const double step = niceStep(maxValue);
    // The small margin keeps the last tick when repeated addition of a step such as 0.2 has
    // drifted just above maxValue.
    for (double tick = 0; tick <= maxValue + 1e-9; tick += step) {
        const double x = kLabelWidth + tick / maxValue * kChartWidth;
        // The first label starts at its line, the others end at theirs: none leaves the chart.
        out << format("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' class='grid'/>", x, top, x, bottom);
        out << format("<text x='%.1f' y='%.1f' text-anchor='%s' class='tick'>%g %s</text>", x, top - 4,
                      tick == 0 ? "start" : "end", tick, unit);
    }
}

// A row's own time: its duration less its children's (a stage without children: its duration).
double ownTime(const Row& row)
{
    return row.self >= 0 ? row.self : row.to - row.from;
}

// The stages and loads whose own time was longest, "PROCESS0 400 ms, libhdr.so 220 ms, ...": a
// stage counts the time its loads and sub-stages took once, in them, not again in itself.
std::string topContributors(const std::vector<Row>& rows, std::size_t count)
{
    std::vector<const Row*> parts;
    for (const Row& row : rows) {
        if (row.kind != "launch" && row.kind != "judged" && row.complete) {
            parts.push_back(&row);
        }
    }
    std::stable_sort(parts.begin(), parts.end(), [](const Row* a, const Row* b) { return ownTime(*a) > ownTime(*b); });
    std::string text;
    for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
        text += (i ? ", " : "") + escapeHtml(parts[i]->label) +
                format(" %.0f ms%s", ownTime(*parts[i]), parts[i]->self >= 0 ? " of its own" : "");
    }
    return text;
}

// What kind of launch it was: the reconfiguration, the first launch of the process, a scan.
std::string launchFlags(const json& launch)
{
    std::string flags;
    auto add = [&flags](bool on, const char* text) {
        if (on) {
            flags += (flags.empty() ? "" : ", ") + std::string(text);
        }
    };
    add(launch["scan"].get<bool>(), "scan launch");
    add(launch["reconfigured"].get<bool>(), "reconfigured (CFG1 and PROCESS1 follow the first configuration)");
    add(launch["flushed"].get<bool>(), "configure without open (flush)");
    add(launch["firstBoot"].get<bool>(), "the first launch of the process");
    return flags;
}

// The conditions a slow launch's report line holds: thermal level, memory, CPU frequency.
std::string launchConditions(const json& result, const json& launch)
{
    auto matches = [&launch](const json& line) {
        return line["bootBeginTime"] == launch["begin"] && line["appName"] == launch["app"];
    };
    const json* found = nullptr;
    for (const json& line : result["pending"]["launchReports"]) {
        found = matches(line) ? &line : found;
    }
    for (const json& event : result["monitoringEvents"]) {
        if (found == nullptr && event["id"] == 25 && event.contains("payload")) {
            for (const json& line : event["payload"]) {
                found = found == nullptr && matches(line) ? &line : found;
            }
        }
    }
    if (found == nullptr) {
        return "";
    }
    return format("thermal level %d; memory %s at the open, %s after the launch; threshold %s",
                  (*found)["thermalLevel"].get<int>(), memoryText((*found)["startMemory"].get<int32_t>()).c_str(),
                  memoryText((*found)["endMemory"].get<int32_t>()).c_str(),
                  thresholdText((*found)["cfgThreshold"].get<std::string>()).c_str());
}

void launchWaterfall(std::ostringstream& out, const json& result, const json& launch)
{
    const int index = launch["index"].get<int>();
    const std::string verdict = launch["verdict"].get<std::string>();
    out << format("<section><h3>Launch #%d: %s <span class='%s'>%s</span></h3>\n", index,
                  escapeHtml(launch["app"].get<std::string>()).c_str(), escapeHtml(verdict).c_str(), escapeHtml(verdict).c_str());
    const bool complete = launch["status"] == 0 && launch["rootChosen"].get<bool>();
    if (complete) {
        out << format("<p>cost %d ms, judged %d ms, threshold %d ms; from %s to %s; ended by %s</p>\n",
                      launch["cost"].get<int>(), launch["judgedCost"].get<int>(), launch["threshold"].get<int>(),
                      escapeHtml(launch["beginPoint"].get<std::string>()).c_str(),
                      escapeHtml(launch["endPoint"].get<std::string>()).c_str(),
                      escapeHtml(launch["trigger"].get<std::string>()).c_str());
    } else {
        const std::string missing = missingPoints(launch);
        out << format("<p class='slow'>No cost: the launch lacks %s; ended by %s. Its stages are drawn from its "
                      "first stamp, with no launch bar and no threshold.</p>\n",
                      missing.empty() ? "a begin or end to judge" : escapeHtml("the point(s) " + missing).c_str(),
                      escapeHtml(launch["trigger"].get<std::string>()).c_str());
    }
    const std::string flags = launchFlags(launch);
    const std::string conditions = launchConditions(result, launch);
    if (!flags.empty() || !conditions.empty()) {
        out << "<p>" << escapeHtml(flags) << (flags.empty() || conditions.empty() ? "" : "; ") << escapeHtml(conditions)
            << "</p>\n";
    }
    std::vector<Row> rows;
    uint64_t origin = complete ? launch["begin"].get<uint64_t>() : 0;
    if (origin == 0 && !launch["points"].empty()) {
        origin = launch["points"][0]["at"].get<uint64_t>();
    }
    if (complete) {
        rows.push_back({"launch", "launch", 0, 0, static_cast<double>(launch["cost"].get<int>()), true});
        // What the verdict compares with the threshold (a scan launch: up to its judged end).
        rows.push_back({"judged", "judged", 0, 0, static_cast<double>(launch["judgedCost"].get<int>()), true});
    }
    flatten(launch["stages"], origin, 0, rows);
    if (verdict == "slow") {
        out << "<p class='slow'>Slow: judged " << launch["judgedCost"].get<int>() << " ms against "
            << launch["threshold"].get<int>() << " ms. Took longest: " << topContributors(rows, 3) << "</p>\n";
    }
    double maxValue = complete ? std::max(1.0, static_cast<double>(launch["threshold"].get<int>())) : 1.0;
    for (const Row& row : rows) {
        maxValue = std::max(maxValue, row.to);
    }
    maxValue *= 1.05;
    const double top = 24;
    // The threshold's label sits in a strip below the rows, clear of the axis labels and bars.
    const double chartBottom = top + kRowHeight * static_cast<double>(rows.size()) + 4;
    const double height = chartBottom + 18;
    out << svgOpen(height);
    axis(out, maxValue, top, chartBottom, "ms");
    double y = top;
    for (const Row& row : rows) {
        const double x = kLabelWidth + std::max(0.0, row.from) / maxValue * kChartWidth;
        const double width = std::max(2.0, (row.to - row.from) / maxValue * kChartWidth);
        const double indent = 6.0 + row.depth * 14.0;
        out << fittedLabel(indent, y + 14, kLabelWidth - indent - 8, row.label);
        out << format("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' class='%s%s'><title>%s: %.1f .. %.1f ms "
                      "(%.1f ms)</title></rect>",
                      x, y + 3, width, kRowHeight - 6, row.kind.c_str(), row.complete ? "" : " partial",
                      escapeHtml(row.label).c_str(), row.from, row.to, row.to - row.from);
        if (row.complete) {
            out << format("<text x='%.1f' y='%.1f' class='duration'>%.1f ms%s</text>", x + width + 4, y + 14,
                          row.to - row.from, row.self >= 0 ? format(" (self %.1f)", row.self).c_str() : "");
        }
        y += kRowHeight;
    }
    if (complete && launch["threshold"].get<int>() > 0) {
        const double x = kLabelWidth + launch["threshold"].get<int>() / maxValue * kChartWidth;
        const bool labelLeftOfLine = x > kLabelWidth + kChartWidth / 2;
        out << format("<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' class='threshold'/>", x, top, x, chartBottom + 4);
        out << format("<text x='%.1f' y='%.1f' text-anchor='%s' class='thresholdLabel'>threshold %d ms</text>",
                      labelLeftOfLine ? x - 4 : x + 4, height - 4, labelLeftOfLine ? "end" : "start",
                      launch["threshold"].get<int>());
    }
    out << "</svg></section>\n";
}

void nodeTimeline(std::ostringstream& out, const json& result)
{
    const json& nodes = result["frameDropNodes"];
    out << "<h2>Frame-drop nodes</h2>\n";
    if (nodes.empty()) {
        out << "<p>none</p>\n";
        return;
    }
    const uint64_t start = result["scenario"]["start"].get<uint64_t>();
    const double span = std::max(1.0, millisBetween(start, result["scenario"]["end"].get<uint64_t>()) / 1000.0);
    const double top = 24;
    const double height = top + kRowHeight * static_cast<double>(nodes.size()) + 10;
    out << svgOpen(height);
    axis(out, span, top, height - 6, "s");
    double y = top;
    for (const json& node : nodes) {
        const double opened = millisBetween(start, node["opened"].get<uint64_t>()) / 1000.0;
        const double closed =
            node["closed"].is_null() ? span : millisBetween(start, node["closed"].get<uint64_t>()) / 1000.0;
        const std::string label = node["type"].get<std::string>() + " (scene " +
                                  std::to_string(node["scene"].get<unsigned>()) + ")";
        out << fittedLabel(6, y + 14, kLabelWidth - 14, label);
        out << format("<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' class='node'><title>%s, key %llu, %llu "
                      "frames, closed by %s</title></rect>",
                      kLabelWidth + opened / span * kChartWidth, y + 5,
                      std::max(2.0, (closed - opened) / span * kChartWidth), kRowHeight - 10, escapeHtml(label).c_str(),
                      static_cast<unsigned long long>(node["key"].get<uint64_t>()),
                      static_cast<unsigned long long>(node["framesSeen"].get<uint64_t>()),
                      escapeHtml(node["closedBy"].get<std::string>()).c_str());
        for (const json& drop : node["drops"]) {
            const double at = millisBetween(start, drop["at"].get<uint64_t>()) / 1000.0;
            const int missing = drop["missing"].get<int>();
            out << format("<circle cx='%.1f' cy='%.1f' r='%.1f' class='drop'><title>%.3f s: %d frame(s) lost after "
                          "frame %llu (%s)</title></circle>",
                          kLabelWidth + at / span * kChartWidth, y + kRowHeight / 2,
                          std::min(8.0, 3.0 + std::log2(static_cast<double>(missing) + 1)), at, missing,
                          static_cast<unsigned long long>(drop["frame"].get<uint64_t>()),
                          escapeHtml(drop["bucket"].get<std::string>()).c_str());
        }
        y += kRowHeight;
    }
    out << "</svg>\n";
}

std::size_t pendingCount(const json& result)
{
    const json& pending = result["pending"];
    return pending["launchReports"].size() + pending["frameDropReports"].size();
}

void eventTables(std::ostringstream& out, const json& result)
{
    out << "<h2>Monitoring service events</h2>\n";
    const std::vector<std::string> fates = eventFates(result);
    if (result["monitoringEvents"].empty()) {
        out << "<p>none</p>\n";
    } else {
        out << "<table><tr><th>#</th><th>at</th><th>id</th><th>event</th><th>fate</th><th>content</th></tr>\n";
    }
    int number = 0;
    for (const json& event : result["monitoringEvents"]) {
        const std::string& fate = fates[static_cast<std::size_t>(number)];
        ++number;
        std::string content;
        for (const std::string& line : eventContent(event, result)) {
            content += (content.empty() ? "" : "<br/>") + escapeHtml(line);
        }
        const std::string cause = event.value("cause", std::string());
        out << format("<tr><td>%d</td><td>%s</td><td>%d</td><td>%s%s</td><td class='fate %s'>%s</td><td>%s</td></tr>\n",
                      number,
                      escapeHtml(event.contains("at") && event["at"].is_number() ? formatIsoTime(event["at"].get<uint64_t>())
                                                                             : std::string("-"))
                          .c_str(),
                      event["id"].get<int>(),
                      escapeHtml(event["name"].get<std::string>()).c_str(),
                      cause.find("timer") != std::string::npos ? escapeHtml(" (by the " + cause + ")").c_str() : "",
                      escapeHtml(fate.substr(0, fate.find_first_of(" ,"))).c_str(), escapeHtml(fate).c_str(), content.c_str());
    }
    if (!result["monitoringEvents"].empty()) {
        out << "</table>\n";
    }
    const json& pending = result["pending"];
    out << "<h2>Pending reports</h2>\n";
    if (pendingCount(result) == 0) {
        out << "<p>none</p>\n";
    } else {
        out << format("<p class='pending'>%zu launch report line(s) and %zu frame-drop item(s) still held at the end "
                      "(their report timer is not due yet, or the service refused them)</p>\n",
                      pending["launchReports"].size(), pending["frameDropReports"].size());
    }
    if (!pending.value("timers", json::array()).empty()) {
        out << "<table><tr><th>due at</th><th>timer</th><th>what it would do</th></tr>\n";
        for (const json& timer : pending["timers"]) {
            out << format("<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                          escapeHtml(formatIsoTime(timer["at"].get<uint64_t>())).c_str(),
                          escapeHtml(timer["timer"].get<std::string>()).c_str(), escapeHtml(timer["what"].get<std::string>()).c_str());
        }
        out << "</table>\n";
    }
    out << "<h2>DFX events</h2>\n";
    if (result["dfxEvents"].empty()) {
        out << "<p>none</p>\n";
        return;
    }
    out << "<table><tr><th>client</th><th>id</th><th>event</th><th>content</th></tr>\n";
    for (const json& event : result["dfxEvents"]) {
        json content = event;
        content.erase("client");
        content.erase("id");
        content.erase("name");
        out << format("<tr><td>%s</td><td>%d</td><td>%s</td><td><code>%s</code></td></tr>\n",
                      escapeHtml(event["client"].get<std::string>()).c_str(), event["id"].get<int>(),
                      escapeHtml(event["name"].get<std::string>()).c_str(), escapeHtml(content.dump()).c_str());
    }
    out << "</table>\n";
}

void statisticsTable(std::ostringstream& out, const json& result)
{
    const json& stats = result["statistics"];
    out << "<h2>Statistics record</h2>\n<p>" << escapeHtml(stats["file"].get<std::string>()) << ", period since "
        << escapeHtml(formatIsoTime(stats["periodStart"].get<uint64_t>())) << "</p>\n";
    for (const auto& group : {std::make_pair("boot", &orderedBootBuckets()), std::make_pair("frame", &orderedFrameBuckets())}) {
        if (stats[group.first].empty()) {
            out << "<p>" << group.first << " records: none</p>\n";
            continue;
        }
        out << "<table><tr><th>record</th>";
        for (const std::string& bucket : *group.second) {
            out << "<th>" << escapeHtml(bucket) << "</th>";
        }
        out << "</tr>\n";
        for (const auto& record : stats[group.first].items()) {
            out << "<tr><td>" << escapeHtml(record.key()) << "</td>";
            for (const std::string& bucket : *group.second) {
                const int count = record.value().contains(bucket) ? record.value()[bucket].get<int>() : 0;
                out << "<td class='" << (count ? "count" : "zero") << "'>" << count << "</td>";
            }
            out << "</tr>\n";
        }
        out << "</table>\n";
    }
}

const char* kStyle =
    "body{font-family:system-ui,sans-serif;margin:24px;color:#222}h1{font-size:22px}h2{font-size:18px;"
    "margin-top:28px}h3{font-size:15px;margin-bottom:2px}p{margin:4px 0}svg{display:block;margin:6px 0;width:100%;"
    "max-width:1100px;height:auto}.duration{font-size:10px;fill:#555}.judged{fill:none;stroke:#c0392b;"
    "stroke-width:1.5}.fate.sent{color:#2e7d32}.fate.refused,.fate.unanswered,.pending{color:#c0392b}"
    ".label{font-size:12px}.tick{font-size:10px;fill:#777}.grid{stroke:#e4e4e4}.launch{fill:#6a8caf}"
    ".stage{fill:#8fbc8f}.load{fill:#e0a458}.partial{opacity:.45}.threshold{stroke:#c0392b;stroke-width:2;"
    "stroke-dasharray:5,3}.thresholdLabel{font-size:11px;fill:#c0392b}.node{fill:#9db4c0}.drop{fill:#c0392b;"
    "fill-opacity:.8}.slow{color:#c0392b}.fast{color:#2e7d32}table{border-collapse:collapse;font-size:12px;"
    "margin:6px 0}td,th{border:1px solid #ddd;padding:3px 6px;text-align:left;vertical-align:top}"
    "td.zero{color:#bbb}code{font-size:11px;word-break:break-all}.note{color:#666;font-size:12px}";

}  // namespace

std::string renderHtml(const nlohmann::json& result)
{
    std::ostringstream out;
    const json& scenario = result["scenario"];
    out << "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'/><title>ostrec replay: "
        << escapeHtml(scenario["name"].get<std::string>()) << "</title><style>" << kStyle << "</style></head><body>\n";
    out << "<h1>ostrec replay: " << escapeHtml(scenario["name"].get<std::string>()) << "</h1>\n";
    if (!scenario["description"].get<std::string>().empty()) {
        out << "<p>" << escapeHtml(scenario["description"].get<std::string>()) << "</p>\n";
    }
    out << "<p>" << escapeHtml(scenario["file"].get<std::string>()) << ", from "
        << escapeHtml(formatIsoTime(scenario["start"].get<uint64_t>())) << ", " << scenario["steps"].get<uint64_t>()
        << " calls; monitor configuration " << (scenario["configLoaded"].get<bool>() ? "loaded" : "not loaded")
        << "</p>\n<h2>Launches</h2>\n";
    if (result["launches"].empty()) {
        out << "<p>none</p>\n";
    }
    if (!result["launches"].empty()) {
        out << "<p class='note'>" << escapeHtml(kIndexNote) << "</p>\n";
    }
    for (const json& launch : result["launches"]) {
        launchWaterfall(out, result, launch);
    }
    nodeTimeline(out, result);
    eventTables(out, result);
    statisticsTable(out, result);
    out << "</body></html>\n";
    return out.str();
}

}  // namespace ostrec
