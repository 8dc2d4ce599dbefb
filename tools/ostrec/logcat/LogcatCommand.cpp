#include "LogcatCommand.h"

#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "LogcatInput.h"
#include "LogcatReader.h"
#include "Scenario.h"

namespace ostrec::logcat {

using nlohmann::json;

namespace {

// The problem of options that do not go together, or "".
std::string outputConflict(const LogcatOptions& options)
{
    const int onStdout = (options.trace == kStandardStream ? 1 : 0) + (options.html == kStandardStream ? 1 : 0);
    if (onStdout > 1) {
        return "--trace - and --html - both want standard output; give one of them a file";
    }
    if (onStdout == 1 && options.json) {
        return "--json prints to standard output, which --trace - or --html - already takes";
    }
    return "";
}

int slowLaunches(const LogcatResult& result)
{
    int slow = 0;
    for (const json& document : result.sessions) {
        for (const json& launch : document["launches"]) {
            slow += launch["verdict"] == "slow" ? 1 : 0;
        }
    }
    return slow;
}

}  // namespace

CLI::App* addLogcatCommand(CLI::App& app, LogcatOptions& options)
{
    CLI::App* command = app.add_subcommand(
        "logcat", "Rebuild the library's sessions from a device's log (any logcat -v format, a bug report or its zip)");
    command->add_option("file", options.file, "Log file, bug report (.txt or .zip), - for standard input")->required();
    command->add_flag("--json", options.json, "Print the sessions as one JSON document");
    command->add_flag("--log", options.log, "Show the library's own lines found in the log");
    command->add_option("--trace", options.trace, "Write a Trace Event Format file (Perfetto UI); - for standard output");
    command->add_option("--html", options.html, "Write a self-contained HTML page; - for standard output");
    command->add_flag("--fail-on-slow", options.failOnSlow, "Exit with status 3 when a launch in the log was judged slow");
    return command;
}

LogcatResult readLogcat(const std::string& path, bool keepLog)
{
    ReaderOptions readerOptions;
    readerOptions.keepLog = keepLog;
    LogcatReader reader(readerOptions);
    readLogInto(path, reader);
    reader.finish();
    const std::string name = path == kStandardStream ? "<stdin>" : path;
    LogcatResult result;
    result.reader = reader.summary(name);
    for (const auto& session : reader.sessions()) {
        result.sessions.push_back(session->document(name));
    }
    return result;
}

int runLogcat(const LogcatOptions& options)
{
    const std::string conflict = outputConflict(options);
    if (!conflict.empty()) {
        std::cerr << "ostrec: " << conflict << "\nRun 'ostrec --help' for the commands and options.\n";
        return kLogcatUsage;
    }
    const LogcatResult result = readLogcat(options.file, options.log);
    if (result.sessions.empty()) {
        const uint64_t lines = result.reader["lines"].get<uint64_t>();
        std::cerr << "ostrec: " << result.reader["file"].get<std::string>() << ": no line of the recorder library among "
                  << lines << (lines == 1 ? " line\n" : " lines\n");
        return kLogcatFailure;
    }
    if (!options.trace.empty()) {
        writeOutput(options.trace, logcatTrace(result).dump(1, ' ', false, json::error_handler_t::replace) + "\n");
    }
    if (!options.html.empty()) {
        writeOutput(options.html, logcatHtml(result));
    }
    const bool stdoutTaken = options.trace == kStandardStream || options.html == kStandardStream;
    if (options.json) {
        std::cout << logcatJson(result, options.log).dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    } else if (!stdoutTaken) {
        std::cout << logcatText(result, options.log);
    }
    const int slow = slowLaunches(result);
    if (options.failOnSlow && slow > 0) {
        std::cerr << "ostrec: " << result.reader["file"].get<std::string>() << ": " << slow
                  << (slow == 1 ? " launch" : " launches") << " judged slow\n";
        return kLogcatSlow;
    }
    return 0;
}

}  // namespace ostrec::logcat
