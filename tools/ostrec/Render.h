#pragma once
// The views of ostrec's results: the readable summary, the Trace Event Format document, the HTML
// page, and the views of `config check` and `stats show`. They only read the engine's JSON.
#include <string>

#include <nlohmann/json.hpp>

namespace ostrec {

std::string renderSummary(const nlohmann::json& result, bool withLog);
nlohmann::json traceDocument(const nlohmann::json& result);
std::string renderHtml(const nlohmann::json& result);
std::string renderConfigCheck(const nlohmann::json& check);
std::string renderStatistics(const nlohmann::json& stats);
// The library's log lines, one per line; diagnostic-sink lines only when `bothSinks`.
std::string renderLog(const nlohmann::json& log, bool bothSinks);

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Milliseconds between two microsecond stamps.
double millisBetween(uint64_t from, uint64_t to);
// A bar of `width` cells for value out of max.
std::string bar(double value, double max, int width);
// Bucket names of the statistics record in their natural (cost or count) order.
const std::vector<std::string>& orderedBootBuckets();
const std::vector<std::string>& orderedFrameBuckets();
// The range a bucket stands for, e.g. "600-799 ms" or "3-4 frames".
std::string bucketMeaning(const std::string& bucket);

// What a launch report line's fields hold, in words:
// a packed memory field ("3350 MB free (of 8 GB)"),
std::string memoryText(int32_t packed);
// its cfgThreshold, the threshold and the CPU-frequency samples of the launch's stage actions, each
// under the first letter of its stage ("900(O2400000P2400000)": "900 ms; CPU frequency O 2400000 kHz,
// P 2400000 kHz").
std::string thresholdText(const std::string& cfgThreshold);
// The points a launch never stamped, "PROCESS0_end, ..." (empty when none).
std::string missingPoints(const nlohmann::json& launch);
// How the stage names of a launch read: the configuration index after the name.
extern const char* const kIndexNote;
// The fate of each event handed to the monitoring service, in order: a report batch (25, 27)
// takes the fate of the send that offered it; the other events are handed over without a verdict.
std::vector<std::string> eventFates(const nlohmann::json& result);
// An event's payload in words, one line per entry.
std::vector<std::string> eventContent(const nlohmann::json& event, const nlohmann::json& result);
// `text` with the characters HTML gives a meaning to written as entities.
std::string escapeHtml(const std::string& text);

}  // namespace ostrec
