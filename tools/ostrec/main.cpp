// ostrec: replays camera sessions on the real recorder library and shows what it reports.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>
#include <tinyxml2.h>

#include "Device.h"
#include "Interrupt.h"
#include "LogcatCommand.h"
#include "Render.h"
#include "Scenario.h"

namespace {

using ostrec::kStandardStream;
using ostrec::writeOutput;

using nlohmann::json;
using ostrec::InputError;

// Exit statuses (README, "Exit status").
constexpr int kExitFailure = 1;  // bad input or a failed run
constexpr int kExitUsage = 2;    // unknown subcommand or option, or options that do not go together
constexpr int kExitSlow = 3;     // replay --fail-on-slow: a launch was judged slow

// A command line that cannot be run as given.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* kStdinName = "<stdin>";

// An empty string in any text field means the option was not given. An empty scenario selects the
// built-in session, an empty trace or html skips that output, and an empty deviceRoot asks for a
// temporary directory.
struct ReplayOptions {
    std::string scenario;
    bool json = false;
    bool log = false;
    std::string trace;
    std::string html;
    std::string deviceRoot;
    bool failOnSlow = false;
};

struct ConfigOptions {
    std::string file;
    std::string app;
    // -1 stands for "not given". The command line accepts only 0 to 3, so configCheck can test for
    // a negative value to tell whether --type was used.
    int type = -1;
    bool json = false;
};

// The json and csv flags exclude each other, which statsShow enforces. The sum flag combines with
// either of them or with the plain text form.
struct StatsOptions {
    std::vector<std::string> files;
    bool json = false;
    bool csv = false;
    bool sum = false;
};

std::string displayName(const std::string& path)
{
    return path == kStandardStream ? kStdinName : path;
}

// Reads to end of input, so the stream is drained afterwards and a second call in the same run
// would return an empty string.
std::string readStandardInput()
{
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
}

// The file the engine reads for `path`: the file itself, or standard input saved in `work`.
std::string engineInput(const std::string& path, const ostrec::TempDir& work, const std::string& name)
{
    if (path != kStandardStream) {
        return path;
    }
    // The engine is handed file paths as arguments, so piped input needs a real file. It sits
    // inside the caller's work directory, which must therefore outlive every use of the returned
    // path.
    const std::string saved = work.path() + "/" + name;
    ostrec::writeFileAt(saved, readStandardInput());
    return saved;
}

// The path doubles as the name handed to the parser. Call this only after the engine has returned
// status 0, since its result file is not to be relied on otherwise.
json readEngineResult(const std::string& path)
{
    return ostrec::parseJsonText(path, ostrec::readTextFile(path));
}

std::string absolute(const std::string& path)
{
    std::error_code error;
    // The overload with an error code does not throw for a failed lookup; in that case the path is
    // passed on as it was given.
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.string();
}

std::string xmlProblem(tinyxml2::XMLError error)
{
    switch (error) {
    case tinyxml2::XML_ERROR_EMPTY_DOCUMENT: return "the file is empty";
    case tinyxml2::XML_ERROR_MISMATCHED_ELEMENT: return "a closing tag does not match its element";
    case tinyxml2::XML_ERROR_PARSING_ELEMENT: return "an element is malformed";
    case tinyxml2::XML_ERROR_PARSING_ATTRIBUTE: return "an attribute is malformed";
    case tinyxml2::XML_ERROR_PARSING_TEXT: return "text is malformed";
    case tinyxml2::XML_ERROR_PARSING_CDATA: return "a CDATA section is malformed";
    case tinyxml2::XML_ERROR_PARSING_COMMENT: return "a comment is malformed";
    case tinyxml2::XML_ERROR_PARSING_DECLARATION: return "the declaration is malformed";
    case tinyxml2::XML_ERROR_PARSING_UNKNOWN: return "an unknown construct";
    case tinyxml2::XML_ERROR_PARSING: return "the document ends before its elements are closed";
    // Codes without wording of their own fall back to the library's symbolic name, so the message
    // is never blank.
    default: return tinyxml2::XMLDocument::ErrorIDToName(error);
    }
}

// An XML file the library would be handed: parse errors are told with their line here, under
// the name the user gave.
void checkXmlSyntax(const std::string& path, const std::string& name)
{
    // Tested first so that a missing path or a directory gets a plain message instead of a parser
    // error. The message uses the user's name for the file, because the path may be a saved copy
    // of standard input.
    if (!std::filesystem::is_regular_file(path)) {
        throw InputError(name + ": no such file");
    }
    // The returned text is dropped; the call is there for the exception it may raise before the
    // XML parser opens the same file.
    ostrec::readTextFile(path);
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        throw InputError(name + ":" + std::to_string(doc.ErrorLineNum()) + ": not well-formed XML: " +
                         xmlProblem(doc.ErrorID()));
    }
    // A document can parse without error and still have no root, for example when it holds only a
    // declaration. Callers may count on a root element once this check has passed.
    if (doc.RootElement() == nullptr) {
        throw InputError(name + ": holds no XML element");
    }
}

// The first element that breaks the configuration's schema, as "LINE: problem", or "" when none
// does. It only points at the place: whether the file loads is the library's answer.
std::string positiveIntProblem(const tinyxml2::XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    int number = 0;
    if (value == nullptr) {
        return std::string("attribute ") + name + " is missing";
    }
    // Zero and negative numbers are refused along with text that is no number: "0" parses but
    // fails the second test, while "abc" fails the first. The message quotes the original text,
    // not the parsed value.
    if (element->QueryIntAttribute(name, &number) != tinyxml2::XML_SUCCESS || number <= 0) {
        return std::string(name) + " must be a positive integer, found \"" + value + "\"";
    }
    return "";
}

// Walks the document top to bottom and returns at the first violation. configCheck calls it only
// after the library has refused the file, so an empty result means no more than that these rules
// found nothing to point at.
std::string locateConfigProblem(const std::string& path)
{
    tinyxml2::XMLDocument doc;
    // Unparsable input gives no location here, because checkXmlSyntax has already reported such
    // files with their line.
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS || doc.RootElement() == nullptr) {
        return "";
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* config = root->FirstChildElement("BootConfig");
    auto at = [](const tinyxml2::XMLElement* element, const std::string& problem) {
        return std::to_string(element->GetLineNum()) + ": " + problem;
    };
    if (config == nullptr) {
        return at(root, std::string("<") + root->Name() + "> holds no BootConfig element");
    }
    // Only the first BootConfig and the first BootItem are looked at; further siblings of the same
    // name are not examined.
    const tinyxml2::XMLElement* items = config->FirstChildElement("BootItem");
    if (items == nullptr) {
        return at(config, "BootConfig holds no BootItem element");
    }
    const std::set<std::string> names = {"ScanApp", "FaceUnlockApp", "CameraModeApp"};
    for (const tinyxml2::XMLElement* item = items->FirstChildElement(); item; item = item->NextSiblingElement()) {
        // The child loop visits elements of every name, which is what lets a misspelled tag be
        // reported rather than skipped.
        if (std::string(item->Name()) != "Item") {
            return at(item, std::string("<") + item->Name() + "> in BootItem: only Item elements belong there");
        }
        const char* name = item->Attribute("Name");
        if (name == nullptr || *name == '\0') {
            return at(item, "an Item needs a Name (ScanApp, FaceUnlockApp or CameraModeApp)");
        }
        const std::string label = std::string("Item \"") + name + "\": ";
        std::string problem = positiveIntProblem(item, "DefaultErrorThreshold");
        // DefaultFirstFrame2ScanClose is demanded of ScanApp alone. The first problem is kept, so
        // when both attributes are bad the one named is DefaultErrorThreshold.
        if (problem.empty() && std::string(name) == "ScanApp") {
            problem = positiveIntProblem(item, "DefaultFirstFrame2ScanClose");
        }
        if (!problem.empty()) {
            return at(item, label + problem);
        }
        // Tested after the threshold, so an Item with both an unknown name and a missing
        // DefaultErrorThreshold is reported for the threshold first.
        if (names.count(name) == 0) {
            return at(item, label + "Name must be ScanApp, FaceUnlockApp or CameraModeApp");
        }
        // An Item without any children passes; overrides per package are optional, but each one
        // present needs a package name and a positive Error value.
        for (const tinyxml2::XMLElement* entry = item->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
            if (std::string(entry->Name()) != "TimeOutThreshold") {
                return at(entry, label + "<" + entry->Name() + ">: only TimeOutThreshold elements belong in an Item");
            }
            const char* app = entry->Attribute("AppPackageName");
            if (app == nullptr || *app == '\0') {
                return at(entry, label + "a TimeOutThreshold needs an AppPackageName");
            }
            problem = positiveIntProblem(entry, "Error");
            if (!problem.empty()) {
                return at(entry, label + "TimeOutThreshold of " + app + ": " + problem);
            }
        }
    }
    return "";
}

// The first argument of parseScenario names the source, so a piped scenario appears as <stdin> and
// the default one as built-in.
ostrec::Scenario loadScenario(const std::string& path)
{
    if (path.empty()) {
        return ostrec::parseScenario("built-in", ostrec::builtinScenarioText());
    }
    if (path == kStandardStream) {
        return ostrec::parseScenario(kStdinName, readStandardInput());
    }
    return ostrec::loadScenarioFile(path);
}

// Which of the replay's outputs goes to standard output: at most one may.
void checkReplayOutputs(const ReplayOptions& options)
{
    // The sum is 0, 1 or 2. Two means both documents would be mixed on one stream. One is fine by
    // itself but leaves no room for --json, whereas "--html page.html --json" gives 0 and is
    // accepted.
    const int onStdout = (options.trace == kStandardStream ? 1 : 0) + (options.html == kStandardStream ? 1 : 0);
    if (onStdout > 1) {
        throw UsageError("--trace - and --html - both want standard output; give one of them a file");
    }
    if (onStdout == 1 && options.json) {
        throw UsageError("--json prints to standard output, which --trace - or --html - already takes");
    }
}

// Counts the launches whose verdict is exactly "slow"; any other verdict adds nothing. The result
// must contain a "launches" array, since a lookup on a const JSON object does not create missing
// keys.
int slowLaunches(const json& result)
{
    int slow = 0;
    for (const json& launch : result["launches"]) {
        slow += launch["verdict"] == "slow" ? 1 : 0;
    }
    return slow;
}

int replay(const ReplayOptions& options)
{
    checkReplayOutputs(options);
    ostrec::Scenario scenario = loadScenario(options.scenario);
    std::unique_ptr<ostrec::TempDir> tempRoot;
    std::string root = options.deviceRoot;
    if (root.empty()) {
        tempRoot = std::make_unique<ostrec::TempDir>("ostrec-device", ostrec::temporaryBase(true));
        root = tempRoot->path();
    }
    root = absolute(root);
    const std::string quiddle = ostrec::findQuiddleModule();
    if (quiddle.empty() && (scenario.device.contains("config") || scenario.device.contains("configFile"))) {
        std::cerr << "ostrec: warning: the decryption module libQuiddle.so was not found (set OSTREC_QUIDDLE_MODULE); "
                     "the library will not load the scenario's configuration\n";
    }
    ostrec::layOutDevice(scenario, root, quiddle);
    ostrec::TempDir work("ostrec-work");
    const std::string input = work.path() + "/scenario.json";
    const std::string output = work.path() + "/result.json";
    {
        std::ofstream normalized(input, std::ios::trunc);
        scenario.writeNormalized(normalized);
        normalized.close();
        if (!normalized) {
            throw InputError(input + ": cannot be written");
        }
    }
    std::vector<ostrec::TimelineStep>().swap(scenario.timeline);  // the engine reads it from the file
    std::vector<std::pair<std::string, std::string>> env;
    // The library starts up at the scenario's start: its wall clock is the replay's from the first.
    env.emplace_back("OST_HOST_WALL_CLOCK_US", std::to_string(scenario.start));
    if (scenario.device["thermalLevel"].is_null()) {
        env.emplace_back("OST_HOST_NO_THERMAL", "1");
    }
    if (!scenario.device["eventAgency"].get<bool>()) {
        env.emplace_back("OST_HOST_NO_EVENT_AGENCY", "1");
    }
    std::vector<std::string> engineArgs = {"replay", input, output};
    if (options.log) {
        engineArgs.push_back("--log");
    }
    if (!options.trace.empty()) {
        engineArgs.push_back("--trace-markers");
    }
    const int status = ostrec::runEngine(engineArgs, root, env);
    if (status != 0) {
        std::cerr << "ostrec: the replay of " << scenario.file << " failed (engine status " << status << ")\n";
        return kExitFailure;
    }
    json result = readEngineResult(output);
    if (!options.trace.empty()) {
        writeOutput(options.trace, ostrec::traceDocument(result).dump(1) + "\n");
    }
    if (!options.html.empty()) {
        writeOutput(options.html, ostrec::renderHtml(result));
    }
    const bool stdoutTaken = options.trace == kStandardStream || options.html == kStandardStream;
    if (options.json) {
        if (!options.log) {
            result.erase("log");
        }
        std::cout << result.dump(2) << "\n";
    } else if (!stdoutTaken) {
        std::cout << ostrec::renderSummary(result, options.log);
    }
    const int slow = slowLaunches(result);
    if (options.failOnSlow && slow > 0) {
        std::cerr << "ostrec: " << scenario.file << ": " << slow << (slow == 1 ? " launch" : " launches")
                  << " judged slow\n";
        return kExitSlow;
    }
    return 0;
}

// The library's last error line of a failed load, without its log prefix.
std::string lastLibraryError(const json& log, const std::string& fallback, bool errorsOnly)
{
    // Stays in place when no log line qualifies, so the caller always has a reason to print.
    std::string reason = fallback;
    // The loop runs to the end without stopping, so a later qualifying line replaces an earlier
    // one.
    for (const json& line : log) {
        const std::string text = line["text"].get<std::string>();
        // The search is case-sensitive: "error", "Failed" and "fail" match, "Error" does not. It
        // matters only when errorsOnly is set; otherwise the last android line is taken whatever
        // it says.
        const bool looksLikeError = text.find("error") != std::string::npos ||
                                    text.find("Failed") != std::string::npos || text.find("fail") != std::string::npos;
        if (line["sink"] == "android" && (!errorsOnly || looksLikeError)) {
            // The prefix ends at the first double space. In "ab  cd" that is found at position 2,
            // so the text from position 4, "cd", is kept. A line without a double space is kept
            // whole.
            reason = text.substr(text.find("  ") == std::string::npos ? 0 : text.find("  ") + 2);
        }
    }
    return reason;
}

int configCheck(const ConfigOptions& options)
{
    // An item type only qualifies the question asked about a package, so it has no meaning alone.
    // The reverse, --app without --type, is allowed.
    if (options.type >= 0 && options.app.empty()) {
        throw UsageError("--type needs --app");
    }
    const std::string name = displayName(options.file);
    ostrec::TempDir work("ostrec-work");
    const std::string file = engineInput(options.file, work, "monitor_config.xml");
    // Comes before the module lookup and the engine run, so syntax errors are reported with their
    // line even on a machine where the module is absent.
    checkXmlSyntax(file, name);
    ostrec::TempDir root("ostrec-device");
    const std::string quiddle = ostrec::findQuiddleModule();
    // Unlike in replay, nothing useful can be said about a configuration without this module, so
    // the check ends with an error.
    if (quiddle.empty()) {
        throw InputError("the decryption module libQuiddle.so was not found (set OSTREC_QUIDDLE_MODULE)");
    }
    // The copy goes into the temporary device root, where the engine run below works, and not into
    // the real system directories.
    ostrec::copyFileTo(quiddle, root.path() + "/vendor/lib64/libQuiddle.so");
    const std::string output = work.path() + "/result.json";
    std::vector<std::string> args = {"config", absolute(file), output};
    if (!options.app.empty()) {
        args.insert(args.end(), {"--app", options.app});
        if (options.type >= 0) {
            args.insert(args.end(), {"--type", std::to_string(options.type)});
        }
    }
    if (ostrec::runEngine(args, root.path(), {}) != 0) {
        std::cerr << "ostrec: the configuration check of " << name << " failed\n";
        return kExitFailure;
    }
    json check = readEngineResult(output);
    // Replaces the path with the user's name for the input, so piped data is shown as <stdin> and
    // not as a file in the work directory.
    check["file"] = name;
    std::cout << (options.json ? check.dump(2) + "\n" : ostrec::renderConfigCheck(check));
    // The report has already been printed, so a refused configuration gives the full report on
    // standard output and a one-line reason on standard error.
    if (!check["loaded"].get<bool>()) {
        const std::string reason = lastLibraryError(check["log"], "the library did not take it", true);
        const std::string place = locateConfigProblem(file);
        // With a location of "12: problem" the line reads "name:12: problem; the configuration
        // does not load: ...". Without one it reads "name: the configuration does not load: ...".
        std::cerr << "ostrec: " << name << ":" << (place.empty() ? " " : place + "; ")
                  << "the configuration does not load: " << reason << "\n";
        return kExitFailure;
    }
    return 0;
}

// Runs the engine once for one record file and returns its statistics. All records share the work
// directory, so the index in the file names keeps saved input and results apart, while each call
// gets a fresh device root.
json readRecord(const std::string& path, const ostrec::TempDir& work, std::size_t index)
{
    const std::string name = displayName(path);
    const std::string file = engineInput(path, work, "stdin-" + std::to_string(index) + ".xml");
    checkXmlSyntax(file, name);
    ostrec::TempDir root("ostrec-device");
    const std::string output = work.path() + "/result-" + std::to_string(index) + ".json";
    if (ostrec::runEngine({"stats", absolute(file), output}, root.path(), {}) != 0) {
        throw InputError("reading " + name + " failed");
    }
    json stats = readEngineResult(output);
    stats["file"] = name;
    // A run can succeed and still report an incomplete record. That is thrown as an error, so one
    // bad file ends the whole command and no partial table or sum is printed.
    if (!stats["ok"].get<bool>()) {
        throw InputError(name + ": the record does not read completely: " +
                         lastLibraryError(stats["log"], "it is not a statistics record", false));
    }
    // The log and the ok flag have served their purpose, and removing them keeps them out of the
    // JSON that statsShow prints.
    stats.erase("log");
    stats.erase("ok");
    return stats;
}

// The buckets of several records added up, record by record; the period starts with the earliest.
json sumRecords(const std::vector<json>& records)
{
    // Has the same boot, frame and periodStart keys as a single record, so the renderers and the
    // CSV writer can take it like any other. The files array additionally lists what was added.
    json sum = {{"file", "sum"}, {"files", json::array()}, {"boot", json::object()}, {"frame", json::object()}};
    uint64_t start = 0;
    for (const json& record : records) {
        sum["files"].push_back(record["file"]);
        const uint64_t own = record["periodStart"].get<uint64_t>();
        // Zero counts as "no start known". Starts of 0, 500, 0 and 300 give 0, then 500, then 500
        // again because a zero is ignored, then 300. The total is zero only when every record has
        // zero.
        start = (start == 0 || (own != 0 && own < start)) ? own : start;
        for (const char* group : {"boot", "frame"}) {
            for (const auto& entry : record[group].items()) {
                for (const auto& bucket : entry.value().items()) {
                    // Indexing creates missing levels, and a new bucket begins as null, which the
                    // next line counts as zero. Records need not have the same entries or buckets:
                    // 3 in one file and 4 in another give 7, and a bucket found in one file keeps
                    // its count.
                    json& total = sum[group][entry.key()][bucket.key()];
                    total = (total.is_null() ? int64_t{0} : total.get<int64_t>()) + bucket.value().get<int64_t>();
                }
            }
        }
    }
    sum["periodStart"] = start;
    return sum;
}

// Quotes a field only when it holds a comma, a double quote or a newline, and doubles the quotes
// inside: a"b becomes "a""b", while plain text is returned unchanged.
std::string csvField(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Writes one row per bucket, so a record with two entries of three buckets each gives six rows. A
// record without buckets gives none, and the header is written even then.
std::string recordsCsv(const std::vector<json>& records)
{
    std::ostringstream out;
    out << "file,group,record,bucket,count\n";
    for (const json& record : records) {
        for (const char* group : {"boot", "frame"}) {
            for (const auto& entry : record[group].items()) {
                for (const auto& bucket : entry.value().items()) {
                    out << csvField(record["file"].get<std::string>()) << "," << group << "," << csvField(entry.key())
                        << "," << csvField(bucket.key()) << "," << bucket.value().get<int64_t>() << "\n";
                }
            }
        }
    }
    return out.str();
}

int statsShow(const StatsOptions& options)
{
    if (options.json && options.csv) {
        throw UsageError("--json and --csv: choose one");
    }
    // The first read takes all of the stream, so a second "-" would see an empty file and fail
    // with a misleading message.
    if (std::count(options.files.begin(), options.files.end(), kStandardStream) > 1) {
        throw UsageError("standard input (-) can be read only once");
    }
    ostrec::TempDir work("ostrec-work");
    std::vector<json> records;
    // All files are read before anything is printed, so an error in the last one leaves standard
    // output empty. The index is the position on the command line, which keeps the work files
    // distinct.
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        records.push_back(readRecord(options.files[i], work, i));
    }
    if (options.sum) {
        // The sum is computed from the old list before the assignment replaces it. From here on it
        // is a list of one, so the output code below needs no special case.
        records = {sumRecords(records)};
    }
    if (options.csv) {
        std::cout << recordsCsv(records);
    } else if (options.json) {
        // A single record, or a sum, is printed as an object and several records as an array, so a
        // script reading this output has to expect both shapes.
        std::cout << (records.size() == 1 ? records[0] : json(records)).dump(2) << "\n";
    } else {
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::cout << (i == 0 ? "" : "\n") << ostrec::renderStatistics(records[i]);
        }
    }
    return 0;
}

// The first word of the command line that names no subcommand where one is expected, or "".
std::string unknownSubcommand(const CLI::App& app, int argc, char** argv)
{
    // Descends one level for each word that matches. For "config chekc" it moves into config and
    // then reports "chekc" with the names valid there. It inspects the raw words, so it can run
    // before the parser.
    const CLI::App* current = &app;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // The walk gives up at the first option or empty word and leaves the rest to the parser.
        // It also ends at a command without subcommands, so in "replay my.json" the file name is
        // not taken for a misspelled command.
        if (word.empty() || word[0] == '-' || current->get_subcommands({}).empty()) {
            return "";
        }
        const CLI::App* next = nullptr;
        // The empty filter makes CLI11 list all defined subcommands; the call without an argument
        // would list only those already parsed, which are none at this stage.
        for (const CLI::App* sub : current->get_subcommands({})) {
            if (sub->check_name(word)) {
                next = sub;
            }
        }
        if (next == nullptr) {
            std::string names;
            for (const CLI::App* sub : current->get_subcommands({})) {
                names += (names.empty() ? "" : ", ") + sub->get_name();
            }
            return "unknown subcommand \"" + word + "\" (expected one of: " + names + ")";
        }
        current = next;
    }
    return "";
}

// Prints the problem and returns the status for the caller to pass on; it does not end the process
// itself.
int usageError(const std::string& problem)
{
    std::cerr << "ostrec: " << problem << "\nRun 'ostrec --help' for the commands and options.\n";
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    ostrec::handleInterrupts();
    CLI::App app{"ostrec: replay camera sessions on the recorder library and see what it reports.\n"
                 "Exit status: 0 success, 1 failure (bad input, failed run), 2 usage error, "
                 "3 replay or logcat --fail-on-slow found a slow launch. '-' reads standard input or writes standard output."};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("ostrec ") + OSTREC_VERSION);

    ReplayOptions replayOptions;
    CLI::App* replayCommand =
        app.add_subcommand("replay", "Replay a scenario (JSON); without a file, the built-in camera session");
    replayCommand->add_option("scenario", replayOptions.scenario, "Scenario file (JSON), - for standard input");
    replayCommand->add_flag("--json", replayOptions.json, "Print the result as one JSON document");
    replayCommand->add_flag("--log", replayOptions.log, "Show the library's own log lines");
    replayCommand->add_option("--trace", replayOptions.trace,
                              "Write a Trace Event Format file (Perfetto UI); - for standard output");
    replayCommand->add_option("--html", replayOptions.html, "Write a self-contained HTML page; - for standard output");
    replayCommand->add_option("--device-root", replayOptions.deviceRoot,
                              "Lay out the device files in DIR (kept) instead of a temporary directory");
    replayCommand->add_flag("--fail-on-slow", replayOptions.failOnSlow,
                            "Exit with status 3 when the library judges any launch slow");

    ConfigOptions configOptions;
    CLI::App* configCommand = app.add_subcommand("config", "Monitor configuration files");
    configCommand->require_subcommand(1);
    CLI::App* checkCommand = configCommand->add_subcommand("check", "Load a configuration through the library");
    checkCommand->add_option("file", configOptions.file, "Configuration file (monitor_config.xml), - for standard input")
        ->required();
    checkCommand->add_option("--app", configOptions.app, "Package whose getErrThreshold answer to show");
    checkCommand
        ->add_option("--type", configOptions.type, "Item type for --app: 0 ScanApp, 1 FaceUnlockApp, 2 CameraModeApp, 3 none")
        ->check(CLI::Range(0, 3));
    checkCommand->add_flag("--json", configOptions.json, "Print the check as one JSON document");

    StatsOptions statsOptions;
    CLI::App* statsCommand = app.add_subcommand("stats", "Statistics record files");
    statsCommand->require_subcommand(1);
    CLI::App* showCommand =
        statsCommand->add_subcommand("show", "Show statistics records (scanRecord.xml), e.g. collected from many devices");
    showCommand->add_option("files", statsOptions.files, "Statistics record files, - for standard input")->required();
    showCommand->add_flag("--sum", statsOptions.sum, "Add the files' buckets up, record by record");
    showCommand->add_flag("--json", statsOptions.json, "Print the records as JSON");
    showCommand->add_flag("--csv", statsOptions.csv, "Print the records as CSV: file,group,record,bucket,count");

    ostrec::logcat::LogcatOptions logcatOptions;
    CLI::App* logcatCommand = ostrec::logcat::addLogcatCommand(app, logcatOptions);

    const std::string unknown = unknownSubcommand(app, argc, argv);
    if (!unknown.empty()) {
        return usageError(unknown);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        return app.exit(done);  // --help, --version
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }
    try {
        if (replayCommand->parsed()) {
            return replay(replayOptions);
        }
        if (checkCommand->parsed()) {
            return configCheck(configOptions);
        }
        if (showCommand->parsed()) {
            return statsShow(statsOptions);
        }
        if (logcatCommand->parsed()) {
            return ostrec::logcat::runLogcat(logcatOptions);
        }
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const std::exception& error) {
        std::cerr << "ostrec: " << error.what() << "\n";
        return kExitFailure;
    }
    return 0;
}
