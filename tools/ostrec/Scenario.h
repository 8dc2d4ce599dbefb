#pragma once
// Camera-session scenarios: a JSON file with an optional device set-up and a list of timed steps.
// parseScenario() checks the file against the step vocabulary and turns it into a flat timeline
// of primitive calls sorted by time, which the replay engine executes one by one.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrec {

// A problem with an input file; the message names the file, the place and the problem.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "FILE:LINE:COLUMN: problem" for an offset into the text (1-based line and column).
std::string placeInText(const std::string& file, const std::string& text, std::size_t offset,
                        const std::string& problem);

// InputError naming the place when arrays and objects nest deeper than any scenario needs (100).
void checkNesting(const std::string& file, const std::string& text);

// Parses JSON text, turning a syntax error into an InputError that names the line and column;
// refuses too deep a nesting first.
nlohmann::json parseJsonText(const std::string& file, const std::string& text);

// Reads a whole file; InputError when it cannot be read.
std::string readTextFile(const std::string& path);

struct TimelineStep {
    uint64_t time = 0;       // wall-clock microseconds
    std::string call;        // primitive call name (see Scenario.cpp for the vocabulary)
    nlohmann::json args;     // the call's arguments, defaults filled in
    std::string place;       // where the step was written, e.g. "/steps/4/steps/1"
};

struct Scenario {
    std::string file;              // the file it came from, or "(built-in)"
    std::string name;
    std::string description;
    uint64_t start = 0;            // wall-clock microseconds of time 0
    nlohmann::json device;         // device set-up with defaults filled in
    std::string baseDir;           // directory of the file, for relative paths
    std::vector<TimelineStep> timeline;

    // The form handed to the replay engine (and read back by it with fromNormalized).
    nlohmann::json normalized() const;
    static Scenario fromNormalized(const nlohmann::json& doc);
};

// Checks and flattens a scenario document. `file` names it in messages.
Scenario parseScenario(const std::string& file, const std::string& text);
Scenario loadScenarioFile(const std::string& path);

// The scenario replayed when no file is given (examples/camera-session.json, built in).
const std::string& builtinScenarioText();

// Parses "2026-03-14T09:00:00Z" (optional fraction of a second) into microseconds since the epoch.
bool parseIsoTime(const std::string& text, uint64_t& micros);
// "2026-03-14T09:00:00.250Z" style text of a microsecond time (fraction only when not whole).
std::string formatIsoTime(uint64_t micros);

}  // namespace ostrec
