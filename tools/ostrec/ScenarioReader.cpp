// Reading a scenario: the JSON text parsed with the steps checked and flattened as the parser
// reads them, the checked form streamed to and from the replay engine a line per step, and the
// ISO times of the documents.
#include "ScenarioInternal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include <date/date.h>

namespace ostrec {

using nlohmann::json;

namespace {

// Deeper documents are refused before they are parsed: no scenario needs them, and a parser or a
// checker that follows the nesting must not run out of stack or memory on hostile input.
constexpr int kMaxNesting = 100;

}  // namespace

// Finds the first array or object nested deeper than kMaxNesting, outside strings.
void checkNesting(const std::string& file, const std::string& text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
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

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

std::string placeInText(const std::string& file, const std::string& text, std::size_t offset,
                        const std::string& problem)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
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
    checkNesting(file, text);
    try {
        return nlohmann::json::parse(text, callback);
    } catch (const nlohmann::json::parse_error& error) {
        // The library's message reads "[json.exception.parse_error.101] parse error at line 3, column 5:
        // syntax error while parsing ..."; keep the part after the position.
        std::string what = error.what();
        const std::size_t colon = what.find(": ", what.find("parse error"));
        std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
        const std::size_t offset = error.byte == 0 ? 0 : error.byte - 1;
        throw InputError(placeInText(file, text, offset, "invalid JSON: " + problem));
    } catch (const nlohmann::json::out_of_range& error) {
        // A number beyond the range of double: "[json.exception.out_of_range.406] number overflow
        // parsing '8E8888'". The library gives no position; the first occurrence of the number
        // is where it stands.
        const std::string what = error.what();
        const std::size_t open = what.find('\'');
        const std::size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
        const std::string number = close == std::string::npos ? "" : what.substr(open + 1, close - open - 1);
        const std::size_t offset = number.empty() ? 0 : text.find(number);
        throw InputError(placeInText(file, text, offset == std::string::npos ? 0 : offset,
                                     "number out of range: " + (number.empty() ? what : number)));
    }
}

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path + ": cannot be read");
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        throw InputError(path + ": cannot be read");
    }
    return content.str();
}

Scenario parseScenario(const std::string& file, const std::string& text)
{
    const Checker checker(file);
    TimelineBuilder builder(checker);
    // Each step of the top-level list is checked and flattened as soon as the parser has read it,
    // then dropped: the document never holds the steps, whatever their number.
    std::string key;        // the top-level key being read
    bool inSteps = false;   // the parser is inside the top-level "steps" list
    std::size_t index = 0;  // of the next step in it
    const json doc = parseJsonText(file, text, [&](int depth, json::parse_event_t event, json& parsed) {
        using Event = json::parse_event_t;
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
        } else if (depth == 1 && (event == Event::array_start || event == Event::array_end)) {
            inSteps = event == Event::array_start && key == "steps";
            index = 0;
        } else if (inSteps && depth == 2 &&
                   (event == Event::object_end || event == Event::array_end || event == Event::value)) {
            builder.addStep(parsed, "/steps/" + std::to_string(index++), 0.0);
            return false;
        }
        return true;
    });
    checker.expectObject(doc, "");
    checker.onlyKeys(doc, "", {"name", "description", "start", "until", "device", "steps"});
    Scenario scenario;
    scenario.file = file;
    scenario.baseDir = directoryOf(file);
    scenario.name = doc.contains("name") ? checker.text(doc["name"], "/name") : file;
    scenario.description = doc.contains("description") ? checker.text(doc["description"], "/description") : "";
    if (!parseIsoTime("2026-03-14T09:00:00Z", scenario.start)) {
        throw std::logic_error("default start time does not parse");
    }
    if (doc.contains("start")) {
        scenario.start = checker.time(doc["start"], "/start");
    }
    scenario.device = checkDevice(checker, doc.contains("device") ? doc["device"] : json(), scenario.start);
    if (!doc.contains("steps")) {
        checker.fail("", "missing field \"steps\" (the list of timed calls)");
    }
    builder.addSteps(doc["steps"], "/steps", 0.0);  // refuses a "steps" that is not a list (a list is empty here)
    scenario.timeline = builder.finish(scenario.start);
    if (doc.contains("until")) {
        scenario.until = scenario.start + static_cast<uint64_t>(std::llround(checker.millis(doc["until"], "/until") * 1000.0));
    }
    return scenario;
}

Scenario loadScenarioFile(const std::string& path)
{
    return parseScenario(path, readTextFile(path));
}

namespace {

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
    out << json{{"file", file}, {"name", name},     {"description", description},
                {"start", start}, {"until", until}, {"device", device}}
        << "\n";
    for (const TimelineStep& step : timeline) {
        out << stepJson(step) << "\n";
    }
}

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
    scenario.until = head.value("until", uint64_t{0});
    scenario.device = head.at("device");
    return scenario;
}

bool Scenario::readNormalizedStep(std::istream& in, TimelineStep& step)
{
    std::string line;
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
    if (fraction != 0) {
        std::string digits = std::to_string(fraction + 1000000ULL).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text + "Z";
}

void writeOutput(const std::string& path, const std::string& content)
{
    if (path == kStandardStream) {
        std::cout << content << std::flush;
        return;
    }
    std::ofstream out(path, std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw InputError(path + ": cannot be written");
    }
}

}  // namespace ostrec
