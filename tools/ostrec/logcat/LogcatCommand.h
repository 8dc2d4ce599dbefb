#pragma once
// `ostrec logcat FILE|-`: the library's sessions rebuilt from a device's log, shown with the
// replay's views (text, --json, --trace, --html), marking what the log did not hold.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
}

namespace ostrec::logcat {

struct LogcatOptions {
    std::string file;
    bool json = false;
    bool log = false;
    std::string trace;
    std::string html;
    bool failOnSlow = false;
};

// Exit statuses of `ostrec logcat` (README, "ostrec logcat").
constexpr int kLogcatFailure = 1;  // the input cannot be read, or holds no line of the library
constexpr int kLogcatUsage = 2;
constexpr int kLogcatSlow = 3;     // --fail-on-slow: a launch in the log was judged slow

// Adds the subcommand and its options to the tool's command line.
CLI::App* addLogcatCommand(CLI::App& app, LogcatOptions& options);
// Runs it; InputError for an input that cannot be read.
int runLogcat(const LogcatOptions& options);

// The views of a read log: its sessions' documents and the reader's counts.
struct LogcatResult {
    nlohmann::json reader;
    std::vector<nlohmann::json> sessions;
};
LogcatResult readLogcat(const std::string& path, bool keepLog);
std::string logcatText(const LogcatResult& result, bool withLog);
nlohmann::json logcatJson(const LogcatResult& result, bool withLog);
nlohmann::json logcatTrace(const LogcatResult& result);
std::string logcatHtml(const LogcatResult& result);

}  // namespace ostrec::logcat
