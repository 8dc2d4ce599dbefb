// Tests of the ostrec tool: the scenario checker and timeline, and the tool end to end (replay
// outputs, trace and page well-formedness, bad inputs and their messages).
#include <gtest/gtest.h>

#if defined(OSTREC_TOOL) && __has_include("Scenario.h")

#include <sys/wait.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "HostPlatform.h"
#include "Scenario.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;

// Parses the text under the fixed name s.json, which is why the expected messages in the tables
// below start with that name. An InputError becomes its message. An exception of another type is
// not caught here, so it fails the calling test instead of passing for a clear refusal.
std::string scenarioError(const std::string& text)
{
    try {
        ostrec::parseScenario("s.json", text);
    } catch (const ostrec::InputError& error) {
        return error.what();
    }
    // Marks an accepted scenario. Tests of valid input compare against this exact text, so it must
    // not look like a real message.
    return "(no error)";
}

// One scenario to refuse and a piece of the message it must give. The piece is searched for, not
// compared whole, so it may stop before the end of the real message.
struct BadScenario {
    const char* text;
    const char* message;
};

// Two kinds of place appear here. Text that is not JSON is located by line and column, and
// well-formed JSON with wrong content by the path to the value.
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
    // EXPECT, not ASSERT, so one wrong message does not hide the results of the cases after it.
    for (const BadScenario& bad : cases) {
        const std::string message = scenarioError(bad.text);
        EXPECT_NE(message.find(bad.message), std::string::npos) << "scenario " << bad.text << "\ngave: " << message;
    }
}

TEST(OstrecScenario, ScopesBecomeTimedBeginAndEndAroundTheirSteps)
{
    // A numeric start is in microseconds, while "at" and "durationMs" are in milliseconds. A
    // nested "at" counts from the start of its scope: the library load begins at 10 + 20 = 30 ms,
    // which gives 1000000 + 30000 = 1030000, and ends 30 ms later at 1060000. The preLaunch at 5
    // ms is written after the scope but must come first in the timeline.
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
    // The single scanClose at 200 ms becomes two entries: a begin at 1200000 and the scanClose
    // itself 30 ms later, although the scenario gives no duration for it.
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"preLaunch", 1005000}, {"scopeBegin", 1010000}, {"scopeBegin", 1030000}, {"scopeEnd", 1060000},
        {"scopeEnd", 1110000},  {"begin", 1200000},      {"scanClose", 1230000}};
    EXPECT_EQ(got, expected);
    // The indices are places in the sorted timeline. Entry 2 is the begin of the library load,
    // which turns into a scope named after its path, and entry 5 is the begin put in front of
    // scanClose.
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
    std::vector<std::pair<uint64_t, uint64_t>> frames;
    for (const ostrec::TimelineStep& step : scenario.timeline) {
        ASSERT_EQ(step.call, "frame");
        frames.emplace_back(step.args["frame"].get<uint64_t>(), step.args["sequence"].get<uint64_t>());
    }
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{1000, 1}, {1001, 2}, {1002, 7}, {1003, 8}, {1004, 9}};
    EXPECT_EQ(frames, expected);
}

TEST(OstrecScenario, IsoTimesRoundTrip)
{
    uint64_t micros = 0;
    ASSERT_TRUE(ostrec::parseIsoTime("2026-03-14T09:00:00.25Z", micros));
    // Microseconds since 1970 in UTC: 1773478800 seconds for nine o'clock on that day, plus 250000
    // for the .25. Formatting must give back .25 without trailing zeros, or the round trip would
    // change the text.
    EXPECT_EQ(micros, 1773478800250000ULL);
    EXPECT_EQ(ostrec::formatIsoTime(micros), "2026-03-14T09:00:00.25Z");
    // The first refused text has a space in place of the T and no closing Z; the second has the
    // right shape but a month 13, so the shape alone is not enough.
    EXPECT_FALSE(ostrec::parseIsoTime("2026-03-14 09:00:00", micros));
    EXPECT_FALSE(ostrec::parseIsoTime("2026-13-14T09:00:00Z", micros));
}

TEST(OstrecScenario, TheBuiltInScenarioIsValid)
{
    const ostrec::Scenario scenario = ostrec::parseScenario("built-in", ostrec::builtinScenarioText());
    EXPECT_GT(scenario.timeline.size(), 100u);
    EXPECT_TRUE(scenario.device.contains("config"));
}

// What one run of the tool left behind. The status stays -1 when there was no normal exit, which
// no test expects as a result. After runOnTerminal the terminal's text is in `out` and `err` is
// empty.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file. One that cannot be opened gives an empty string and no error, so a test
// that must tell missing from empty has to check for that itself.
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
    std::string file(const std::string& name) const { return mDir.path() + "/" + name; }
    void write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name)) << content;
    }

    ost::test::DeviceRoot mDir;  // scratch directory of this test
};

TEST_F(OstrecTool, ReplayJsonTraceAndPageHoldWhatTheLaunchesHold)
{
    // One run writes all three outputs, so the report, the trace and the page describe the same
    // replay and their counts can be compared with each other.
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
        // Metadata events describe tracks and processes and carry no time, so they have to be
        // skipped before the check of "ts".
        if (event["ph"] == "M") {
            continue;
        }
        ASSERT_TRUE(event["ts"].is_number()) << event.dump();
        // A complete slice has its start in "ts" and its length in "dur". A negative length would
        // mean an end placed before its start.
        if (event["ph"] == "X") {
            ASSERT_TRUE(event["dur"].is_number() && event["dur"].get<int64_t>() >= 0) << event.dump();
            ++slices;
            loads += event["cat"] == "library load" ? 1 : 0;
        }
        dropInstants += event["cat"] == "drop" ? 1 : 0;
        checkpoints += event["cat"] == "checkpoint" ? 1 : 0;
    }
    // The report is counted independently of the trace. Comparing the two totals shows an event
    // lost or written twice on the way into the trace, without fixing the numbers here.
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
    // An XML parser is stricter than a browser: an unclosed tag or a bare ampersand fails here,
    // while a browser would silently repair it.
    ASSERT_EQ(page.LoadFile(file("page.html").c_str()), tinyxml2::XML_SUCCESS) << page.ErrorStr();
    const std::string html = slurp(file("page.html"));
    size_t svgs = 0;
    // The search goes on one character after each hit; from the same position it would find the
    // same tag for ever.
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        ++svgs;
    }
    EXPECT_EQ(svgs, 4u);  // three waterfalls and the node time line
    EXPECT_NE(html.find("class='threshold'"), std::string::npos);
    EXPECT_NE(html.find("libcamxfeature.so"), std::string::npos);
    // No scripts, style sheet links or src attributes, so the page shows completely as a single
    // file, without a network.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
}

TEST_F(OstrecTool, EveryExampleReplays)
{
    // Relative paths work because run() changes to the source directory. The example's name goes
    // into each message, since one loop covers all four.
    for (const char* example : {"examples/camera-session.json", "examples/mode-switch.json", "examples/daily-report.json",
                                "examples/one-slow-launch.json"}) {
        const ToolRun replay = run(std::string("replay --json ") + example);
        ASSERT_EQ(replay.status, 0) << example << ": " << replay.err;
        const json result = json::parse(replay.out);
        EXPECT_FALSE(result["launches"].empty()) << example;
        // An example that replays but gives warnings counts as a failure too.
        EXPECT_TRUE(result["warnings"].empty()) << example << ": " << result["warnings"].dump();
    }
}

TEST_F(OstrecTool, TheReadmeExampleIsAnExampleThatReplays)
{
    const std::string example = slurp(std::string(OSTREC_SOURCE_DIR) + "/examples/one-slow-launch.json");
    // Needed for the search below. A missing example would read as an empty string, which is found
    // in any text, and the comparison with the README would pass without comparing anything.
    ASSERT_FALSE(example.empty());
    // The README must hold the example file character for character, including its white space. A
    // change to one has to be made in the other.
    EXPECT_NE(slurp(std::string(OSTREC_SOURCE_DIR) + "/README.md").find(example), std::string::npos)
        << "README.md no longer shows examples/one-slow-launch.json";
    const ToolRun replay = run("replay --json examples/one-slow-launch.json");
    ASSERT_EQ(replay.status, 0) << replay.err;
    const json result = json::parse(replay.out);
    ASSERT_EQ(result["launches"].size(), 1u);
    EXPECT_EQ(result["launches"][0]["verdict"], "slow");
    EXPECT_EQ(result["launches"][0]["cost"], 695);
    EXPECT_EQ(result["dfxEvents"].size(), 1u);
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
    // The emulator given here leaves a log in the scratch directory. Finding the engine's name in
    // it, followed by a space and so by arguments, shows that the engine was started through it
    // and not directly.
    const std::string log = file("emulator.log");
    const ToolRun replay = run("replay", "OSTREC_EMULATOR='" + ost::test::loggingEmulator(log) + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(slurp(log).find("/ostrec-engine "), std::string::npos) << slurp(log);
}

TEST_F(OstrecTool, DeviceRootIsLaidOutAndKept)
{
    // The test does not create the directory "root", so the tool has to. The files are read after
    // the tool has ended, which shows that a device root named by the user is kept.
    const ToolRun replay = run("replay examples/mode-switch.json --device-root '" + file("root") + "'");
    ASSERT_EQ(replay.status, 0) << replay.err;
    tinyxml2::XMLDocument record;
    ASSERT_EQ(record.LoadFile(file("root/data/vendor/camera/scanRecord.xml").c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_NE(slurp(file("root/odm/etc/camera/monitor_config.xml")).find("com.quenlar.camera"), std::string::npos);
    EXPECT_NE(slurp(file("root/proc/meminfo")).find("MemAvailable"), std::string::npos);
}

// The arguments are shell text, quotes included, and the message is a piece that standard error
// must contain.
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
        // Here any failure status will do; ExitStatusesFollowTheConventions checks the exact
        // numbers.
        EXPECT_NE(result.status, 0) << bad.args;
        EXPECT_NE(result.err.find(bad.message), std::string::npos) << bad.args << "\nstderr: " << result.err;
    }
}

TEST_F(OstrecTool, ConfigCheckAnswersTheThresholdQuery)
{
    // Asks for the thresholds of one app and one launch type. The query needs both options; --type
    // without --app is refused in the tests of bad input.
    const ToolRun check = run("config check examples/monitor_config.xml --app com.quenlar.camera --type 2");
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("type 2: error 900, additional 0"), std::string::npos) << check.out;
}

TEST_F(OstrecTool, StatsShowDrawsABarPerBucket)
{
    const ToolRun stats = run("stats show examples/scanRecord.xml");
    ASSERT_EQ(stats.status, 0) << stats.err;
    // The numbers in a bucket's name count hundreds of milliseconds and the upper one is excluded,
    // so R_0_6 is shown as 0-599 ms.
    EXPECT_NE(stats.out.find("R_0_6        0-599 ms"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("###"), std::string::npos);
    EXPECT_NE(stats.out.find("TEN_OR_MORE"), std::string::npos);
}

}  // namespace

#else

// Keeps the suite in the test report, marked as skipped with the reason, instead of having it
// vanish when the tool is not built.
TEST(OstrecTool, NotBuilt)
{
    GTEST_SKIP() << "the ostrec tool is not built (OSTREC_BUILD_TOOLS is off)";
}

#endif
