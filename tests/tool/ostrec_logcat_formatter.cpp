// The log reader against logcat's own formatter: the library's log of replayed sessions, printed
// in every `logcat -v` format (and modifier) by Android's liblog (android_log_formatLogLine) with
// lines of other processes between its lines, is read back to the replays' verdicts. Built where
// liblog is found for the target (tools/ostrec/logcat/logcat.cmake).
#include <gtest/gtest.h>

#include <log/logprint.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "LogcatInput.h"
#include "LogcatReader.h"

namespace {

using nlohmann::json;

// One line to print: the library's, or another process's.
struct Entry {
    int64_t at = 0;  // microseconds since 1970
    int pid = 0;
    int tid = 0;
    android_LogPriority priority = ANDROID_LOG_INFO;
    std::string tag;
    std::string message;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `ostrec replay SCENARIO --json --log`, through the emulator the test environment names.
json replay(const std::string& scenario, const ostrec::TempDir& work)
{
    const std::string out = work.path() + "/replay.json";
    std::string command = "cd '" OSTREC_SOURCE_DIR "' && ";
    const char* emulator = std::getenv("OSTREC_EMULATOR");
    command += std::string(emulator == nullptr ? "" : emulator) + " '" + OSTREC_TOOL + "' replay " + scenario +
               " --json --log >'" + out + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return json::parse(slurp(out));
}

android_LogPriority priorityOf(const std::string& letter)
{
    static const std::map<std::string, android_LogPriority> priorities = {
        {"V", ANDROID_LOG_VERBOSE}, {"D", ANDROID_LOG_DEBUG}, {"I", ANDROID_LOG_INFO},
        {"W", ANDROID_LOG_WARN},    {"E", ANDROID_LOG_ERROR}, {"F", ANDROID_LOG_FATAL}};
    const auto found = priorities.find(letter);
    return found == priorities.end() ? ANDROID_LOG_INFO : found->second;
}

// The greatest stamp of the library in the text that lies within the replay: when the line was
// written, as a device's clock would have stamped it.
int64_t latestStampIn(const std::string& text, int64_t start, int64_t end)
{
    int64_t latest = 0;
    for (std::size_t i = 0; i + 16 <= text.size(); ++i) {
        std::size_t digits = 0;
        while (i + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[i + digits]))) {
            ++digits;
        }
        if (digits == 16) {
            const int64_t stamp = std::stoll(text.substr(i, 16));
            if (stamp >= start && stamp <= end) {
                latest = std::max(latest, stamp);
            }
        }
        i += digits;
    }
    return latest;
}

// The lines of other processes put between the library's: another tag of the HAL's own process,
// a message over several lines, bytes that are not UTF-8.
Entry otherLine(std::size_t n, int64_t at, int halPid)
{
    switch (n % 4) {
    case 0: return {at, 1000, 1017, ANDROID_LOG_INFO, "ActivityManager", "Start proc 4321:com.quenlar.camera/u0a12"};
    case 1:
        return {at, 1000, 1042, ANDROID_LOG_WARN, "CameraService",
                "java.lang.IllegalStateException: camera busy\n\tat com.quenlar.Camera.open(Camera.java:12)\n\tat "
                "com.quenlar.Main.run(Main.java:7)"};
    case 2: return {at, 2000, 2001, ANDROID_LOG_ERROR, "vendor.sensor", "bytes \xff\xfe not UTF-8, and \x01 a control"};
    default: return {at, halPid, halPid + 5, ANDROID_LOG_DEBUG, "CamX", "[CORE] a line of the camera HAL itself"};
    }
}

// The library's Android lines of a replay as a device would log them, mixed with other lines.
std::vector<Entry> deviceLog(const json& result, int pid)
{
    const int64_t start = result["scenario"]["start"].get<int64_t>();
    const int64_t end = result["scenario"]["end"].get<int64_t>() + 60000000;
    std::vector<Entry> entries;
    int64_t at = start;
    std::size_t library = 0;
    for (const json& line : result["log"]) {
        if (line["sink"] != "android") {
            continue;
        }
        const std::string text = line["text"].get<std::string>();
        at = std::max(at, latestStampIn(text, start, end));
        entries.push_back({at, pid, pid + 33, priorityOf(line["priority"].get<std::string>()),
                           line["tag"].get<std::string>(), text});
        if (++library % 3 == 0) {
            entries.push_back(otherLine(library / 3, at, pid));
        }
    }
    return entries;
}

struct Format {
    std::vector<const char*> words;  // "threadtime", "year", ...
    std::string name() const
    {
        std::string text;
        for (const char* word : words) {
            text += (text.empty() ? "" : " ") + std::string(word);
        }
        return text;
    }
};

const int64_t kDeviceStartedBefore = 3600LL * 1000000;  // the monotonic clock's zero, before the log

// The entries as `logcat -v FORMAT` prints them, through liblog's formatter.
std::string printed(const std::vector<Entry>& entries, const Format& format)
{
    AndroidLogFormat* printer = android_log_format_new();
    bool monotonic = false;
    for (const char* word : format.words) {
        const AndroidLogPrintFormat verb = android_log_formatFromString(word);
        EXPECT_NE(verb, FORMAT_OFF) << word;
        android_log_setPrintFormat(printer, verb);
        monotonic = monotonic || verb == FORMAT_MODIFIER_MONOTONIC;
    }
    std::string out = "--------- beginning of main\n";
    const int64_t zero = entries.empty() ? 0 : entries.front().at - kDeviceStartedBefore;
    for (const Entry& entry : entries) {
        const int64_t at = monotonic ? entry.at - zero : entry.at;
        AndroidLogEntry line{};
        line.tv_sec = static_cast<time_t>(at / 1000000);
        line.tv_nsec = static_cast<long>(at % 1000000) * 1000 + 789;
        line.priority = entry.priority;
        line.uid = 1047;
        line.pid = entry.pid;
        line.tid = entry.tid;
        line.tag = entry.tag.c_str();
        line.tagLen = entry.tag.size();
        line.message = entry.message.c_str();
        line.messageLen = entry.message.size();
        char buffer[1024];
        size_t length = 0;
        char* text = android_log_formatLogLine(printer, buffer, sizeof(buffer), &line, &length);
        EXPECT_NE(text, nullptr);
        if (text != nullptr) {
            out.append(text, length);
            if (text != buffer) {
                std::free(text);
            }
        }
    }
    android_log_format_free(printer);
    return out;
}

std::vector<json> readBack(const std::string& text)
{
    ostrec::logcat::LogcatReader reader;
    ostrec::logcat::LineSplitter splitter(reader);
    splitter.feed(text.data(), text.size());
    splitter.finish();
    reader.finish();
    std::vector<json> documents;
    for (const auto& session : reader.sessions()) {
        documents.push_back(session->document("device.log"));
    }
    EXPECT_EQ(reader.summary("device.log")["libraryLinesNotUnderstood"], 0) << text.substr(0, 2000);
    return documents;
}

bool marked(const json& item, const char* field)
{
    const json& notInLog = item["notInLog"];
    return std::find(notInLog.begin(), notInLog.end(), field) != notInLog.end();
}

void expectSameFields(const json& expected, const json& actual, const std::vector<const char*>& fields,
                      const std::string& where)
{
    for (const char* field : fields) {
        EXPECT_EQ(actual[field], expected[field]) << where << ": " << field;
    }
}

void expectSameDrops(const json& expected, const json& actual, const std::string& where)
{
    ASSERT_EQ(actual["drops"].size(), expected["drops"].size()) << where;
    for (std::size_t i = 0; i < expected["drops"].size(); ++i) {
        expectSameFields(expected["drops"][i], actual["drops"][i], {"bucket", "frame", "missing"},
                         where + ", drop " + std::to_string(i + 1));
    }
    ASSERT_EQ(actual["buckets"].size(), expected["buckets"].size()) << where;
    for (const auto& bucket : expected["buckets"].items()) {
        const json& details = actual["buckets"][bucket.key()];
        ASSERT_EQ(details.size(), bucket.value().size()) << where << ", bucket " << bucket.key();
        for (std::size_t i = 0; i < details.size(); ++i) {
            expectSameFields(bucket.value()[i], details[i], {"msgId", "dropedFrameCnt", "extraA", "extraB"},
                             where + ", bucket " + bucket.key());
            EXPECT_NEAR(details[i]["extraF"].get<double>(), bucket.value()[i]["extraF"].get<double>(), 0.05) << where;
        }
    }
}

// What the reader rebuilt from the printed log against what the replay's observer recorded.
void expectTheReplaysVerdicts(const json& expected, const json& actual, const std::string& where)
{
    ASSERT_EQ(actual["launches"].size(), expected["launches"].size()) << where;
    for (std::size_t i = 0; i < expected["launches"].size(); ++i) {
        expectSameFields(expected["launches"][i], actual["launches"][i],
                         {"app", "cameras", "trigger", "cost", "judgedCost", "scanCloseCost", "threshold",
                          "additionalThreshold", "verdict", "beginPoint", "endPoint", "begin", "end", "status",
                          "rootChosen", "scan", "flushed", "reconfigured", "firstBoot", "firstBootDetail",
                          "inScanBlackList", "cameraScene", "statistics"},
                         where + ", launch " + std::to_string(i + 1));
    }
    EXPECT_EQ(actual["skippedLaunchEnds"].size(), expected["skippedLaunchEnds"].size()) << where;
    ASSERT_EQ(actual["frameDropNodes"].size(), expected["frameDropNodes"].size()) << where;
    for (std::size_t i = 0; i < expected["frameDropNodes"].size(); ++i) {
        const json& node = actual["frameDropNodes"][i];
        const json& replayed = expected["frameDropNodes"][i];
        const std::string at = where + ", node " + std::to_string(i + 1);
        expectSameFields(replayed, node,
                         {"key", "parent", "type", "caller", "scene", "jpegName", "opened", "openedBy", "closedBy"}, at);
        if (!marked(node, "firstFrame")) {
            expectSameFields(replayed, node, {"firstFrame", "lastFrame"}, at);
        }
        if (replayed["statistics"].is_null() || replayed["statistics"]["counted"].get<bool>()) {
            expectSameFields(replayed, node, {"statistics"}, at);
        }
        expectSameDrops(replayed, node, at);
    }
    ASSERT_EQ(actual["reportSends"].size(), expected["reportSends"].size()) << where;
    for (std::size_t i = 0; i < expected["reportSends"].size(); ++i) {
        const json& send = actual["reportSends"][i];
        const std::string at = where + ", send " + std::to_string(i + 1);
        expectSameFields(expected["reportSends"][i], send,
                         {"monitor", "caller", "records", "fate", "retry", "oldestDropped"}, at);
        if (!send["verdict"].is_null()) {
            expectSameFields(expected["reportSends"][i], send, {"verdict"}, at);
        }
    }
    std::vector<int> expectedEvents;
    std::vector<int> actualEvents;
    for (const json& event : expected["monitoringEvents"]) {
        expectedEvents.push_back(event["id"].get<int>());
    }
    for (const json& event : actual["monitoringEvents"]) {
        actualEvents.push_back(event["id"].get<int>());
    }
    EXPECT_EQ(actualEvents, expectedEvents) << where;
    EXPECT_EQ(actual["pending"]["launchReports"].size(), expected["pending"]["launchReports"].size()) << where;
    EXPECT_EQ(actual["pending"]["frameDropReports"].size(), expected["pending"]["frameDropReports"].size()) << where;
    EXPECT_EQ(actual["statistics"]["periodStart"], expected["statistics"]["periodStart"]) << where;
    for (const char* group : {"boot", "frame"}) {
        for (const auto& record : actual["statistics"][group].items()) {
            for (const auto& bucket : record.value().items()) {
                EXPECT_EQ(bucket.value(), expected["statistics"][group][record.key()][bucket.key()])
                    << where << ", statistics " << record.key() << " " << bucket.key();
            }
        }
    }
    EXPECT_EQ(actual["scenario"]["configLoaded"], expected["scenario"]["configLoaded"]) << where;
}

class LogcatFormatter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Local times of a zone east of UTC, which the formats print without naming it.
        setenv("TZ", "CST-8", 1);
        tzset();
        sWork = new ostrec::TempDir("ostrec-logcat-formatter");
        for (const char* scenario : {"examples/camera-session.json", "examples/mode-switch.json",
                                     "examples/daily-report.json"}) {
            sReplays.emplace_back(scenario, replay(scenario, *sWork));
        }
    }
    static void TearDownTestSuite()
    {
        delete sWork;
        sWork = nullptr;
    }

    static ostrec::TempDir* sWork;
    static std::vector<std::pair<std::string, json>> sReplays;
};

ostrec::TempDir* LogcatFormatter::sWork = nullptr;
std::vector<std::pair<std::string, json>> LogcatFormatter::sReplays;

const std::vector<Format>& everyFormat()
{
    static const std::vector<Format> formats = {
        {{"brief"}},
        {{"process"}},
        {{"tag"}},
        {{"thread"}},
        {{"raw"}},
        {{"time"}},
        {{"threadtime"}},
        {{"long"}},
        {{"threadtime", "year"}},
        {{"threadtime", "epoch"}},
        {{"threadtime", "monotonic"}},
        {{"threadtime", "usec"}},
        {{"threadtime", "uid"}},
        {{"threadtime", "zone"}},
        {{"threadtime", "printable"}},
        {{"threadtime", "color"}},
        {{"threadtime", "year", "zone", "nsec", "uid"}},
        {{"time", "year", "zone", "usec"}},
        {{"time", "monotonic", "uid"}},
        {{"long", "epoch", "uid"}},
        {{"long", "monotonic", "printable", "color"}},
        {{"brief", "color", "printable", "uid"}},
        {{"process", "uid", "color"}},
        {{"thread", "uid", "printable"}},
    };
    return formats;
}

TEST_F(LogcatFormatter, EveryFormatReadsBackToTheReplaysVerdicts)
{
    for (const auto& [scenario, result] : sReplays) {
        ASSERT_FALSE(result["launches"].empty()) << scenario;
        const std::vector<Entry> entries = deviceLog(result, 712);
        for (const Format& format : everyFormat()) {
            const std::string where = scenario + " in -v " + format.name();
            const std::vector<json> sessions = readBack(printed(entries, format));
            ASSERT_EQ(sessions.size(), 1u) << where;
            expectTheReplaysVerdicts(result, sessions[0], where);
        }
    }
}

TEST_F(LogcatFormatter, AHalThatRestartedIsTwoSessions)
{
    const json& first = sReplays[0].second;
    const json& second = sReplays[1].second;
    for (const Format& format : {Format{{"threadtime"}}, Format{{"tag"}}, Format{{"long", "uid"}}}) {
        const std::string where = "-v " + format.name();
        std::vector<Entry> entries = deviceLog(first, 712);
        const std::vector<Entry> restarted = deviceLog(second, 913);
        entries.insert(entries.end(), restarted.begin(), restarted.end());
        const std::vector<json> sessions = readBack(printed(entries, format));
        ASSERT_EQ(sessions.size(), 2u) << where;
        expectTheReplaysVerdicts(first, sessions[0], where + ", session 1");
        expectTheReplaysVerdicts(second, sessions[1], where + ", session 2");
    }
}

}  // namespace
