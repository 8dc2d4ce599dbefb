#pragma once
// What the scenario's reader (ScenarioReader.cpp), checks (ScenarioCheck.cpp) and step flattening
// (ScenarioSteps.cpp) share. Private to those files: the rest of the tool uses Scenario.h.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scenario.h"

namespace ostrec {

enum class Kind { Int, UInt, UInt64, FrameCount, Number, Millis, String, Bool, Choice, Steps, Drops };

constexpr double kMaxMs = 1e9;  // a step's time or a duration (about 11 days)

struct Field {
    const char* name;
    Kind kind;
    bool required;
    nlohmann::json fallback;            // default when absent (null: no default, left out)
    std::vector<std::string> choices;   // for Kind::Choice
};

struct CallSpec {
    const char* help;
    std::vector<Field> fields;
};

// The step vocabulary: every call a scenario step may make, by name.
const std::map<std::string, CallSpec>& callSpecs();

std::string joinNames(const std::vector<std::string>& names);
std::string typeName(const nlohmann::json& value);

// Walks a scenario document, turning every problem into an InputError naming the JSON place.
class Checker {
public:
    explicit Checker(std::string file) : mFile(std::move(file)) {}

    [[noreturn]] void fail(const std::string& place, const std::string& problem) const;
    void onlyKeys(const nlohmann::json& object, const std::string& place, const std::set<std::string>& allowed) const;
    void expectObject(const nlohmann::json& value, const std::string& place) const;

    // An integer in [low, high]. A whole number too large for any integer arrives as a float:
    // it is out of range, not of the wrong type.
    template <class Integer>
    Integer integerIn(const nlohmann::json& value, const std::string& place, Integer low, Integer high) const;

    int64_t integer(const nlohmann::json& value, const std::string& place, int64_t low, int64_t high) const;
    uint64_t unsigned64(const nlohmann::json& value, const std::string& place) const;
    // Milliseconds of a step's time or a duration: finite, 0 to kMaxMs.
    double millis(const nlohmann::json& value, const std::string& place) const;
    double number(const nlohmann::json& value, const std::string& place) const;
    std::string text(const nlohmann::json& value, const std::string& place) const;
    bool flag(const nlohmann::json& value, const std::string& place) const;
    uint64_t time(const nlohmann::json& value, const std::string& place) const;

    // Checks one field of a call and returns its value with the default filled in.
    nlohmann::json field(const nlohmann::json& step, const Field& spec, const std::string& place) const;
    nlohmann::json drops(const nlohmann::json& value, const std::string& place) const;

private:
    std::string mFile;
};

template <class Integer>
Integer Checker::integerIn(const nlohmann::json& value, const std::string& place, Integer low, Integer high) const
{
    const std::string range = "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    if (value.is_number_float() && std::isfinite(value.get<double>()) &&
        std::floor(value.get<double>()) == value.get<double>()) {
        fail(place, value.dump() + " is " + range);
    }
    if (!value.is_number_integer()) {
        fail(place, "expected an integer, found " + typeName(value) + " " + value.dump());
    }
    const bool belowZero = value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0;
    const bool inRange = belowZero ? (low < 0 && value.get<int64_t>() >= static_cast<int64_t>(low))
                                   : (value.get<uint64_t>() <= static_cast<uint64_t>(high) &&
                                      (low <= 0 || value.get<uint64_t>() >= static_cast<uint64_t>(low)));
    if (!inRange) {
        fail(place, value.dump() + " is " + range);
    }
    return value.get<Integer>();
}

// Checks the device set-up and fills in the defaults.
nlohmann::json checkDevice(const Checker& checker, const nlohmann::json& given, uint64_t start);

// Builds the timeline from the (nested) steps; scopes and generated frames become primitives.
// Times are kept from the start until finish() is given it (a document may name its start after
// its steps).
class TimelineBuilder {
public:
    explicit TimelineBuilder(const Checker& checker) : mChecker(checker) {}

    void addSteps(const nlohmann::json& steps, const std::string& place, double baseMs);

    // The steps in time order (of two at one time, the one written first), timed from `start`.
    std::vector<TimelineStep> finish(uint64_t start);

    void addStep(const nlohmann::json& step, const std::string& place, double baseMs);

private:
    struct Entry {
        TimelineStep step;
        std::size_t order;
    };

    void push(double atMs, std::string call, nlohmann::json args, const std::string& place);
    void expand(const std::string& call, nlohmann::json args, const std::string& place, double atMs);
    // A run of frames stays one step; TimelinePlayer generates its frames.
    void expandFrames(nlohmann::json args, const std::string& place, double atMs);

    const Checker& mChecker;
    std::vector<Entry> mSteps;
    int64_t mNextScope = 1;
};

}  // namespace ostrec
