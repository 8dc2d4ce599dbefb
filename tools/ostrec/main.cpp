// ostrec: replays camera sessions on the real recorder library and shows what it reports.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <CLI/CLI.hpp>
#include <tinyxml2.h>

#include "Device.h"
#include "Render.h"
#include "Scenario.h"

namespace {

using nlohmann::json;
using ostrec::InputError;

struct ReplayOptions {
    std::string scenario;
    bool json = false;
    bool log = false;
    std::string trace;
    std::string html;
    std::string deviceRoot;
};

void writeOutput(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw InputError(path + ": cannot be written");
    }
}

json readEngineResult(const std::string& path)
{
    return ostrec::parseJsonText(path, ostrec::readTextFile(path));
}

std::string absolute(const std::string& path)
{
    std::error_code error;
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
    default: return tinyxml2::XMLDocument::ErrorIDToName(error);
    }
}

// An XML file the library would be handed: parse errors are told with their line here.
void checkXmlSyntax(const std::string& path)
{
    if (!std::filesystem::is_regular_file(path)) {
        throw InputError(path + ": no such file");
    }
    ostrec::readTextFile(path);
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        throw InputError(path + ":" + std::to_string(doc.ErrorLineNum()) + ": not well-formed XML: " +
                         xmlProblem(doc.ErrorID()));
    }
    if (doc.RootElement() == nullptr) {
        throw InputError(path + ": holds no XML element");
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
    if (element->QueryIntAttribute(name, &number) != tinyxml2::XML_SUCCESS || number <= 0) {
        return std::string(name) + " must be a positive integer, found \"" + value + "\"";
    }
    return "";
}

std::string locateConfigProblem(const std::string& path)
{
    tinyxml2::XMLDocument doc;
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
    const tinyxml2::XMLElement* items = config->FirstChildElement("BootItem");
    if (items == nullptr) {
        return at(config, "BootConfig holds no BootItem element");
    }
    const std::set<std::string> names = {"ScanApp", "FaceUnlockApp", "CameraModeApp"};
    for (const tinyxml2::XMLElement* item = items->FirstChildElement(); item; item = item->NextSiblingElement()) {
        if (std::string(item->Name()) != "Item") {
            return at(item, std::string("<") + item->Name() + "> in BootItem: only Item elements belong there");
        }
        const char* name = item->Attribute("Name");
        if (name == nullptr || *name == '\0') {
            return at(item, "an Item needs a Name (ScanApp, FaceUnlockApp or CameraModeApp)");
        }
        const std::string label = std::string("Item \"") + name + "\": ";
        std::string problem = positiveIntProblem(item, "DefaultErrorThreshold");
        if (problem.empty() && std::string(name) == "ScanApp") {
            problem = positiveIntProblem(item, "DefaultFirstFrame2ScanClose");
        }
        if (!problem.empty()) {
            return at(item, label + problem);
        }
        if (names.count(name) == 0) {
            return at(item, label + "Name must be ScanApp, FaceUnlockApp or CameraModeApp");
        }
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

int replay(const ReplayOptions& options)
{
    const ostrec::Scenario scenario = options.scenario.empty()
                                          ? ostrec::parseScenario("built-in", ostrec::builtinScenarioText())
                                          : ostrec::loadScenarioFile(options.scenario);
    std::unique_ptr<ostrec::TempDir> tempRoot;
    std::string root = options.deviceRoot;
    if (root.empty()) {
        tempRoot = std::make_unique<ostrec::TempDir>("ostrec-device");
        root = tempRoot->path();
    }
    root = absolute(root);
    const std::string quiddle = ostrec::findQuiddleModule();
    if (quiddle.empty() && (scenario.device.contains("config") || scenario.device.contains("configFile"))) {
        std::cerr << "ostrec: warning: the decryption module libQuiddle.so was not found; the library will not "
                     "load the scenario's configuration\n";
    }
    ostrec::layOutDevice(scenario, root, quiddle);
    ostrec::TempDir work("ostrec-work");
    const std::string input = work.path() + "/scenario.json";
    const std::string output = work.path() + "/result.json";
    ostrec::writeFileAt(input, scenario.normalized().dump());
    std::vector<std::pair<std::string, std::string>> env;
    if (scenario.device["thermalLevel"].is_null()) {
        env.emplace_back("OST_HOST_NO_THERMAL", "1");
    }
    if (!scenario.device["eventAgency"].get<bool>()) {
        env.emplace_back("OST_HOST_NO_EVENT_AGENCY", "1");
    }
    const int status = ostrec::runEngine({"replay", input, output}, root, env);
    if (status != 0) {
        std::cerr << "ostrec: the replay of " << scenario.file << " failed (engine status " << status << ")\n";
        return 1;
    }
    json result = readEngineResult(output);
    if (!options.trace.empty()) {
        writeOutput(options.trace, ostrec::traceDocument(result).dump(1) + "\n");
    }
    if (!options.html.empty()) {
        writeOutput(options.html, ostrec::renderHtml(result));
    }
    if (options.json) {
        if (!options.log) {
            result.erase("log");
        }
        std::cout << result.dump(2) << "\n";
    } else {
        std::cout << ostrec::renderSummary(result, options.log);
    }
    return 0;
}

int configCheck(const std::string& file, const std::string& app, int type)
{
    checkXmlSyntax(file);
    ostrec::TempDir root("ostrec-device");
    const std::string quiddle = ostrec::findQuiddleModule();
    if (quiddle.empty()) {
        throw InputError("the decryption module libQuiddle.so was not found (set OSTREC_QUIDDLE_MODULE)");
    }
    ostrec::copyFileTo(quiddle, root.path() + "/vendor/lib64/libQuiddle.so");
    ostrec::TempDir work("ostrec-work");
    const std::string output = work.path() + "/result.json";
    std::vector<std::string> args = {"config", absolute(file), output};
    if (!app.empty()) {
        args.push_back(app);
        args.push_back(std::to_string(type));
    }
    if (ostrec::runEngine(args, root.path(), {}) != 0) {
        std::cerr << "ostrec: the configuration check of " << file << " failed\n";
        return 1;
    }
    json check = readEngineResult(output);
    check["file"] = file;
    std::cout << ostrec::renderConfigCheck(check);
    if (!check["loaded"].get<bool>()) {
        std::string reason = "the library did not take it";
        for (const json& line : check["log"]) {
            const std::string text = line["text"].get<std::string>();
            if (line["sink"] == "android" && (text.find("error") != std::string::npos ||
                                              text.find("Failed") != std::string::npos ||
                                              text.find("fail") != std::string::npos)) {
                reason = text.substr(text.find("  ") == std::string::npos ? 0 : text.find("  ") + 2);
            }
        }
        const std::string place = locateConfigProblem(file);
        std::cerr << "ostrec: " << file << ":" << (place.empty() ? " " : place + "; ")
                  << "the configuration does not load: " << reason << "\n";
        return 1;
    }
    return 0;
}

int statsShow(const std::string& file)
{
    checkXmlSyntax(file);
    ostrec::TempDir root("ostrec-device");
    ostrec::TempDir work("ostrec-work");
    const std::string output = work.path() + "/result.json";
    if (ostrec::runEngine({"stats", absolute(file), output}, root.path(), {}) != 0) {
        std::cerr << "ostrec: reading " << file << " failed\n";
        return 1;
    }
    json stats = readEngineResult(output);
    stats["file"] = file;
    std::cout << ostrec::renderStatistics(stats);
    if (!stats["ok"].get<bool>()) {
        std::string reason = "it is not a statistics record";
        for (const json& line : stats["log"]) {
            if (line["sink"] == "android") {
                const std::string text = line["text"].get<std::string>();
                reason = text.substr(text.find("  ") == std::string::npos ? 0 : text.find("  ") + 2);
            }
        }
        std::cerr << "ostrec: " << file << ": the record does not read completely: " << reason << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"ostrec: replay camera sessions on the recorder library and see what it reports"};
    app.require_subcommand(1);

    ReplayOptions replayOptions;
    CLI::App* replayCommand =
        app.add_subcommand("replay", "Replay a scenario (JSON); without a file, the built-in camera session");
    replayCommand->add_option("scenario", replayOptions.scenario, "Scenario file (JSON)");
    replayCommand->add_flag("--json", replayOptions.json, "Print the result as one JSON document");
    replayCommand->add_flag("--log", replayOptions.log, "Show the library's own log lines");
    replayCommand->add_option("--trace", replayOptions.trace, "Write a Trace Event Format file (Perfetto UI)");
    replayCommand->add_option("--html", replayOptions.html, "Write a self-contained HTML page");
    replayCommand->add_option("--device-root", replayOptions.deviceRoot,
                              "Lay out the device files in DIR (kept) instead of a temporary directory");

    std::string configFile;
    std::string configApp;
    int configType = -1;
    CLI::App* configCommand = app.add_subcommand("config", "Monitor configuration files");
    configCommand->require_subcommand(1);
    CLI::App* checkCommand = configCommand->add_subcommand("check", "Load a configuration through the library");
    checkCommand->add_option("file", configFile, "Configuration file (monitor_config.xml)")->required();
    checkCommand->add_option("--app", configApp, "Package whose getErrThreshold answer to show");
    checkCommand->add_option("--type", configType, "Item type for --app: 0 ScanApp, 1 FaceUnlockApp, 2 CameraModeApp, 3 none")
        ->check(CLI::Range(0, 3));

    std::string statsFile;
    CLI::App* statsCommand = app.add_subcommand("stats", "Statistics record files");
    statsCommand->require_subcommand(1);
    CLI::App* showCommand = statsCommand->add_subcommand("show", "Show a statistics record (scanRecord.xml)");
    showCommand->add_option("file", statsFile, "Statistics record file")->required();

    CLI11_PARSE(app, argc, argv);
    try {
        if (replayCommand->parsed()) {
            return replay(replayOptions);
        }
        if (checkCommand->parsed()) {
            if (configType >= 0 && configApp.empty()) {
                throw InputError("--type needs --app");
            }
            return configCheck(configFile, configApp, configType);
        }
        if (showCommand->parsed()) {
            return statsShow(statsFile);
        }
    } catch (const InputError& error) {
        std::cerr << "ostrec: " << error.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "ostrec: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
