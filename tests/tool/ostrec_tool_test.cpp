// Tests of the ostrec tool: the scenario checker and timeline, and the tool end to end (replay
// outputs, trace and page well-formedness, bad inputs and their messages).
#include <gtest/gtest.h>

#if defined(OSTREC_TOOL) && __has_include("Scenario.h")

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPlatform.h"
#include "Scenario.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;

std::string scenarioError(const std::string& text)
{
    try {
        ostrec::parseScenario("s.json", text);
    } catch (const ostrec::InputError& error) {
        return error.what();
    }
    return "(no error)";
}

struct BadScenario {
    const char* text;
    const char* message;
};

TEST(OstrecScenario, BadScenariosNameThePlaceAndTheProblem)
{
    const BadScenario cases[] = {
        {"{\"steps\": [\n  {\"at\": 0,}\n]}", "s.json:2:12: invalid JSON"},
        {"[]", "s.json: at /: expected an object, found array"},
        {"{}", "s.json: at /: missing field \"steps\""},
        {"{\"steps\": [], \"stpes\": 1}", "s.json: at /stpes: unknown field \"stpes\""},
        {"{\"steps\": [{\"at\": 0, \"call\": \"cameraOpne\"}]}", "s.json: at /steps/0/call: unknown call \"cameraOpne\""},
        {"{\"steps\": [{\"at\": 0}]}", "s.json: at /steps/0: missing field \"call\""},
        {"{\"steps\": [{\"call\": \"preLaunch\"}]}", "s.json: at /steps/0: missing field \"at\""},
        {"{\"steps\": [{\"at\": -5, \"call\": \"preLaunch\"}]}", "s.json: at /steps/0/at: a step cannot come before the start"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"appName\"}]}", "s.json: at /steps/0: missing field \"app\""},
        {"{\"steps\": [{\"at\": 0, \"call\": \"cameraOpen\", \"camera\": \"0\"}]}",
         "s.json: at /steps/0/camera: expected an integer, found string"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"cameraOpen\", \"cameraId\": 0}]}",
         "s.json: at /steps/0/cameraId: unknown field \"cameraId\""},
        {"{\"steps\": [{\"at\": 0, \"call\": \"begin\", \"name\": \"CFG\", \"type\": \"STAGE\"}]}",
         "s.json: at /steps/0/type: \"STAGE\" is not one of: COMPOSIT, LEAF, FILECACHE_COMPOSIT"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"scope\", \"name\": \"CFG\", \"durationMs\": 5, \"steps\": [{\"at\": 1, "
         "\"call\": \"nope\"}]}]}",
         "s.json: at /steps/0/steps/0/call: unknown call \"nope\""},
        {"{\"steps\": [{\"at\": 0, \"call\": \"frames\", \"count\": 10, \"drops\": [{\"index\": 10, \"missing\": 1}]}]}",
         "s.json: at /steps/0/drops/0/index: frame 10 is not in a run of 10 frames"},
        {"{\"start\": \"yesterday\", \"steps\": []}", "s.json: at /start: expected a time like \"2026-03-14T09:00:00Z\""},
        {"{\"device\": {\"config\": {\"items\": [{\"defaultError\": 5}]}}, \"steps\": []}",
         "s.json: at /device/config/items/0: an item needs \"name\" and \"defaultError\""},
        {"{\"device\": {\"telvo\": {\"answer\": \"maybe\"}}, \"steps\": []}",
         "s.json: at /device/telvo/answer: \"maybe\" is not one of: accept, refuse, late, none, deferred"},
        {"{\"device\": {\"cpuFreq\": 5}, \"steps\": []}", "s.json: at /device/cpuFreq: unknown field \"cpuFreq\""},
    };
    for (const BadScenario& bad : cases) {
        const std::string message = scenarioError(bad.text);
        EXPECT_NE(message.find(bad.message), std::string::npos) << "scenario " << bad.text << "\ngave: " << message;
    }
}

std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close)
{
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// Scopes nested `depth` deep, each holding the next one.
std::string nestedScopes(int depth)
{
    const std::string open = "{\"at\": 0, \"call\": \"scope\", \"name\": \"S\", \"durationMs\": 1, \"steps\": [";
    return "{\"steps\": [" + nested(depth, open, "", "]}") + "]}";
}

// Input written to hurt the reader: each gives one line naming the place and the problem, and no
// crash, no exhaustion.
TEST(OstrecScenario, HostileScenariosAreRefusedWithThePlace)
{
    const std::string deepArrays = "{\"steps\": [{\"at\": 0, \"call\": \"appName\", \"app\": " +
                                   nested(100000, "[", "", "]") + "}]}";
    const std::string deepStrings = "{\"steps\": [], \"name\": \"" + nested(200, "[", "", "]") + "\"}";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {deepArrays, "s.json:1:145: nested deeper than 100 levels"},
        {nestedScopes(8000), "nested deeper than 100 levels"},
        {"{\"steps\": [{\"at\": 1e300, \"call\": \"preLaunch\"}]}",
         "at /steps/0/at: 1e+300 ms is out of range (0 to 1000000000 ms"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"scope\", \"name\": \"S\", \"durationMs\": 1e300}]}",
         "at /steps/0/durationMs: 1e+300 ms is out of range"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"frame\", \"frame\": 18446744073709551616, \"sequence\": 1}]}",
         "at /steps/0/frame: 1.8446744073709552e+19 is out of range (0 to 18446744073709551615)"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"frame\", \"frame\": -1, \"sequence\": 1}]}",
         "at /steps/0/frame: -1 is out of range (0 to 18446744073709551615)"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"cameraOpen\", \"camera\": 4294967296}]}",
         "at /steps/0/camera: 4294967296 is out of range (-2147483648 to 2147483647)"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"cameraOpen\", \"camera\": 1.5}]}",
         "at /steps/0/camera: expected an integer, found number 1.5"},
        {"{\"start\": 1e300, \"steps\": []}", "at /start: 1e+300 is out of range"},
        {"{\"name\": \"n\",\n \"start\": 8E8888, \"steps\": []}", "s.json:2:11: number out of range: 8E8888"},
        {"{\"start\": \"2026-02-30T09:00:00Z\", \"steps\": []}", "at /start: expected a time like"},
        {"{\"steps\": [{\"at\": 999999999, \"call\": \"scope\", \"name\": \"S\", \"durationMs\": 999999999}]}",
         "at /steps/0: this step falls 1999999998 ms after the start"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"frames\", \"count\": 3, \"intervalMs\": \"fast\"}]}",
         "at /steps/0/intervalMs: expected a number, found string"},
        {"{\"steps\": [{\"at\": 0, \"call\": \"preLa", "s.json:1:36: invalid JSON"},
        {"", "s.json:1:1: invalid JSON"},
    };
    for (const auto& bad : cases) {
        const std::string message = scenarioError(bad.text);
        EXPECT_NE(message.find(bad.message), std::string::npos)
            << "scenario " << bad.text.substr(0, 200) << "\ngave: " << message;
    }
    EXPECT_EQ(scenarioError(deepStrings), "(no error)") << "brackets inside a string are text";
    EXPECT_EQ(scenarioError(nestedScopes(40)), "(no error)") << "nesting a scenario may need";
}

TEST(OstrecScenario, ScopesBecomeTimedBeginAndEndAroundTheirSteps)
{
    const ostrec::Scenario scenario = ostrec::parseScenario(
        "s.json",
        R"({"start": 1000000, "steps": [
             {"at": 10, "call": "scope", "name": "CFG", "durationMs": 100, "steps": [
               {"at": 20, "call": "libraryLoad", "parent": "CFG", "path": "/vendor/lib64/libx.so", "durationMs": 30}]},
             {"at": 5, "call": "preLaunch"},
             {"at": 200, "call": "scanClose"}]})");
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const ostrec::TimelineStep& step : scenario.timeline) {
        got.emplace_back(step.call, step.time);
    }
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"preLaunch", 1005000}, {"scopeBegin", 1010000}, {"scopeBegin", 1030000}, {"scopeEnd", 1060000},
        {"scopeEnd", 1110000},  {"begin", 1200000},      {"scanClose", 1230000}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(scenario.timeline[2].args["type"], "FILECACHE_COMPOSIT");
    EXPECT_EQ(scenario.timeline[2].args["name"], "/vendor/lib64/libx.so");
    EXPECT_EQ(scenario.timeline[5].args["name"], "SCANCLOSE");
}

TEST(OstrecScenario, GeneratedFramesContinueTheStreamAndSkipSequencesAtDrops)
{
    const ostrec::Scenario scenario = ostrec::parseScenario(
        "s.json", R"({"steps": [
             {"at": 0, "call": "frames", "count": 3, "intervalMs": 10, "drops": [{"index": 2, "missing": 4}]},
             {"at": 100, "call": "frames", "count": 2, "intervalMs": 10}]})");
    EXPECT_EQ(scenario.timeline.size(), 2u) << "a run stays one step";
    std::vector<std::pair<uint64_t, uint64_t>> frames;
    ostrec::TimelinePlayer player(scenario);
    player.play([](const ostrec::TimelineStep& step) { ADD_FAILURE() << "unexpected step " << step.call; },
                [&frames](const ostrec::TimelineFrame& frame) { frames.emplace_back(frame.frame, frame.sequence); });
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{1000, 1}, {1001, 2}, {1002, 7}, {1003, 8}, {1004, 9}};
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(player.played(), 5u);
    EXPECT_EQ(player.lastTime(), scenario.start + 110000u);
}

// Steps written between the frames of a run, or at the same time as one, come where they were
// written; two runs of one stream interleave in time and share its numbering.
TEST(OstrecScenario, RunsInterleaveWithStepsAndEachOtherInTimeOrder)
{
    const ostrec::Scenario scenario = ostrec::parseScenario(
        "s.json", R"({"steps": [
             {"at": 10, "call": "preLaunch"},
             {"at": 0, "call": "frames", "count": 3, "intervalMs": 10},
             {"at": 5, "call": "frames", "count": 2, "intervalMs": 10, "stream": 1},
             {"at": 20, "call": "qrScan"},
             {"at": 15, "call": "frame", "frame": 5000, "sequence": 50}]})");
    std::vector<std::string> order;
    ostrec::TimelinePlayer player(scenario);
    player.play([&order](const ostrec::TimelineStep& step) { order.push_back(step.call); },
                [&order, &scenario](const ostrec::TimelineFrame& frame) {
                    order.push_back(std::to_string((frame.time - scenario.start) / 1000) + "ms:" +
                                    std::to_string(frame.stream) + ":" + std::to_string(frame.frame));
                });
    // At 10 ms the step written first comes first; at 20 ms the run, written before the step.
    const std::vector<std::string> expected = {"0ms:0:1000",  "5ms:1:1000",  "preLaunch",   "10ms:0:1001",
                                               "15ms:1:1001", "15ms:0:5000", "20ms:0:5001", "qrScan"};
    EXPECT_EQ(order, expected);
}

// The engine reads back exactly the timeline ostrec wrote, step by step.
TEST(OstrecScenario, CheckedScenarioRoundTripsThroughItsStreamedForm)
{
    const ostrec::Scenario written = ostrec::parseScenario("built-in", ostrec::builtinScenarioText());
    std::stringstream file;
    written.writeNormalized(file);
    const ostrec::Scenario read = ostrec::Scenario::readNormalized(file);
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.start, written.start);
    EXPECT_EQ(read.device, written.device);
    ASSERT_EQ(read.timeline.size(), written.timeline.size());
    for (std::size_t i = 0; i < read.timeline.size(); ++i) {
        EXPECT_EQ(read.timeline[i].time, written.timeline[i].time) << i;
        EXPECT_EQ(read.timeline[i].call, written.timeline[i].call) << i;
        EXPECT_EQ(read.timeline[i].args, written.timeline[i].args) << i;
        EXPECT_EQ(read.timeline[i].order, written.timeline[i].order) << i;
        EXPECT_EQ(read.timeline[i].place, written.timeline[i].place) << i;
    }
}

TEST(OstrecScenario, IsoTimesRoundTrip)
{
    uint64_t micros = 0;
    ASSERT_TRUE(ostrec::parseIsoTime("2026-03-14T09:00:00.25Z", micros));
    EXPECT_EQ(micros, 1773478800250000ULL);
    EXPECT_EQ(ostrec::formatIsoTime(micros), "2026-03-14T09:00:00.25Z");
    EXPECT_FALSE(ostrec::parseIsoTime("2026-03-14 09:00:00", micros));
    EXPECT_FALSE(ostrec::parseIsoTime("2026-13-14T09:00:00Z", micros));
}

TEST(OstrecScenario, TheBuiltInScenarioIsValid)
{
    const ostrec::Scenario scenario = ostrec::parseScenario("built-in", ostrec::builtinScenarioText());
    EXPECT_GT(scenario.timeline.size(), 30u);
    EXPECT_TRUE(scenario.device.contains("config"));
    ostrec::TimelinePlayer player(scenario);
    player.play([](const ostrec::TimelineStep&) {}, [](const ostrec::TimelineFrame&) {});
    EXPECT_GT(player.played(), 100u);
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class OstrecTool : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }

    // Runs the tool with `args`; `environment` ("NAME='value' ...") is set for the tool alone.
    ToolRun run(const std::string& args, const std::string& environment = "")
    {
        const std::string out = mDir.path() + "/out.txt";
        const std::string err = mDir.path() + "/err.txt";
        std::string emulator;
        for (const std::string& word : ost::test::emulatorCommand()) {
            emulator += "'" + word + "' ";
        }
        const std::string command = std::string("cd '") + OSTREC_SOURCE_DIR + "' && " + environment + " " + emulator +
                                    "'" + OSTREC_TOOL + "' " + args + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        ToolRun result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }
    // Runs the tool with `args` on a pseudo-terminal (its standard error and input; standard
    // output goes to /dev/null) and returns what it wrote there, read until it exits (at most 120
    // s) with its exit status; `environment` is set for the tool alone.
    ToolRun runOnTerminal(const std::vector<std::string>& args, const ost::test::Environment& environment)
    {
        std::vector<std::string> command = ost::test::emulatorCommand();
        command.push_back(OSTREC_TOOL);
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv = ost::test::execList(command);
        ToolRun result;
        int terminal = -1;
        const pid_t tool = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (tool < 0) {
            result.out = "forkpty failed";
            return result;
        }
        if (tool == 0) {
            const int null = open("/dev/null", O_WRONLY);
            if (chdir(OSTREC_SOURCE_DIR) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
                _exit(127);
            }
            for (const auto& [name, value] : environment) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            execvp(argv[0], argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd ready = {terminal, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                kill(tool, SIGKILL);  // still running at the bound
                break;
            }
            char buffer[4096];
            const ssize_t got = read(terminal, buffer, sizeof(buffer));
            if (got <= 0) {
                break;  // the terminal's last writer closed it (EIO)
            }
            result.out.append(buffer, static_cast<size_t>(got));
        }
        close(terminal);
        int status = 0;
        if (waitpid(tool, &status, 0) == tool && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        return result;
    }

    std::string file(const std::string& name) const { return mDir.path() + "/" + name; }
    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name)) << content;
    }

    ost::test::DeviceRoot mDir;  // scratch directory of this test
};

TEST_F(OstrecTool, ReplayJsonTraceAndPageHoldWhatTheLaunchesHold)
{
    const ToolRun replay = run("replay --json --trace '" + file("trace.json") + "' --html '" + file("page.html") + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    const json result = json::parse(replay.out);
    ASSERT_EQ(result["launches"].size(), 3u);
    EXPECT_EQ(result["launches"][0]["verdict"], "fast");
    EXPECT_EQ(result["launches"][1]["verdict"], "slow");
    EXPECT_EQ(result["launches"][2]["endPoint"], "SCANCLOSE0_end");
    EXPECT_EQ(result["frameDropNodes"].size(), 4u);
    EXPECT_FALSE(result.contains("log"));

    const json trace = json::parse(slurp(file("trace.json")));
    ASSERT_TRUE(trace["traceEvents"].is_array());
    size_t slices = 0;
    size_t dropInstants = 0;
    size_t checkpoints = 0;
    size_t loads = 0;
    for (const json& event : trace["traceEvents"]) {
        ASSERT_TRUE(event.contains("ph") && event.contains("pid") && event.contains("name")) << event.dump();
        if (event["ph"] == "M") {
            continue;
        }
        ASSERT_TRUE(event["ts"].is_number()) << event.dump();
        if (event["ph"] == "X") {
            ASSERT_TRUE(event["dur"].is_number() && event["dur"].get<int64_t>() >= 0) << event.dump();
            ++slices;
            loads += event["cat"] == "library load" ? 1 : 0;
        }
        dropInstants += event["cat"] == "drop" ? 1 : 0;
        checkpoints += event["cat"] == "checkpoint" ? 1 : 0;
    }
    size_t drops = 0;
    size_t points = 0;
    for (const json& node : result["frameDropNodes"]) {
        drops += node["drops"].size();
    }
    for (const json& launch : result["launches"]) {
        points += launch["points"].size();
    }
    EXPECT_EQ(dropInstants, drops);
    EXPECT_EQ(checkpoints, points);
    EXPECT_EQ(loads, 4u);  // the library loads of launches 1 and 2
    EXPECT_GE(slices, 3u + 4u + 12u);

    tinyxml2::XMLDocument page;
    ASSERT_EQ(page.LoadFile(file("page.html").c_str()), tinyxml2::XML_SUCCESS) << page.ErrorStr();
    const std::string html = slurp(file("page.html"));
    size_t svgs = 0;
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        ++svgs;
    }
    EXPECT_EQ(svgs, 4u);  // three waterfalls and the node time line
    EXPECT_NE(html.find("class='threshold'"), std::string::npos);
    EXPECT_NE(html.find("libcamxfeature.so"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
}

TEST_F(OstrecTool, EveryExampleReplays)
{
    for (const char* example : {"examples/camera-session.json", "examples/mode-switch.json", "examples/daily-report.json",
                                "examples/one-slow-launch.json"}) {
        const ToolRun replay = run(std::string("replay --json ") + example);
        ASSERT_EQ(replay.status, 0) << example << ": " << replay.err;
        const json result = json::parse(replay.out);
        EXPECT_FALSE(result["launches"].empty()) << example;
        EXPECT_TRUE(result["warnings"].empty()) << example << ": " << result["warnings"].dump();
    }
}

const char* const kReplayedFiles[] = {
    "examples/camera-session.json",
    "examples/mode-switch.json",
    "examples/daily-report.json",
    "examples/one-slow-launch.json",
    "tools/ostrec/tests/fidelity/video-timeout.json",
    "tools/ostrec/tests/fidelity/node-timeouts.json",
    "tools/ostrec/tests/fidelity/report-timer-refusals.json",
    "tools/ostrec/tests/fidelity/daily-period.json",
    "tools/ostrec/tests/fidelity/survey-open-futures.json",
};

// The same scenario gives the same bytes, run after run: the text, the JSON and the trace.
TEST_F(OstrecTool, EveryReplayGivesTheSameBytesEveryTime)
{
    for (const char* scenario : kReplayedFiles) {
        std::string first[3];
        for (int run = 0; run < 3; ++run) {
            const ToolRun text = this->run(std::string("replay ") + scenario);
            const ToolRun json = this->run(std::string("replay --json ") + scenario + " --trace '" + file("trace.json") + "'");
            ASSERT_EQ(text.status, 0) << scenario << ": " << text.err;
            ASSERT_EQ(json.status, 0) << scenario << ": " << json.err;
            const std::string outputs[3] = {text.out, json.out, slurp(file("trace.json"))};
            for (int kind = 0; kind < 3; ++kind) {
                if (run == 0) {
                    first[kind] = outputs[kind];
                } else {
                    EXPECT_EQ(outputs[kind], first[kind]) << scenario << ", run " << run << ", output " << kind;
                }
            }
        }
        EXPECT_EQ(first[0].find("Tid:<"), std::string::npos) << scenario;
    }
}

// What a device does when a session crosses each of the library's timers, as the design states
// it: the moments, verdicts, counts and events are worked out from the timers' rules, not taken
// from a replay. Times are microseconds from the scenario's start.
struct Fidelity {
    const char* scenario;
    std::function<void(const json& result, uint64_t start)> expect;
};

const json* nodeOf(const json& result, const std::string& type, uint64_t key)
{
    for (const json& node : result["frameDropNodes"]) {
        if (node["type"] == type && node["key"] == key) {
            return &node;
        }
    }
    return nullptr;
}

std::vector<std::string> logTexts(const json& result, const std::string& fragment)
{
    std::vector<std::string> texts;
    for (const json& line : result["log"]) {
        const std::string text = line["text"].get<std::string>();
        if (line["sink"] == "android" && text.find(fragment) != std::string::npos) {
            texts.push_back(text.substr(text.find(fragment)));
        }
    }
    return texts;
}

const Fidelity kFidelity[] = {
    // Video nodes time out after 200 s: the node opened at t+1 s closes at t+201 s with no drop and
    // counts MOVIE OK_STATE (scene 59); the gap at t+250 s then falls to the preview node (after
    // frame 7249: frame ids start at 1000, the gap comes before frame 6250 of the run). Video stop
    // finds no video node any more.
    {"video-timeout.json",
     [](const json& result, uint64_t start) {
         const json* video = nodeOf(result, "Video", start + 1000000);
         const json* preview = nodeOf(result, "Preview", start);
         ASSERT_TRUE(video && preview);
         EXPECT_EQ((*video)["closed"], start + 201000000);
         EXPECT_EQ((*video)["closedBy"], "timeout (200 s)");
         EXPECT_TRUE((*video)["drops"].empty());
         EXPECT_EQ((*video)["statistics"]["record"], "MOVIE");
         EXPECT_EQ((*video)["statistics"]["bucket"], "OK_STATE");
         ASSERT_EQ((*preview)["drops"].size(), 1u);
         EXPECT_EQ((*preview)["drops"][0]["at"], start + 250000000);
         EXPECT_EQ((*preview)["drops"][0]["frame"], 7249);
         EXPECT_EQ((*preview)["drops"][0]["bucket"], "MIN_3_MAX_4");
         EXPECT_EQ((*preview)["closed"], start + 301000000);
         EXPECT_EQ(result["statistics"]["frame"]["MOVIE"]["OK_STATE"], 1);
         EXPECT_EQ(result["statistics"]["frame"]["MOVIE"]["MIN_3_MAX_4"], 0);
         EXPECT_EQ(logTexts(result, "fail to stop video filter").size(), 1u);
     }},
    // A snapshot times out after 30 s, a zoom node and a preview after 800 s. The frame-drop report
    // timer, armed by the first item (the snapshot's, at t+40 s), sends it at t+640 s, once its
    // survey has waited 30 ms for the item's sync future (the preview's, still open); the
    // preview's and the zoom's items arrive later and wait for the timer armed again at t+800 s.
    // The zoom node timed out: no zoom update opens another until the next preview end.
    {"node-timeouts.json",
     [](const json& result, uint64_t start) {
         const json* snapshot = nodeOf(result, "Snapshot", start + 10000000);
         const json* preview = nodeOf(result, "Preview", start);
         const json* zoom = nodeOf(result, "ZoomChange", start + 101000000);
         ASSERT_TRUE(snapshot && preview && zoom);
         EXPECT_EQ(result["frameDropNodes"].size(), 3u);
         EXPECT_EQ((*snapshot)["closed"], start + 40000000);
         EXPECT_EQ((*preview)["closed"], start + 800000000);
         EXPECT_EQ((*zoom)["closed"], start + 901000000);
         for (const json* node : {snapshot, preview, zoom}) {
             EXPECT_EQ((*node)["closedBy"].get<std::string>().rfind("timeout", 0), 0u) << (*node)["type"];
             EXPECT_EQ((*node)["drops"].size(), 1u) << (*node)["type"];
         }
         EXPECT_EQ((*zoom)["statistics"]["record"], "ZOOM");
         EXPECT_EQ((*zoom)["statistics"]["bucket"], "MIN_3_MAX_4");
         ASSERT_EQ(result["reportSends"].size(), 1u);
         EXPECT_EQ(result["reportSends"][0]["at"], start + 640030000);
         EXPECT_EQ(result["reportSends"][0]["caller"], "timeOut");
         EXPECT_EQ(result["reportSends"][0]["step"], "report timer (600 s)");
         EXPECT_EQ(result["reportSends"][0]["records"], 1);
         EXPECT_EQ(logTexts(result, "total:1,")[0], "total:1,TimeOut(0 ):Deferred():InValid():Ready()");
         EXPECT_EQ(result["pending"]["frameDropReports"].size(), 2u);
         EXPECT_EQ(result["pending"]["timers"][0]["at"], start + 1400000000);
         EXPECT_EQ(logTexts(result, "callback working begin").size(), 3u);
     }},
    // The launch report timer sends a slow launch's line 600 s after the line arrived, and the
    // accepted line gives a DFX boot time-out event with the launch's begin. A line the service
    // refuses stays pending and the timer is armed again, a full 600 s later. Each batch's first
    // line asks for a trace dump.
    {"report-timer-refusals.json",
     [](const json& result, uint64_t start) {
         const json& sends = result["reportSends"];
         ASSERT_EQ(sends.size(), 2u);
         EXPECT_EQ(sends[0]["at"], start + 600800000);
         EXPECT_EQ(sends[0]["fate"], "sent");
         EXPECT_EQ(sends[1]["at"], start + 1400800000);
         EXPECT_EQ(sends[1]["fate"], "refused");
         EXPECT_EQ(sends[1]["verdict"], 3);
         for (const json& send : sends) {
             EXPECT_EQ(send["caller"], "timeOut");
             EXPECT_EQ(send["records"], 1);
         }
         ASSERT_EQ(result["dfxEvents"].size(), 1u);
         EXPECT_EQ(result["dfxEvents"][0]["id"], 16390);
         EXPECT_EQ(result["dfxEvents"][0]["info"], std::to_string(start));
         EXPECT_EQ(result["dfxEvents"][0]["at"], start + 600800000);
         std::vector<int> ids;
         for (const json& event : result["monitoringEvents"]) {
             ids.push_back(event["id"].get<int>());
         }
         EXPECT_EQ(ids, (std::vector<int>{26, 25, 26, 25}));
         EXPECT_EQ(result["pending"]["launchReports"].size(), 1u);
         EXPECT_EQ(result["pending"]["timers"][0]["at"], start + 2000800000);
     }},
    // A period 10 hours old at the start: the daily report comes 14 hours later (at t+50400 s) with
    // the counts so far and the period's start, and a new period begins with zero counts; the
    // launch after it counts in the new period, and the next report is due 24 hours later.
    {"daily-period.json",
     [](const json& result, uint64_t start) {
         const uint64_t report = start + 50400000000ULL;
         const uint64_t periodStart = start - 36000000000ULL;
         ASSERT_EQ(result["monitoringEvents"].size(), 1u);
         const json& daily = result["monitoringEvents"][0];
         EXPECT_EQ(daily["id"], 30);
         EXPECT_EQ(daily["at"], report);
         EXPECT_EQ(daily["cause"], "daily statistics timer (24 h)");
         EXPECT_EQ(daily["payload"][0]["bootBeginTime"], periodStart);
         EXPECT_EQ(daily["payload"][0]["actualCost"], report);
         std::string items;
         for (const json& item : daily["payload"][0]["items"]) {
             items += item["name"].get<std::string>();
         }
         EXPECT_NE(items.find("FIRST_BOOT (R_0_6,1)"), std::string::npos) << items;
         EXPECT_NE(items.find("SYSTEM_CAMERA_BACK (R_0_6,5)"), std::string::npos) << items;
         EXPECT_EQ(result["statistics"]["periodStart"], report);
         EXPECT_EQ(result["statistics"]["boot"]["FIRST_BOOT"]["R_0_6"], 0);
         EXPECT_EQ(result["statistics"]["boot"]["SYSTEM_CAMERA_BACK"]["R_0_6"], 1);
         EXPECT_EQ(result["launches"][1]["statistics"]["record"], "SYSTEM_CAMERA_BACK");
         EXPECT_EQ(result["pending"]["timers"][0]["at"], report + 86400000000ULL);
     }},
    // The tenth frame-drop item makes the monitor send at once. First it waits up to 30 ms for each
    // item's sync future, here all their preview's, which the preview end completes 100 ms after
    // the tenth video stops: the first three waits time out (at 30, 60 and 90 ms), the fourth sees
    // the future done at 100 ms, the rest are done already, and the batch goes out then.
    {"survey-open-futures.json",
     [](const json& result, uint64_t start) {
         ASSERT_EQ(result["reportSends"].size(), 1u);
         EXPECT_EQ(result["reportSends"][0]["caller"], "maxCntReach");
         EXPECT_EQ(result["reportSends"][0]["records"], 10);
         EXPECT_EQ(result["reportSends"][0]["at"], start + 105100000);
         EXPECT_EQ(logTexts(result, "total:10,")[0],
                   "total:10,TimeOut(0 1 2 ):Deferred():InValid():Ready(3->DONE_OK 4->DONE_OK 5->DONE_OK 6->DONE_OK "
                   "7->DONE_OK 8->DONE_OK 9->DONE_OK )");
         EXPECT_EQ(result["dfxEvents"].size(), 10u + 10u);  // a drop detail per gap, a frame-drop event per item
         EXPECT_EQ(result["statistics"]["frame"]["MOVIE"]["TWO"], 10);
     }},
};

TEST_F(OstrecTool, ReplaysCrossingTheTimersGiveWhatADeviceGives)
{
    for (const Fidelity& fidelity : kFidelity) {
        SCOPED_TRACE(fidelity.scenario);
        const ToolRun replay = run(std::string("replay --json --log tools/ostrec/tests/fidelity/") + fidelity.scenario);
        ASSERT_EQ(replay.status, 0) << replay.err;
        const json result = json::parse(replay.out);
        EXPECT_TRUE(result["warnings"].empty()) << result["warnings"].dump();
        fidelity.expect(result, result["scenario"]["start"].get<uint64_t>());
    }
}

TEST_F(OstrecTool, TheReadmeExampleIsAnExampleThatReplays)
{
    const std::string example = slurp(std::string(OSTREC_SOURCE_DIR) + "/examples/one-slow-launch.json");
    ASSERT_FALSE(example.empty());
    EXPECT_NE(slurp(std::string(OSTREC_SOURCE_DIR) + "/README.md").find(example), std::string::npos)
        << "README.md no longer shows examples/one-slow-launch.json";
    const ToolRun replay = run("replay --json examples/one-slow-launch.json");
    ASSERT_EQ(replay.status, 0) << replay.err;
    const json result = json::parse(replay.out);
    ASSERT_EQ(result["launches"].size(), 1u);
    EXPECT_EQ(result["launches"][0]["verdict"], "slow");
    EXPECT_EQ(result["launches"][0]["cost"], 695);
    // The session ends before the report timer that sends the slow launch's line: it is pending.
    EXPECT_TRUE(result["dfxEvents"].empty());
    ASSERT_EQ(result["pending"]["launchReports"].size(), 1u);
    ASSERT_FALSE(result["pending"]["timers"].empty());
    EXPECT_EQ(result["pending"]["timers"][0]["at"], result["scenario"]["start"].get<uint64_t>() + 600700000);
}

// What an engineer reads: a stage's own time beside its total, with no double counting among the
// stages that took longest; a report line's conditions decoded; an incomplete launch naming what
// it lacks, drawn without a scale it does not have; the index suffixes of the stage names told.
TEST_F(OstrecTool, WhatAnEngineerReadsIsDecoded)
{
    const ToolRun text = run("replay");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("CFG0                                  105.0 ..    525.0 ms    420 ms  ####### (self 145 ms)"),
              std::string::npos);
    EXPECT_NE(text.out.find("threshold 900 ms; CPU frequency sampled at O 2400000 kHz, P 2400000 kHz"),
              std::string::npos);
    EXPECT_NE(text.out.find("memory 3350 MB free (of 8 GB) at the open"), std::string::npos);
    EXPECT_NE(text.out.find("OPEN0, CFG0 and PROCESS0 for the first configuration"), std::string::npos);

    const ToolRun json = run("replay --json");
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json cfg = nlohmann::json::parse(json.out)["launches"][1]["stages"][1];
    EXPECT_EQ(cfg["name"], "CFG0");
    EXPECT_EQ(cfg["self"], 145.0);  // 420 ms less the loads' 180 and 95

    const ToolRun page = run("replay --html -");
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_NE(page.out.find("Took longest: PROCESS1 260 ms, CFG1 250 ms of its own, PROCESS0 240 ms"), std::string::npos)
        << "a stage and its loads are counted once";
    EXPECT_NE(page.out.find("reconfigured (CFG1 and PROCESS1 follow the first configuration); thermal level 1"),
              std::string::npos);
    EXPECT_NE(page.out.find("the first launch of the process"), std::string::npos);

    write("incomplete.json", R"({"steps": [
        {"at": 0, "call": "cameraOpen"}, {"at": 1, "call": "appName", "app": "com.quenlar.camera"},
        {"at": 80, "call": "end", "name": "OPEN"}, {"at": 85, "call": "configure"},
        {"at": 90, "call": "begin", "name": "PROCESS"}, {"at": 300, "call": "result", "frame": 0}]})");
    const ToolRun incomplete = run("replay '" + file("incomplete.json") + "'");
    ASSERT_EQ(incomplete.status, 0) << incomplete.err;
    EXPECT_NE(incomplete.out.find("not judged; never stamped: PROCESS0_end"), std::string::npos) << incomplete.out;
    const ToolRun incompletePage = run("replay '" + file("incomplete.json") + "' --html -");
    ASSERT_EQ(incompletePage.status, 0) << incompletePage.err;
    EXPECT_NE(incompletePage.out.find("No cost: the launch lacks the point(s) PROCESS0_end"), std::string::npos);
    EXPECT_EQ(incompletePage.out.find("class='threshold'"), std::string::npos) << "a threshold against no cost";
    EXPECT_EQ(incompletePage.out.find("class='launch'"), std::string::npos) << "a launch bar with no cost";
}

TEST_F(OstrecTool, LogShowsTheLibrarysLines)
{
    const ToolRun replay = run("replay examples/mode-switch.json --log");
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.out.find("Library log"), std::string::npos);
    EXPECT_NE(replay.out.find("I BootPerfMonitor: "), std::string::npos);
}

// A cross-built tool cannot start its cross-built engine without a binfmt handler: it starts it
// through the emulator its environment names.
TEST_F(OstrecTool, EngineStartsThroughTheConfiguredEmulator)
{
    const std::string log = file("emulator.log");
    const ToolRun replay = run("replay", "OSTREC_EMULATOR='" + ost::test::loggingEmulator(log) + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(slurp(log).find("/ostrec-engine "), std::string::npos) << slurp(log);
}

TEST_F(OstrecTool, DeviceRootIsLaidOutAndKept)
{
    const ToolRun replay = run("replay examples/mode-switch.json --device-root '" + file("root") + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    tinyxml2::XMLDocument record;
    ASSERT_EQ(record.LoadFile(file("root/data/vendor/camera/scanRecord.xml").c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_NE(slurp(file("root/odm/etc/camera/monitor_config.xml")).find("com.quenlar.camera"), std::string::npos);
    EXPECT_NE(slurp(file("root/proc/meminfo")).find("MemAvailable"), std::string::npos);
}

struct BadRun {
    std::string args;
    std::string message;
};

TEST_F(OstrecTool, BadInputsGiveAClearMessageAndAFailure)
{
    write("broken.json", "{\"steps\": [\n");
    write("unknown-record.json",
          "{\"device\": {\"statistics\": {\"boot\": {\"FIRST_LAUNCH\": {\"R_0_6\": 1}}}}, \"steps\": []}");
    write("broken.xml", "<MonitorConfig><BootConfig>\n<BootItem>\n");
    write("no-bootitem.xml", "<MonitorConfig><BootConfig/></MonitorConfig>");
    write("zero-threshold.xml", "<MonitorConfig><BootConfig>\n<BootItem>\n"
                                "<Item Name=\"ScanApp\" DefaultErrorThreshold=\"0\" DefaultFirstFrame2ScanClose=\"5\"/>\n"
                                "</BootItem></BootConfig></MonitorConfig>\n");
    write("not-a-record.xml", "<Root><Statistics Name=\"FIRST_BOOT\"/></Root>");
    const BadRun cases[] = {
        {"replay '" + file("missing.json") + "'", "missing.json: cannot be read"},
        {"replay '" + file("broken.json") + "'", "broken.json:2:1: invalid JSON"},
        {"replay '" + file("unknown-record.json") + "'",
         "at /device/statistics/boot/FIRST_LAUNCH: unknown record \"FIRST_LAUNCH\""},
        {"config check '" + file("broken.xml") + "'", "broken.xml:2: not well-formed XML"},
        {"config check '" + file("no-bootitem.xml") + "'",
         "no-bootitem.xml:1: BootConfig holds no BootItem element; the configuration does not load"},
        {"config check '" + file("zero-threshold.xml") + "'",
         "zero-threshold.xml:3: Item \"ScanApp\": DefaultErrorThreshold must be a positive integer, found \"0\""},
        {"config check '" + file("missing.xml") + "'", "missing.xml: no such file"},
        {"stats show '" + file("not-a-record.xml") + "'", "not-a-record.xml: the record does not read completely"},
        {"config check examples/monitor_config.xml --type 1", "--type needs --app"},
    };
    for (const BadRun& bad : cases) {
        const ToolRun result = run(bad.args);
        EXPECT_NE(result.status, 0) << bad.args;
        EXPECT_NE(result.err.find(bad.message), std::string::npos) << bad.args << "\nstderr: " << result.err;
    }
}

TEST_F(OstrecTool, ConfigCheckAnswersTheThresholdQuery)
{
    const ToolRun check = run("config check examples/monitor_config.xml --app com.quenlar.camera --type 2");
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("type 2: error 900, additional 0"), std::string::npos) << check.out;
}

TEST_F(OstrecTool, StatsShowDrawsABarPerBucket)
{
    const ToolRun stats = run("stats show examples/scanRecord.xml");
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("R_0_6        0-599 ms"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("###"), std::string::npos);
    EXPECT_NE(stats.out.find("TEN_OR_MORE"), std::string::npos);
}

// ---- command-line conventions ----

struct ExpectedRun {
    std::string args;
    int status;
    std::string fragment;  // in stderr, or in stdout for a success
};

TEST_F(OstrecTool, ExitStatusesFollowTheConventions)
{
    write("no-steps.json", "{\"steps\": []}");
    const ExpectedRun cases[] = {
        {"--version", 0, "ostrec "},
        {"--help", 0, "Exit status: 0 success, 1 failure"},
        {"frobnicate", 2, "unknown subcommand \"frobnicate\" (expected one of: replay, config, stats, logcat)"},
        {"config chek examples/monitor_config.xml", 2, "unknown subcommand \"chek\" (expected one of: check)"},
        {"", 2, "A subcommand is required"},
        {"replay --bogus", 2, "--bogus"},
        {"stats show", 2, "files is required"},
        {"replay --trace - --html -", 2, "give one of them a file"},
        {"replay --json --html -", 2, "--json prints to standard output"},
        {"stats show examples/scanRecord.xml --json --csv", 2, "choose one"},
        {"config check examples/monitor_config.xml --type 1", 2, "--type needs --app"},
        {"replay '" + file("missing.json") + "'", 1, "missing.json: cannot be read"},
        {"replay examples/one-slow-launch.json --fail-on-slow", 3, "1 launch judged slow"},
        {"replay examples/one-slow-launch.json", 0, "slow"},
        {"replay '" + file("no-steps.json") + "' --fail-on-slow", 0, "no-steps.json"},
    };
    for (const ExpectedRun& expected : cases) {
        const ToolRun result = run(expected.args);
        EXPECT_EQ(result.status, expected.status) << expected.args << "\nstderr: " << result.err;
        const std::string& text = expected.status == 0 ? result.out : result.err;
        EXPECT_NE(text.find(expected.fragment), std::string::npos) << expected.args << "\n" << text;
    }
}

TEST_F(OstrecTool, DashReadsStandardInputAndWritesStandardOutput)
{
    const ToolRun replayed = run("replay - --json < examples/one-slow-launch.json");
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const json result = json::parse(replayed.out);
    EXPECT_EQ(result["scenario"]["file"], "<stdin>");
    EXPECT_EQ(result["launches"].size(), 1u);

    const ToolRun trace = run("replay examples/one-slow-launch.json --trace -");
    ASSERT_EQ(trace.status, 0) << trace.err;
    EXPECT_TRUE(json::parse(trace.out).contains("traceEvents")) << "only the trace goes to standard output";
    EXPECT_FALSE(std::ifstream(std::string(OSTREC_SOURCE_DIR) + "/-").good()) << "no file named -";

    const ToolRun page = run("replay examples/one-slow-launch.json --html - --trace '" + file("t.json") + "'");
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out.rfind("<!DOCTYPE html>", 0), 0u) << page.out.substr(0, 80);

    const ToolRun config = run("config check - --app com.quenlar.camera --type 2 < examples/monitor_config.xml");
    ASSERT_EQ(config.status, 0) << config.err;
    EXPECT_NE(config.out.find("Monitor configuration <stdin>: loaded"), std::string::npos) << config.out;

    const ToolRun badConfig = run("config check - < /dev/null");
    EXPECT_EQ(badConfig.status, 1);
    EXPECT_NE(badConfig.err.find("<stdin>"), std::string::npos) << badConfig.err;
}

TEST_F(OstrecTool, JsonOfConfigCheckAndStatsShow)
{
    const ToolRun config = run("config check examples/monitor_config.xml --app com.tencent.mm --type 0 --json");
    ASSERT_EQ(config.status, 0) << config.err;
    const json check = json::parse(config.out);
    EXPECT_TRUE(check["loaded"].get<bool>());
    EXPECT_EQ(check["answers"][0]["type"], 0);

    const ToolRun stats = run("stats show examples/scanRecord.xml --json");
    ASSERT_EQ(stats.status, 0) << stats.err;
    const json record = json::parse(stats.out);
    EXPECT_EQ(record["boot"]["FIRST_BOOT"]["R_0_6"], 3);
    EXPECT_EQ(record["frame"]["MOVIE"]["OK_STATE"], 6);
}

TEST_F(OstrecTool, StatsShowAddsUpTheRecordsOfSeveralDevices)
{
    write("other.xml", slurp(std::string(OSTREC_SOURCE_DIR) + "/examples/scanRecord.xml"));
    const std::string both = "examples/scanRecord.xml '" + file("other.xml") + "'";

    const ToolRun each = run("stats show " + both + " --json");
    ASSERT_EQ(each.status, 0) << each.err;
    const json records = json::parse(each.out);
    ASSERT_TRUE(records.is_array());
    EXPECT_EQ(records.size(), 2u);

    const ToolRun sum = run("stats show " + both + " --sum --json");
    ASSERT_EQ(sum.status, 0) << sum.err;
    const json total = json::parse(sum.out);
    EXPECT_EQ(total["boot"]["FIRST_BOOT"]["R_0_6"], 6);
    EXPECT_EQ(total["frame"]["MOVIE"]["TEN_OR_MORE"], 2);
    EXPECT_EQ(total["files"].size(), 2u);

    const ToolRun csv = run("stats show " + both + " --sum --csv");
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out.rfind("file,group,record,bucket,count\n", 0), 0u);
    EXPECT_NE(csv.out.find("sum,boot,FIRST_BOOT,R_0_6,6\n"), std::string::npos) << csv.out;

    const ToolRun text = run("stats show " + both + " --sum");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("FIRST_BOOT: 8 in total"), std::string::npos) << text.out;
}

// An interrupted replay: the engine (a stand-in that waits to be stopped) is stopped, the
// temporary directories go, the status tells the signal.
TEST_F(OstrecTool, InterruptStopsTheEngineAndRemovesTheTemporaryDirectories)
{
    const std::string engine = file("engine.sh");
    write("engine.sh", "#!/bin/sh\necho $$ > \"$OSTREC_TEST_MARKER.tmp\"\nmv \"$OSTREC_TEST_MARKER.tmp\" "
                       "\"$OSTREC_TEST_MARKER\"\nexec sleep 300\n");
    ASSERT_EQ(chmod(engine.c_str(), 0755), 0);
    const std::pair<int, int> signals[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const auto& [signal, expectedStatus] : signals) {
        SCOPED_TRACE(signal);
        const std::string tmp = file("tmp" + std::to_string(signal));
        const std::string marker = file("engine" + std::to_string(signal) + ".pid");
        std::filesystem::create_directories(tmp);
        // The tool runs through the build's emulator; the stand-in engine is a script of this
        // machine, which the tool starts directly.
        std::vector<std::string> command = ost::test::emulatorCommand();
        command.insert(command.end(),
                       {OSTREC_TOOL, "replay", std::string(OSTREC_SOURCE_DIR) + "/examples/one-slow-launch.json"});
        std::vector<char*> argv = ost::test::execList(command);
        const pid_t tool = fork();
        ASSERT_GE(tool, 0);
        if (tool == 0) {
            setenv("TMPDIR", tmp.c_str(), 1);
            setenv("OSTREC_ENGINE", engine.c_str(), 1);
            setenv("OSTREC_TEST_MARKER", marker.c_str(), 1);
            unsetenv("OSTREC_EMULATOR");
            execvp(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_TRUE(ost::test::waitUntil([&marker] { return std::ifstream(marker).good(); }));
        pid_t engineProcess = 0;
        std::ifstream(marker) >> engineProcess;
        ASSERT_GT(engineProcess, 0);
        EXPECT_FALSE(std::filesystem::is_empty(tmp));
        ASSERT_EQ(kill(tool, signal), 0);
        int status = 0;
        ASSERT_TRUE(ost::test::waitUntil([&] { return waitpid(tool, &status, WNOHANG) == tool; }));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expectedStatus);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "temporary directories left behind";
        EXPECT_EQ(kill(engineProcess, 0), -1) << "the engine still runs";
    }
}

// On a terminal, a replay that has run longer than OSTREC_PROGRESS_AFTER seconds shows a progress
// line on stderr and erases it when it ends; a shorter one shows none, and a standard error that
// is not a terminal never gets one.
TEST_F(OstrecTool, ProgressLineOnlyOnATerminalAndOnlyForALongRun)
{
    const struct {
        const char* after;
        bool terminal;
        bool shown;
    } cases[] = {{"0", true, true}, {"100000", true, false}, {"0", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("OSTREC_PROGRESS_AFTER=") + c.after + (c.terminal ? " on a terminal" : " to a file"));
        const ToolRun replay = c.terminal ? runOnTerminal({"replay"}, {{"OSTREC_PROGRESS_AFTER", c.after}})
                                          : run("replay", std::string("OSTREC_PROGRESS_AFTER=") + c.after);
        const std::string& err = c.terminal ? replay.out : replay.err;
        ASSERT_EQ(replay.status, 0) << err;
        const std::size_t line = err.find("\rostrec: replaying: ");
        EXPECT_EQ(line != std::string::npos, c.shown) << err;
        if (c.shown && line != std::string::npos) {
            EXPECT_NE(err.find(" steps and frames played (", line), std::string::npos) << err;
            EXPECT_NE(err.find("\r\033[K", line), std::string::npos) << "the line is not erased at the end: " << err;
        }
    }
}

// ---- outputs ----

// Slices of every track of a trace, in time order, nest: each one ends before the one that
// contains it, or begins after the previous one ended.
void expectTracksNest(const json& trace)
{
    std::map<std::pair<int, int>, std::vector<std::pair<int64_t, int64_t>>> tracks;
    for (const json& event : trace["traceEvents"]) {
        if (event["ph"] == "X") {
            const int64_t ts = event["ts"].get<int64_t>();
            tracks[{event["pid"].get<int>(), event["tid"].get<int>()}].emplace_back(ts, ts + event["dur"].get<int64_t>());
        }
    }
    for (auto& [track, slices] : tracks) {
        std::sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second > b.second;
        });
        std::vector<int64_t> openEnds;
        for (const auto& [begin, end] : slices) {
            while (!openEnds.empty() && openEnds.back() <= begin) {
                openEnds.pop_back();
            }
            EXPECT_TRUE(openEnds.empty() || end <= openEnds.back())
                << "track " << track.first << "/" << track.second << ": slice " << begin << ".." << end
                << " overlaps the one open around it, which ends at " << openEnds.back();
            openEnds.push_back(end);
        }
    }
}

TEST_F(OstrecTool, OverlappingStagesAndLoadsGetTracksOfTheirOwn)
{
    write("overlaps.json", R"({"device": {"config": {"items": [{"name": "CameraModeApp", "defaultError": 100}]}},
        "steps": [
        {"at": 0, "call": "cameraOpen"}, {"at": 1, "call": "appName", "app": "com.quenlar.camera"},
        {"at": 80, "call": "end", "name": "OPEN"}, {"at": 85, "call": "configure"},
        {"at": 90, "call": "scope", "name": "CFG", "durationMs": 100},
        {"at": 140, "call": "scope", "name": "EXTRA", "durationMs": 100},
        {"at": 250, "call": "scope", "name": "PROCESS", "durationMs": 100, "steps": [
            {"at": 50, "call": "scope", "name": "LATE", "parent": "PROCESS", "durationMs": 200},
            {"at": 10, "call": "libraryLoad", "parent": "PROCESS", "path": "/vendor/lib64/liba.so", "durationMs": 60},
            {"at": 20, "call": "libraryLoad", "parent": "PROCESS", "path": "/vendor/lib64/libb.so", "durationMs": 60}]},
        {"at": 600, "call": "result", "frame": 0}]})");
    const ToolRun traced = run("replay '" + file("overlaps.json") + "' --trace -");
    ASSERT_EQ(traced.status, 0) << traced.err;
    const json trace = json::parse(traced.out);
    expectTracksNest(trace);
    std::set<int> loadTracks;
    for (const json& event : trace["traceEvents"]) {
        if (event["ph"] == "X" && event["cat"] == "library load") {
            loadTracks.insert(event["tid"].get<int>());
        }
    }
    EXPECT_EQ(loadTracks.size(), 2u) << "two loads at once share a track";
    for (const char* example : {"examples/camera-session.json", "examples/mode-switch.json", "examples/daily-report.json"}) {
        const ToolRun replay = run(std::string("replay ") + example + " --trace -");
        ASSERT_EQ(replay.status, 0) << example << ": " << replay.err;
        SCOPED_TRACE(example);
        expectTracksNest(json::parse(replay.out));
    }
}

// The x of every text of the page's charts, and the charts' widths.
std::vector<double> textPositions(const std::string& html)
{
    std::vector<double> xs;
    for (std::size_t at = html.find("<text x='"); at != std::string::npos; at = html.find("<text x='", at + 1)) {
        xs.push_back(std::stod(html.substr(at + 9)));
    }
    return xs;
}

TEST_F(OstrecTool, PageScalesMarksTheJudgedRangeAndTellsEachEventsFate)
{
    const ToolRun slow = run("replay examples/one-slow-launch.json --html -");
    ASSERT_EQ(slow.status, 0) << slow.err;
    const std::string& page = slow.out;
    EXPECT_NE(page.find("viewBox='0 0 1020 "), std::string::npos);
    EXPECT_EQ(page.find("<svg xmlns='http://www.w3.org/2000/svg' width="), std::string::npos) << "a fixed width";
    EXPECT_NE(page.find("class='judged'"), std::string::npos) << "the judged range is not marked";
    EXPECT_NE(page.find("Took longest: "), std::string::npos) << "no top contributors of the slow launch";
    EXPECT_NE(page.find(" ms</text>"), std::string::npos) << "bars carry no duration";
    EXPECT_NE(page.find("<h2>Frame-drop nodes</h2>\n<p>none</p>"), std::string::npos);
    for (double x : textPositions(page)) {
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1020.0);
    }

    const ToolRun timed = run("replay tools/ostrec/tests/fidelity/report-timer-refusals.json --html -");
    ASSERT_EQ(timed.status, 0) << timed.err;
    EXPECT_NE(timed.out.find("<td class='fate sent'>sent</td>"), std::string::npos);
    EXPECT_NE(timed.out.find("<td class='fate refused'>refused (verdict 3)</td>"), std::string::npos);
    EXPECT_NE(timed.out.find("still held at the end"), std::string::npos) << "pending reports not shown";

    write("long-name.json", R"({"steps": [
        {"at": 0, "call": "cameraOpen"}, {"at": 1, "call": "appName", "app": "com.quenlar.camera"},
        {"at": 80, "call": "end", "name": "OPEN"}, {"at": 85, "call": "configure"},
        {"at": 90, "call": "libraryLoad", "path": "/vendor/lib64/camera/components/com.vendor.node.superresolution.so",
         "durationMs": 50},
        {"at": 150, "call": "scope", "name": "PROCESS", "durationMs": 50}, {"at": 300, "call": "result", "frame": 0}]})");
    const ToolRun longName = run("replay '" + file("long-name.json") + "' --html -");
    ASSERT_EQ(longName.status, 0) << longName.err;
    EXPECT_NE(longName.out.find("<title>/vendor/lib64/camera/components/com.vendor.node.superresolution.so"),
              std::string::npos)
        << "a long name is not shortened with its full name on hover";
}

std::string chromiumPath()
{
    if (const char* given = std::getenv("OSTREC_CHROMIUM"); given && *given) {
        return given;
    }
    for (const char* name : {"chromium", "chromium-browser"}) {
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/snap/bin"}) {
            const std::string path = std::string(dir) + "/" + name;
            if (access(path.c_str(), X_OK) == 0) {
                return path;
            }
        }
    }
    return "";
}

// The page loads in a real browser: headless Chromium renders it and its DOM holds the charts.
TEST_F(OstrecTool, PageLoadsInHeadlessChromium)
{
    const std::string chromium = chromiumPath();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed here (scripts/deps installs it; CI runs this test)";
    }
    const ToolRun replay = run("replay examples/camera-session.json --html '" + file("page.html") + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    const std::string command = "'" + chromium + "' --headless --disable-gpu --disable-quic --no-first-run "
                                "--disable-background-networking --disable-component-update --disable-sync " +
                                std::string(geteuid() == 0 ? "--no-sandbox " : "") + "--user-data-dir='" +
                                file("chromium-profile") + "' --dump-dom 'file://" + file("page.html") + "' >'" +
                                file("dom.html") + "' 2>'" + file("chromium.log") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(file("chromium.log"));
    const std::string dom = slurp(file("dom.html"));
    EXPECT_EQ(dom.find("chrome-error"), std::string::npos) << "the page did not load:\n" << dom.substr(0, 400);
    EXPECT_NE(dom.find("<h1>ostrec replay: "), std::string::npos) << dom.substr(0, 400);
    EXPECT_NE(dom.find("<svg"), std::string::npos);
}

// ---- README ----

TEST_F(OstrecTool, ReadmeCommandsRun)
{
    std::istringstream readme(slurp(std::string(OSTREC_SOURCE_DIR) + "/README.md"));
    const std::string tool = "build/default/tools/ostrec ";
    int commands = 0;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind(tool, 0) != 0) {
            continue;
        }
        std::string args = line.substr(tool.size());
        const std::size_t comment = args.find("  #");
        if (comment != std::string::npos) {
            args.erase(comment);
        }
        ++commands;
        const ToolRun result = run(args);
        EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
    }
    EXPECT_GE(commands, 5);
}

}  // namespace

#else

TEST(OstrecTool, NotBuilt)
{
    GTEST_SKIP() << "the ostrec tool is not built (OSTREC_BUILD_TOOLS is off)";
}

#endif
