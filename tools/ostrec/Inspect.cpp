// The views of `ostrec config check` and `ostrec stats show`.
#include <algorithm>
#include <sstream>

#include "Render.h"
#include "Scenario.h"

namespace ostrec {
namespace {

using nlohmann::json;

// Prints one block for each record of the group: its total, then a row per bucket. Expects an
// object of records that each map bucket names to whole numbers; a count of another type makes
// get<int> throw.
void groupTable(std::ostringstream& out, const json& group, const std::vector<std::string>& buckets, const char* title)
{
    out << title << "\n";
    if (group.empty()) {
        out << "  (no records)\n";
        return;
    }
    for (const auto& record : group.items()) {
        int total = 0;
        int most = 0;
        // The first pass finds the sum and the largest count before any row is printed, because
        // each bar is scaled to its own record. Counts of 2 and 6 give a total of 8, and the bar
        // for 6 is the full-scale one.
        for (const auto& bucket : record.value().items()) {
            total += bucket.value().get<int>();
            most = std::max(most, bucket.value().get<int>());
        }
        out << format("  %s: %d in total\n", record.key().c_str(), total);
        // Starting from the known names keeps them in their natural order; names found only in the
        // record are appended behind them, so no count is lost from the table.
        std::vector<std::string> names = buckets;
        for (const auto& bucket : record.value().items()) {
            if (std::find(names.begin(), names.end(), bucket.key()) == names.end()) {
                names.push_back(bucket.key());  // a bucket outside the library's vocabulary
            }
        }
        for (const std::string& bucket : names) {
            // A bucket that was not recorded prints "absent", which keeps it apart from one
            // recorded with a count of 0.
            if (!record.value().contains(bucket)) {
                out << format("    %-12s %-18s %6s\n", bucket.c_str(), bucketMeaning(bucket).c_str(), "absent");
                continue;
            }
            const int count = record.value()[bucket].get<int>();
            const std::string cells = bar(count, most, 30);
            // The two separating blanks are printed only with a bar, so a row without cells has no
            // trailing spaces.
            out << format("    %-12s %-18s %6d%s%s\n", bucket.c_str(), bucketMeaning(bucket).c_str(), count,
                          cells.empty() ? "" : "  ", cells.c_str());
        }
    }
}

}  // namespace

std::string renderStatistics(const nlohmann::json& stats)
{
    std::ostringstream out;
    out << "Statistics record " << stats["file"].get<std::string>() << "\n";
    const uint64_t start = stats["periodStart"].get<uint64_t>();
    // A start of 0 counts as not set; the raw number is printed either way.
    out << "  period since " << (start ? formatIsoTime(start) : std::string("(no start)")) << " (TIMESTAMP " << start
        << ")\n\n";
    groupTable(out, stats["boot"], orderedBootBuckets(), "Launch costs (Statistics records)");
    out << "\n";
    groupTable(out, stats["frame"], orderedFrameBuckets(), "Frame drops (FrameRecord records)");
    return out.str();
}

std::string renderConfigCheck(const nlohmann::json& check)
{
    std::ostringstream out;
    out << "Monitor configuration " << check["file"].get<std::string>() << ": "
        << (check["loaded"].get<bool>() ? "loaded" : "NOT loaded") << " (loadConfig returned "
        << check["result"].get<int>() << ")\n\nLibrary diagnostics\n"
        << renderLog(check["log"], true) << "\n";
    // Without a loaded configuration the view ends its main part at the diagnostics, and "types"
    // is not read.
    if (check["loaded"].get<bool>()) {
        out << "Thresholds by item type and package (ms)\n";
        for (const json& type : check["types"]) {
            out << format("  %s (type %d): default error %d", type["name"].get<std::string>().c_str(),
                          type["type"].get<int>(), type["defaultError"].get<int>());
            // The scan-close default is read for type 0 alone, so other types need not carry that
            // field.
            if (type["type"] == 0) {
                out << format(", default first frame to scan close %d", type["defaultFirstFrame2ScanClose"].get<int>());
            }
            out << "\n";
            std::string apps;
            for (const json& app : type["apps"]) {
                apps += (apps.empty() ? "" : ", ") + app.get<std::string>();
            }
            out << "    apps: " << (apps.empty() ? "(none)" : apps) << "\n";
            std::vector<std::string> packages;
            for (const auto& entry : type["thresholds"].items()) {
                packages.push_back(entry.key());
            }
            // Sorting fixes the row order whatever order the JSON object hands out its keys.
            std::sort(packages.begin(), packages.end());
            for (const std::string& package : packages) {
                const json& entry = type["thresholds"][package];
                out << format("    %-40s error %6d  additional %6d\n", package.c_str(), entry["error"].get<int>(),
                              entry["additional"].get<int>());
            }
        }
    }
    // "answers" is optional, and "app" is read only together with it.
    if (check.contains("answers")) {
        out << "\ngetErrThreshold(\"" << check["app"].get<std::string>() << "\", type)\n";
        for (const json& answer : check["answers"]) {
            out << format("  type %d: error %d, additional %d\n", answer["type"].get<int>(), answer["error"].get<int>(),
                          answer["additional"].get<int>());
        }
    }
    return out.str();
}

}  // namespace ostrec
