// The views of a read log. Each session's document goes through the replay's own views
// (Render.h); what only a log reading has is added after them: the reader's counts, the stage
// costs the log gave, the library's warnings and errors, and what the log did not hold.
#include <algorithm>
#include <sstream>

#include "LogcatCommand.h"
#include "Render.h"
#include "Scenario.h"

namespace ostrec::logcat {

using nlohmann::json;

namespace {

constexpr const char* kReplayTitle = "ostrec replay: ";
constexpr const char* kLogcatTitle = "ostrec logcat: ";

// The replay views open with "ostrec replay: NAME"; a log's session is no replay.
std::string retitled(std::string text, std::size_t times)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < times; ++i) {
        at = text.find(kReplayTitle, at);
        if (at == std::string::npos) {
            break;
        }
        text.replace(at, std::string(kReplayTitle).size(), kLogcatTitle);
    }
    return text;
}

std::string readerLine(const json& reader)
{
    std::string formats;
    for (const auto& format : reader["formats"].items()) {
        formats += (formats.empty() ? "" : ", ") + format.key() + " " + std::to_string(format.value().get<uint64_t>());
    }
    std::ostringstream out;
    out << reader["file"].get<std::string>() << ": " << reader["lines"].get<uint64_t>() << " lines"
        << (formats.empty() ? "" : " (" + formats + ")") << ", " << reader["libraryLines"].get<uint64_t>()
        << " of the library (" << reader["libraryLinesUsed"].get<uint64_t>() << " used) in "
        << reader["sessions"].get<uint64_t>() << (reader["sessions"] == 1 ? " session" : " sessions");
    if (reader.contains("bugreport")) {
        out << "; a bug report, read from its SYSTEM LOG sections";
    }
    return out.str();
}

std::vector<std::string> readerProblems(const json& reader)
{
    std::vector<std::string> problems;
    const auto add = [&problems, &reader](const char* key, const std::string& what) {
        const uint64_t count = reader[key].get<uint64_t>();
        if (count > 0) {
            problems.push_back(std::to_string(count) + (count == 1 ? " line " : " lines ") + what);
        }
    };
    add("libraryLinesNotUnderstood", "of the library could not be read whole (cut short, or of another version)");
    add("linesInNoFormat", "in no logcat format (read as raw messages)");
    add("linesCut", "longer than 64 KiB, cut");
    add("linesNotUtf8", "with bytes that are not UTF-8 (shown as \\xNN)");
    add("crlfLines", "ended by CR LF");
    if (reader["lastLineUnended"].get<bool>()) {
        problems.push_back("the last line has no line end (the log may be cut short)");
    }
    return problems;
}

std::string costsText(const json& launch)
{
    std::string text;
    for (const json& cost : launch["stageCosts"]) {
        text += (text.empty() ? "" : ", ") + cost["name"].get<std::string>() +
                format(" %.0f ms", cost["cost"].get<double>()) + (cost["kind"] == "load" ? " (load)" : "");
    }
    return text;
}

std::string notInLogText(const json& document)
{
    std::ostringstream out;
    for (const json& item : document["notInLog"]) {
        out << "  " << item.get<std::string>() << "\n";
    }
    json launchItems = json::array();
    for (const json& launch : document["launches"]) {
        for (const json& item : launch["notInLog"]) {
            if (std::find(launchItems.begin(), launchItems.end(), item) == launchItems.end()) {
                launchItems.push_back(item);
            }
        }
    }
    json nodeItems = json::array();
    for (const json& node : document["frameDropNodes"]) {
        for (const json& item : node["notInLog"]) {
            if (std::find(nodeItems.begin(), nodeItems.end(), item) == nodeItems.end()) {
                nodeItems.push_back(item);
            }
        }
    }
    const auto list = [](const json& items) {
        std::string text;
        for (const json& item : items) {
            text += (text.empty() ? "" : ", ") + item.get<std::string>();
        }
        return text;
    };
    if (!launchItems.empty()) {
        out << "  of launches: " << list(launchItems) << "\n";
    }
    if (!nodeItems.empty()) {
        out << "  of frame-drop nodes: " << list(nodeItems) << "\n";
    }
    out << "  monitoring events: what the log names of their content (report lines without their stage items)\n";
    return out.str();
}

// What only the log gives, after the replay's summary of a session.
std::string logOnlyText(const json& document)
{
    std::ostringstream out;
    out << "\nFrom the log (" << document["logcat"]["times"].get<std::string>() << ")\n";
    bool anyCost = false;
    for (const json& launch : document["launches"]) {
        if (!launch["stageCosts"].empty()) {
            if (!anyCost) {
                out << "  stage costs logged:\n";
                anyCost = true;
            }
            out << format("    #%d %s: %s\n", launch["index"].get<int>(), launch["app"].get<std::string>().c_str(),
                          costsText(launch).c_str());
        }
    }
    const json& errors = document["errors"];
    uint64_t lines = 0;
    for (const json& error : errors) {
        lines += error["count"].get<uint64_t>();
    }
    out << "  library warnings and errors: " << errors.size() << (errors.size() == 1 ? " kind" : " kinds") << ", "
        << lines << (lines == 1 ? " line" : " lines") << "\n";
    for (const json& error : errors) {
        out << format("    %s %5llux  %s %s: %s\n", error["priority"].get<std::string>().c_str(),
                      static_cast<unsigned long long>(error["count"].get<uint64_t>()),
                      error["unit"].get<std::string>().c_str(), error["function"].get<std::string>().c_str(),
                      error["text"].get<std::string>().c_str());
    }
    out << "Not in the log\n" << notInLogText(document);
    return out.str();
}

std::string logOnlyHtml(const json& document)
{
    std::ostringstream out;
    out << "<h2>From the log</h2>\n<p>" << escapeHtml(document["logcat"]["times"].get<std::string>()) << "; lines "
        << document["logcat"]["firstLine"].get<uint64_t>() << " to " << document["logcat"]["lastLine"].get<uint64_t>()
        << " of the input</p>\n";
    out << "<h3>Stage costs logged</h3>\n";
    bool anyCost = false;
    for (const json& launch : document["launches"]) {
        if (!launch["stageCosts"].empty()) {
            anyCost = true;
            out << "<p>#" << launch["index"].get<int>() << " " << escapeHtml(launch["app"].get<std::string>()) << ": "
                << escapeHtml(costsText(launch)) << "</p>\n";
        }
    }
    if (!anyCost) {
        out << "<p>none</p>\n";
    }
    out << "<h3>Library warnings and errors</h3>\n";
    if (document["errors"].empty()) {
        out << "<p>none</p>\n";
    } else {
        out << "<table><tr><th>priority</th><th>lines</th><th>unit</th><th>function</th><th>text</th></tr>\n";
        for (const json& error : document["errors"]) {
            out << "<tr><td>" << escapeHtml(error["priority"].get<std::string>()) << "</td><td>"
                << error["count"].get<uint64_t>() << "</td><td>" << escapeHtml(error["unit"].get<std::string>())
                << "</td><td>" << escapeHtml(error["function"].get<std::string>()) << "</td><td><code>"
                << escapeHtml(error["text"].get<std::string>()) << "</code></td></tr>\n";
        }
        out << "</table>\n";
    }
    out << "<h3>Not in the log</h3>\n<pre>" << escapeHtml(notInLogText(document)) << "</pre>\n";
    return out.str();
}

// The part of a page between its <body> and </body>.
std::string pageBody(const std::string& page)
{
    const std::size_t open = page.find("<body>");
    const std::size_t close = page.rfind("</body>");
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return page;
    }
    return page.substr(open + 6, close - open - 6);
}

// The head of a session's page, titled after the log.
std::string pageHead(const std::string& page, const std::string& file)
{
    const std::size_t open = page.find("<body>");
    if (open == std::string::npos) {
        return std::string();
    }
    std::string head = page.substr(0, open + 6);
    const std::size_t title = head.find("<title>");
    const std::size_t titleEnd = head.find("</title>");
    if (title != std::string::npos && titleEnd != std::string::npos && titleEnd > title) {
        head.replace(title + 7, titleEnd - title - 7, escapeHtml(kLogcatTitle + file));
    }
    return head;
}

// Shifts a trace's processes so that each session keeps its own.
void shiftProcesses(json& events, int by, const std::string& prefix)
{
    for (json& event : events) {
        event["pid"] = event["pid"].get<int>() + by;
        if (event["ph"] == "M" && event["name"] == "process_name") {
            event["args"]["name"] = prefix + event["args"]["name"].get<std::string>();
        }
    }
}

}  // namespace

std::string logcatText(const LogcatResult& result, bool withLog)
{
    std::ostringstream out;
    out << kLogcatTitle << readerLine(result.reader) << "\n";
    for (const std::string& problem : readerProblems(result.reader)) {
        out << "  " << problem << "\n";
    }
    for (const json& document : result.sessions) {
        out << "\n" << retitled(renderSummary(document, withLog), 1) << logOnlyText(document);
    }
    return out.str();
}

json logcatJson(const LogcatResult& result, bool withLog)
{
    json sessions = json::array();
    for (const json& document : result.sessions) {
        sessions.push_back(document);
        if (!withLog) {
            sessions.back().erase("log");
        }
    }
    return {{"reader", result.reader}, {"sessions", std::move(sessions)}};
}

json logcatTrace(const LogcatResult& result)
{
    // One time line for all sessions: each session's trace counts from the earliest start.
    uint64_t start = 0;
    for (const json& document : result.sessions) {
        const uint64_t own = document["scenario"]["start"].get<uint64_t>();
        start = start == 0 || (own != 0 && own < start) ? own : start;
    }
    json events = json::array();
    for (std::size_t i = 0; i < result.sessions.size(); ++i) {
        json document = result.sessions[i];
        document["scenario"]["start"] = start;
        json trace = traceDocument(document);
        if (result.sessions.size() > 1) {
            shiftProcesses(trace["traceEvents"], static_cast<int>(i) * 2,
                           document["scenario"]["name"].get<std::string>() + ": ");
        }
        for (json& event : trace["traceEvents"]) {
            events.push_back(std::move(event));
        }
    }
    return {{"traceEvents", events},
            {"displayTimeUnit", "ms"},
            {"otherData", {{"log", result.reader["file"]}, {"start_us", start}}}};
}

std::string logcatHtml(const LogcatResult& result)
{
    std::string head;
    std::ostringstream body;
    for (const json& document : result.sessions) {
        const std::string page = retitled(renderHtml(document), 2);
        if (head.empty()) {
            head = pageHead(page, result.reader["file"].get<std::string>());
        }
        body << "<section class='session'>\n" << pageBody(page) << logOnlyHtml(document) << "</section>\n";
    }
    if (head.empty()) {
        head = "<!DOCTYPE html>\n<html lang='en'><head><meta charset='utf-8'/><title>ostrec logcat</title></head><body>";
    }
    std::ostringstream out;
    out << head << "\n<p>" << escapeHtml(readerLine(result.reader)) << "</p>\n";
    for (const std::string& problem : readerProblems(result.reader)) {
        out << "<p>" << escapeHtml(problem) << "</p>\n";
    }
    out << body.str() << "</body></html>\n";
    return out.str();
}

}  // namespace ostrec::logcat
