// Tests of `ostrec logcat`: the logcat line parser, the library's lines among others, what the
// reader rebuilds from a session's lines and how it copes with what device logs hold (CR LF, bytes
// that are not UTF-8, lines cut short, messages over several lines, several processes, bug
// reports and their zips, local and monotonic times), and the command's outputs and exit statuses.
#include <gtest/gtest.h>

#if defined(OSTREC_TOOL) && __has_include("LogcatReader.h")

#include <sys/wait.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "LibraryLine.h"
#include "LogcatCommand.h"
#include "LogcatInput.h"
#include "LogcatLine.h"
#include "LogcatReader.h"
#include "Scenario.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;
using ostrec::logcat::LineClock;
using ostrec::logcat::LineFormat;
using ostrec::logcat::LogcatLine;

constexpr int64_t kStart = 1773478800000000;  // 2026-03-14T09:00:00Z, the fixture's first moment

// ---- the logcat line parser ----

struct FormatCase {
    const char* line;
    LineFormat format;
    LineClock clock;
    int64_t time;
    int pid;
    int tid;
    char priority;
    const char* tag;
    const char* message;
};

TEST(LogcatLine, ReadsEveryFormatAndModifier)
{
    const int64_t at = kStart + 123000;
    const int64_t atUsec = kStart + 123456;
    const FormatCase cases[] = {
        {"03-14 09:00:00.123   712   745 I BootPerfMonitor: hello", LineFormat::ThreadTime, LineClock::WallLocal, at,
         712, 745, 'I', "BootPerfMonitor", "hello"},
        {"2026-03-14 17:00:00.123456 +0800  1047   712   745 E BootPerfMonitor: hello", LineFormat::ThreadTime,
         LineClock::WallUtc, atUsec, 712, 745, 'E', "BootPerfMonitor", "hello"},
        {"03-14 09:00:00.123456789  root   712   745 W Tag     : a: b", LineFormat::ThreadTime, LineClock::WallLocal,
         atUsec, 712, 745, 'W', "Tag", "a: b"},
        {"         1773478800.123   712   745 I Tag     : hello", LineFormat::ThreadTime, LineClock::Epoch, at, 712,
         745, 'I', "Tag", "hello"},
        {"  1234.123   712   745 D X       : hello", LineFormat::ThreadTime, LineClock::Monotonic, 1234123000, 712, 745,
         'D', "X", "hello"},
        {"03-14 09:00:00.123   712   745 E         : untagged", LineFormat::ThreadTime, LineClock::WallLocal, at, 712,
         745, 'E', "", "untagged"},
        {"03-14 09:00:00.123 I/BootPerfMonitor(  712): hello", LineFormat::Time, LineClock::WallLocal, at, 712, -1, 'I',
         "BootPerfMonitor", "hello"},
        {"03-14 17:00:00.123 +0800 I/BootPerfMonitor( 1047:  712): hello", LineFormat::Time, LineClock::WallUtc, at,
         712, -1, 'I', "BootPerfMonitor", "hello"},
        {"I/BootPerfMonitor(  712): hello", LineFormat::Brief, LineClock::None, 0, 712, -1, 'I', "BootPerfMonitor",
         "hello"},
        {"E/        (  712): hello", LineFormat::Brief, LineClock::None, 0, 712, -1, 'E', "", "hello"},
        {"I(  712) hello (x)  (BootPerfMonitor)", LineFormat::Process, LineClock::None, 0, 712, -1, 'I',
         "BootPerfMonitor", "hello (x)"},
        {"I( 1047:  712) hello  (BootPerfMonitor)", LineFormat::Process, LineClock::None, 0, 712, -1, 'I',
         "BootPerfMonitor", "hello"},
        {"I/BootPerfMonitor: hello", LineFormat::Tag, LineClock::None, 0, -1, -1, 'I', "BootPerfMonitor", "hello"},
        {"I(  712:  745) hello", LineFormat::Thread, LineClock::None, 0, 712, 745, 'I', "", "hello"},
        {"I( root:  712:  745) hello", LineFormat::Thread, LineClock::None, 0, 712, 745, 'I', "", "hello"},
        {"[ 03-14 09:00:00.123   712:  745 I/BootPerfMonitor ]", LineFormat::LongHeader, LineClock::WallLocal, at, 712,
         745, 'I', "BootPerfMonitor", ""},
        {"[     12.123  1047:  712:  745 E/BootPerfMonitor ]", LineFormat::LongHeader, LineClock::Monotonic, 12123000,
         712, 745, 'E', "BootPerfMonitor", ""},
        {"[ 2026-03-14 09:00:00.123 +0000   712:  745 F/ ]", LineFormat::LongHeader, LineClock::WallUtc, at, 712, 745,
         'F', "", ""},
        {"getFirstLevelCheckPoint<146>: CompositCheckPoint left bad one:CFG0", LineFormat::Raw, LineClock::None, 0, -1,
         -1, 0, "", "getFirstLevelCheckPoint<146>: CompositCheckPoint left bad one:CFG0"},
        {"03-14 09:00:0", LineFormat::Raw, LineClock::None, 0, -1, -1, 0, "", "03-14 09:00:0"},
        {"--------- beginning of main", LineFormat::Raw, LineClock::None, 0, -1, -1, 0, "", "--------- beginning of main"},
    };
    for (const FormatCase& c : cases) {
        ostrec::logcat::LineParser parser(2026);
        LogcatLine line;
        parser.parse(c.line, line);
        EXPECT_EQ(line.format, c.format) << c.line;
        EXPECT_EQ(line.clock, c.clock) << c.line;
        EXPECT_EQ(line.time, c.time) << c.line;
        EXPECT_EQ(line.pid, c.pid) << c.line;
        EXPECT_EQ(line.tid, c.tid) << c.line;
        EXPECT_EQ(line.priority, c.priority) << c.line;
        EXPECT_EQ(line.tag, c.tag) << c.line;
        EXPECT_EQ(line.message, c.message) << c.line;
    }
}

TEST(LogcatLine, DatesWithoutAYearFollowTheLogPastNewYear)
{
    ostrec::logcat::LineParser parser(2025);
    LogcatLine line;
    parser.parse("12-31 23:59:59.000   712   745 I Tag: a", line);
    EXPECT_EQ(line.time, ostrec::logcat::civilToMicros(2025, 12, 31, 23, 59, 59, 0));
    parser.parse("01-01 00:00:01.000   712   745 I Tag: b", line);
    EXPECT_EQ(line.time, ostrec::logcat::civilToMicros(2026, 1, 1, 0, 0, 1, 0));
}

TEST(LogcatLine, ColourCodesAreRemoved)
{
    std::string buffer;
    EXPECT_EQ(ostrec::logcat::withoutColour("\x1b[38;5;196mE/Tag: boom\x1b[0m", buffer), "E/Tag: boom");
    EXPECT_EQ(ostrec::logcat::withoutColour("plain", buffer), "plain");
    EXPECT_EQ(ostrec::logcat::withoutColour("\x1b[unfinished", buffer), "\x1b[unfinished");
}

// ---- the library's lines ----

struct RecognitionCase {
    bool tagged;
    const char* tag;
    const char* message;
    bool library;
    const char* body;
};

TEST(LogcatLibraryLine, TellsTheLibrarysLinesFromOthers)
{
    const RecognitionCase cases[] = {
        {true, "BootPerfMonitor", "init<183>: BootPerfMonitor.cpp:183  init done:10, 600, 0", true, "init done:10, 600, 0"},
        {true, "ActivityManager", "init<183>: BootPerfMonitor.cpp:183  init done:10, 600, 0", false, ""},
        {true, "", "getFirstLevelCheckPoint<146>: CompositCheckPoint left bad one:CFG0", true,
         "CompositCheckPoint left bad one:CFG0"},
        {false, "", "onFilter<102>: FrameDropFiltering.cpp:102  (1)(0)(video)(2) catch badItem:(5)(2)", true,
         "(1)(0)(video)(2) catch badItem:(5)(2)"},
        {false, "", "foo<12>: Foo.cpp:13  numbers that differ", false, ""},
        {false, "", "Start proc 1234:com.quenlar.camera/u0a12 for activity", false, ""},
        {true, "FrameDropMonitor", "FrameDropMonitor<265>: eventAgency == nullptr is true!", true,
         "eventAgency == nullptr is true!"},
        {true, "BootPerfMonitor", "no prefix at all", false, ""},
    };
    for (const RecognitionCase& c : cases) {
        ostrec::logcat::LibraryMessage message;
        EXPECT_EQ(ostrec::logcat::recognizeLibraryLine(c.tagged, c.tag, c.message, message), c.library) << c.message;
        if (c.library) {
            EXPECT_EQ(message.body, c.body) << c.message;
        }
    }
}

// ---- a session of the library ----

struct Entry {
    int64_t ms;  // from kStart
    const char* tag;
    char priority;
    std::string message;
};

// The library's lines of one session (a fast launch, a slow one with its report line, a video node
// with two gaps, both monitors' sends), with lines of other processes between them.
std::vector<Entry> sessionEntries()
{
    const std::string L = "BootPerfMonitor";
    return {
        {0, "BootPerfProxy", 'I', "loadConfig<290>: BootPerfProxy.cpp:290  BootPerfProxy LoadBootConfig return :0, 1"},
        {0, "BootPerfProxy", 'I', "restoreData<394>: StatisticsRecord.cpp:394  restoreData:MOVIE"},
        {0, "FrameDropMonitor", 'I',
         "FrameDropMonitor<219>: FrameDropMonitor.cpp:219  constructor ok, flag: 0, (30, 200)(10, 600)"},
        {0, "BootPerfMonitor", 'I',
         "tryTriggerScanReport<91>: BootLaunchStatistics.cpp:91  xmlTime :1773396000000000, curr:1773478800000000, "
         "diff:82800, wait 3600 seconds to trigger report"},
        {0, "BootPerfMonitor", 'I', "init<183>: BootPerfMonitor.cpp:183  init done:10, 600, 0"},
        {2, "ActivityManager", 'I', "Start proc 4321:com.quenlar.camera/u0a12 for activity"},
        {5, "BootPerfMonitor", 'I', "updateIndex<423>: BootPerfMonitor.cpp:423  normal configure(cameraId:0,scenemode:0)"},
        {380, "BootPerfMonitor", 'I', "reProcessCaptureResCondMeet<173>: BootLaunchActions.cpp:173  meet true frame=0"},
        {381, "BootPerfMonitor", 'I',
         "setRootChild<215>: BootCostAnalysis.cpp:215  final decision begin:OPEN0_begin, end:PROCESS0_end, "
         "timestampCon(0)(emptyCon,weaveFlag:0 ;emptyCon,weaveFlag:0 ;)(1) "},
        {381, "BootPerfMonitor", 'I',
         "finishLaunch<294>: BootLaunchReport.cpp:294  caller:result_frame0(1773478800000000, 1773478800380000, 0), "
         "cfgValue:(900,0), actualCost:(380,380,0),detail:mTelvoSize:0,AppName:com.quenlar.camera,thermalLevel:-1,"
         "CpuPerfScene:-1,ScanFlag:0,CameraScene:0,mProcessEndIndex:0, setRootChildRes:1, AppInScanBlackList:(1), "
         "isFirstBoot(1, ok)"},
        {381, "BootPerfMonitor", 'I',
         "updateScanRecord<68>: BootLaunchStatistics.cpp:68  com.quenlar.camera, FIRST_BOOT, 380, 3, ok, R_0_6"},
        {3000, "BootPerfMonitor", 'I', "init<183>: BootPerfMonitor.cpp:183  init done:10, 600, 0"},
        {3085, "BootPerfMonitor", 'I', "updateIndex<423>: BootPerfMonitor.cpp:423  normal configure(cameraId:1,scenemode:1)"},
        {3086, "CameraService", 'W', "a warning of another process\n  on two lines"},
        {3790, "BootPerfMonitor", 'I', "updateIndex<425>: BootPerfMonitor.cpp:425  reconfigure happend, update index"},
        {4380, "BootPerfMonitor", 'I',
         "reProcessCaptureResCondMeet<184>: BootLaunchActions.cpp:184  meet true 12, ReConfigure:1, mFlush:0"},
        {4381, "BootPerfMonitor", 'I',
         "setRootChild<215>: BootCostAnalysis.cpp:215  final decision begin:OPEN0_begin, end:PROCESS1_end, "
         "timestampCon(0)(emptyCon,weaveFlag:0 ;emptyCon,weaveFlag:0 ;)(1) "},
        {4381, "BootPerfMonitor", 'I',
         "finishLaunch<294>: BootLaunchReport.cpp:294  caller:req12_res12(1773478803000000, 1773478804365000, 0), "
         "cfgValue:(900,0), actualCost:(1365,1365,0),detail:mTelvoSize:0,AppName:com.quenlar.camera,thermalLevel:-1,"
         "CpuPerfScene:-1,ScanFlag:0,CameraScene:2,mProcessEndIndex:1, setRootChildRes:1, AppInScanBlackList:(1), "
         "isFirstBoot(0, status:1)"},
        {4381, "BootPerfMonitor", 'I',
         "updateScanRecord<68>: BootLaunchStatistics.cpp:68  com.quenlar.camera, SYSTEM_CAMERA_FRONT, 1365, 1, ok, "
         "R_12_14"},
        {4382, "BootPerfMonitor", 'I',
         "getRootDetail<310>: BootCostAnalysis.cpp:310  MemoryLeafMap show :DLM3:4;libcamxfeature:180;libalgo_hdr:95; = "
         "275.000000, soCnt:2"},
        {4382, "BootPerfMonitor", 'I',
         "getRootDetail<317>: BootCostAnalysis.cpp:317  detailCostCon size: 12, PteDetail:MEM_REPORT;cost:275;"
         "ValidSoCnt:2;DroppedCnt:0;Tid:7039 "},
        {4382, "BootPerfMonitor", 'I', "runLaunchReport<343>: BootLaunchReport.cpp:343  get thermalLevel ok:1"},
        {4382, "BootPerfMonitor", 'I', "triggerTimerOp<460>: BootLaunchReport.cpp:460  send telvoTraceDump"},
        {4382, "BootPerfMonitor", 'I',
         "runLaunchReport<374>: BootLaunchReport.cpp:374  mTelvoMsg :1, startMemory:527638,endMemory:527638, "
         "mTimerStatus:1, mAppName:com.quenlar.camera, itemSize:12,myScanFlagValue:0,firstFrameCost:1365, "
         "firstframe2ScanClose:0, cfgThreshold:900(O2400000P2400000)"},
        {11000, "FrameDropMonitor", 'I',
         "createNodeLocked<406>: FrameDropMonitor.cpp:406  Preview DropFrameNode created:1773478811000000("
         "1773478811000000), caller:preview, valid:(1), scenemode(59)"},
        {13000, "FrameDropMonitor", 'I',
         "createNodeLocked<406>: FrameDropMonitor.cpp:406  Video DropFrameNode created:1773478813000000("
         "1773478811000000), caller:video, valid:(1), scenemode(59)"},
        {13676, "FrameDropMonitor", 'I',
         "onFilter<102>: FrameDropFiltering.cpp:102  (1773478813000000)(0)(video)(2) catch badItem:(1079)(2)"},
        {15507, "FrameDropMonitor", 'I',
         "onFilter<102>: FrameDropFiltering.cpp:102  (1773478813000000)(0)(video)(2) catch badItem:(1134)(4)"},
        {18100, "FrameDropMonitor", 'I',
         "Update<102>: FrameDropEvents.cpp:102  video filter begin to stop filter (1773478813000000)"},
        {18100, "FrameDropMonitor", 'I',
         "eraseAllUnFinishedSnapItem<432>: FrameDropMonitor.cpp:432  erase Detector begin :1773478813000000, Video, "},
        {18101, "FrameDropMonitor", 'I', "updateDropRecord<107>: FrameDropReporting.cpp:107  video, MOVIE, MIN_3_MAX_4, ok, 1"},
        {18101, "FrameDropMonitor", 'I',
         "reportNode<120>: FrameDropReporting.cpp:120  this node(TimeStamp:1773478813000000,JpegName:,caller:video,"
         "FirstFrame:1060,LastFrame:1209) collect (type:Video,mDroppedFrameCon:==key:MIN_3_MAX_4, size:1, "
         "contents:(1134,4,33.3,0,0) ====key:TWO, size:1, contents:(1079,2,33.3,0,0) ==)"},
        {18101, "FrameDropMonitor", 'I',
         "appendPendingItem<182>: FrameDropReporting.cpp:182  push new telvoMsg 59, thermelLevel:1, "
         "time:1773478813000000, sysDetail:1F:1060,LF:1209,FM:1210MB,AM:3350MB,TM:8GB"},
        {20000, "BootPerfMonitor", 'I', "triggerEventReport<476>: BootLaunchReport.cpp:476  timeOut call telvo,totalCnt(1)"},
        {20000, "BootPerfMonitor", 'I',
         "triggerEventReport<499>: BootLaunchReport.cpp:499  send done,result:drop, timecost=0 ms"},
        {20000, "BootPerfMonitor", 'I',
         "trySendToTelvoManager<178>: TimerControl.h:178  reset timer to trigger report later(timeOut)"},
        {20001, "FrameDropMonitor", 'I', "triggerEventReport<241>: FrameDropReporting.cpp:241  timeOut call telvo:1"},
        {20001, "FrameDropMonitor", 'I',
         "trySendToTelvoManager<174>: TimerControl.h:174  packet hanled ok(timeOut), cancel timer"},
    };
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// A threadtime line as logcat prints it, at `ms` after kStart shifted by `zoneHours`.
std::string threadtimeLine(int64_t ms, int pid, const Entry& entry, const std::string& text, int zoneHours)
{
    const int64_t seconds = (kStart / 1000000) + ms / 1000 + zoneHours * 3600;
    const int secondOfDay = static_cast<int>(seconds % 86400);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "03-%s %s:%s:%s.%03d %5d %5d %c %-8s: ",
                  twoDigits(14 + static_cast<int>((seconds / 86400) - (kStart / 1000000 / 86400))).c_str(),
                  twoDigits(secondOfDay / 3600).c_str(), twoDigits(secondOfDay / 60 % 60).c_str(),
                  twoDigits(secondOfDay % 60).c_str(), static_cast<int>(ms % 1000), pid, pid + 33, entry.priority,
                  entry.tag);
    return buffer + text;
}

// The entries in a format: "threadtime" (UTC, or local at zoneHours), "monotonic", "tag" (no
// time, no process).
std::string render(const std::vector<Entry>& entries, const std::string& format = "threadtime", int pid = 712,
                   int zoneHours = 0)
{
    std::string out;
    for (const Entry& entry : entries) {
        std::istringstream lines(entry.message);
        for (std::string text; std::getline(lines, text);) {
            if (format == "tag") {
                out += std::string(1, entry.priority) + "/" + entry.tag + ": " + text + "\n";
            } else if (format == "monotonic") {
                char stamp[32];
                std::snprintf(stamp, sizeof(stamp), "%6lld.%03lld", static_cast<long long>(1000 + entry.ms / 1000),
                              static_cast<long long>(entry.ms % 1000));
                std::string line = threadtimeLine(entry.ms, pid, entry, text, 0);
                out += std::string(stamp) + line.substr(18) + "\n";
            } else {
                out += threadtimeLine(entry.ms, pid, entry, text, zoneHours) + "\n";
            }
        }
    }
    return out;
}

struct ReadLog {
    json reader;
    std::vector<json> sessions;
};

ReadLog readText(const std::string& text, std::size_t chunk = 4096)
{
    ostrec::logcat::LogcatReader reader;
    ostrec::logcat::LineSplitter splitter(reader);
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        splitter.feed(text.data() + at, std::min(chunk, text.size() - at));
    }
    splitter.finish();
    reader.finish();
    ReadLog read;
    read.reader = reader.summary("test.log");
    for (const auto& session : reader.sessions()) {
        read.sessions.push_back(session->document("test.log"));
        EXPECT_NO_THROW(read.sessions.back().dump());  // only valid UTF-8 reaches the document
    }
    return read;
}

TEST(LogcatReader, RebuildsTheSessionsLaunchesNodesSendsAndStatistics)
{
    const ReadLog read = readText(render(sessionEntries()));
    ASSERT_EQ(read.sessions.size(), 1u);
    const json& session = read.sessions[0];
    EXPECT_EQ(read.reader["libraryLinesNotUnderstood"], 0);
    EXPECT_EQ(read.reader["otherLines"], 3) << "the other processes' lines";

    ASSERT_EQ(session["launches"].size(), 2u);
    const json& fast = session["launches"][0];
    EXPECT_EQ(fast["app"], "com.quenlar.camera");
    EXPECT_EQ(fast["verdict"], "fast");
    EXPECT_EQ(fast["cost"], 380);
    EXPECT_EQ(fast["threshold"], 900);
    EXPECT_EQ(fast["beginPoint"], "OPEN0_begin");
    EXPECT_EQ(fast["endPoint"], "PROCESS0_end");
    EXPECT_EQ(fast["cameras"], json::array({0}));
    EXPECT_TRUE(fast["firstBoot"].get<bool>());
    EXPECT_EQ(fast["statistics"], json({{"counted", true}, {"record", "FIRST_BOOT"}, {"bucket", "R_0_6"}, {"written", true}}));
    EXPECT_EQ(fast["at"], kStart + 381000);

    const json& slow = session["launches"][1];
    EXPECT_EQ(slow["verdict"], "slow");
    EXPECT_EQ(slow["judgedCost"], 1365);
    EXPECT_EQ(slow["begin"], 1773478803000000);
    EXPECT_EQ(slow["end"], 1773478804365000);
    EXPECT_EQ(slow["trigger"], "req12_res12");
    EXPECT_TRUE(slow["reconfigured"].get<bool>());
    EXPECT_EQ(slow["cameras"], json::array({1}));
    EXPECT_EQ(slow["stageCosts"][0], json({{"name", "libcamxfeature"}, {"kind", "load"}, {"cost", 180.0},
                                            {"within", "DLM3:4;libcamxfeature:180;libalgo_hdr:95;"}}));

    ASSERT_EQ(session["frameDropNodes"].size(), 2u);
    const json& video = session["frameDropNodes"][1];
    EXPECT_EQ(video["type"], "Video");
    EXPECT_EQ(video["parent"], 1773478811000000);
    EXPECT_EQ(video["opened"], 1773478813000000);
    EXPECT_EQ(video["closed"], kStart + 18100000);
    EXPECT_EQ(video["closedBy"], "videoStop");
    EXPECT_EQ(video["firstFrame"], 1060);
    EXPECT_EQ(video["lastFrame"], 1209);
    ASSERT_EQ(video["drops"].size(), 2u);
    EXPECT_EQ(video["drops"][1], json({{"at", kStart + 15507000}, {"bucket", "MIN_3_MAX_4"}, {"frame", 1134}, {"missing", 4}}));
    EXPECT_EQ(video["buckets"]["TWO"][0]["msgId"], 1079);
    EXPECT_EQ(video["statistics"]["bucket"], "MIN_3_MAX_4");
    EXPECT_TRUE(session["frameDropNodes"][0]["closed"].is_null()) << "the preview is still open when the log ends";

    ASSERT_EQ(session["reportSends"].size(), 2u);
    EXPECT_EQ(session["reportSends"][0]["monitor"], "launch");
    EXPECT_EQ(session["reportSends"][0]["fate"], "refused");
    EXPECT_EQ(session["reportSends"][1]["monitor"], "frame drop");
    EXPECT_EQ(session["reportSends"][1]["fate"], "unanswered");
    EXPECT_EQ(session["pending"]["launchReports"].size(), 1u) << "the refused line stays pending";
    EXPECT_EQ(session["pending"]["frameDropReports"].size(), 0u);
    std::vector<int> events;
    for (const json& event : session["monitoringEvents"]) {
        events.push_back(event["id"].get<int>());
    }
    EXPECT_EQ(events, (std::vector<int>{26, 25, 27}));

    EXPECT_EQ(session["statistics"]["boot"]["SYSTEM_CAMERA_FRONT"]["R_12_14"], 1);
    EXPECT_EQ(session["statistics"]["frame"]["MOVIE"]["MIN_3_MAX_4"], 1);
    EXPECT_EQ(session["statistics"]["periodStart"], 1773396000000000);
    EXPECT_TRUE(session["scenario"]["configLoaded"].get<bool>());
    EXPECT_EQ(session["scenario"]["start"], kStart);
}

// Transformations of the session's log and what the reader must still make of it.
struct DamageCase {
    const char* name;
    std::string (*damage)(std::string);
    int launches;
    const char* counter;  // the reader's count that the damage raises
    int count;
};

std::string withCrLf(std::string text)
{
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

std::string withBytesNotUtf8(std::string text)
{
    const std::size_t at = text.find("AppName:com.quenlar.camera");
    text.insert(at + 26, "\xff\xfe");
    return text + "03-14 09:00:30.000  1000  1001 I Other   : \xc3\x28 broken\n";
}

std::string withCutLine(std::string text)
{
    const std::size_t at = text.find("caller:req12_res12");
    const std::size_t end = text.find('\n', at);
    return text.erase(at + 40, end - at - 40);
}

std::string withoutLastLineEnd(std::string text)
{
    text.pop_back();
    return text;
}

std::string withHugeLine(std::string text)
{
    return std::string(100 * 1024, 'x') + "\n" + text;
}

std::string withBinaryNoise(std::string text)
{
    std::string noise;
    for (int i = 0; i < 4096; ++i) {
        noise += static_cast<char>((i * 131 + 7) % 256);
    }
    return noise + "\n" + text;
}

// A message of the library over two lines: the second line has the first's header.
std::string withContinuedMessage(std::string text)
{
    const std::string first = "reconfigure happend, update index";
    const std::size_t end = text.find('\n', text.find(first));
    const std::size_t begin = text.rfind('\n', end - 1) + 1;
    const std::string header = text.substr(begin, text.find(": updateIndex", begin) + 2 - begin);
    return text.insert(end + 1, header + "  and a second line\n");
}

TEST(LogcatReader, CopesWithWhatDeviceLogsHold)
{
    const DamageCase cases[] = {
        {"CR LF", withCrLf, 2, "crlfLines", 30},
        {"bytes not UTF-8", withBytesNotUtf8, 2, "linesNotUtf8", 2},
        {"a line cut short", withCutLine, 1, "libraryLinesNotUnderstood", 1},
        {"no end on the last line", withoutLastLineEnd, 2, "lastLineUnended", 1},
        {"a line longer than the reader takes", withHugeLine, 2, "linesCut", 1},
        {"binary noise", withBinaryNoise, 2, "linesInNoFormat", 1},
        {"a message continued on a second line", withContinuedMessage, 2, "continuationLines", 1},
    };
    for (const DamageCase& c : cases) {
        const ReadLog read = readText(c.damage(render(sessionEntries())), 1000);
        ASSERT_EQ(read.sessions.size(), 1u) << c.name;
        EXPECT_EQ(read.sessions[0]["launches"].size(), static_cast<std::size_t>(c.launches)) << c.name;
        const json& counted = read.reader[c.counter];
        EXPECT_GE(counted.is_boolean() ? (counted.get<bool>() ? 1 : 0) : counted.get<int>(), c.count) << c.name;
        EXPECT_EQ(read.sessions[0]["frameDropNodes"].size(), 2u) << c.name;
    }
    const ReadLog notUtf8 = readText(withBytesNotUtf8(render(sessionEntries())));
    EXPECT_EQ(notUtf8.sessions[0]["launches"][0]["app"], "com.quenlar.camera\\xFF\\xFE");
}

TEST(LogcatReader, EachProcessAndEachRestartIsASession)
{
    const std::vector<Entry> entries = sessionEntries();
    const std::vector<Entry> firstHalf(entries.begin(), entries.begin() + 12);
    const std::vector<Entry> secondHalf(entries.begin() + 12, entries.end());
    struct SessionCase {
        const char* name;
        std::string log;
        std::vector<std::size_t> launches;
    };
    const SessionCase cases[] = {
        {"two processes one after the other", render(entries, "threadtime", 712) + render(entries, "threadtime", 913),
         {2, 2}},
        {"a restart without process ids", render(entries, "tag") + render(entries, "tag"), {2, 2}},
        {"two processes at the same time",
         render(firstHalf, "threadtime", 712) + render(entries, "threadtime", 913) + render(secondHalf, "threadtime", 712),
         {2, 2}},
        {"one process", render(entries, "threadtime", 712), {2}},
    };
    for (const SessionCase& c : cases) {
        const ReadLog read = readText(c.log);
        ASSERT_EQ(read.sessions.size(), c.launches.size()) << c.name;
        for (std::size_t i = 0; i < c.launches.size(); ++i) {
            EXPECT_EQ(read.sessions[i]["launches"].size(), c.launches[i]) << c.name << ", session " << i + 1;
        }
    }
}

TEST(LogcatReader, LocalAndMonotonicTimesAreSetByTheLibrarysStamps)
{
    const ReadLog utc = readText(render(sessionEntries()));
    const std::pair<const char*, std::string> clocks[] = {
        {"local time of UTC+8", render(sessionEntries(), "threadtime", 712, 8)},
        {"local time of UTC-5", render(sessionEntries(), "threadtime", 712, -5)},
        {"monotonic", render(sessionEntries(), "monotonic")},
    };
    for (const auto& [name, log] : clocks) {
        const ReadLog read = readText(log);
        ASSERT_EQ(read.sessions.size(), 1u) << name;
        EXPECT_EQ(read.sessions[0]["launches"], utc.sessions[0]["launches"]) << name;
        EXPECT_EQ(read.sessions[0]["frameDropNodes"], utc.sessions[0]["frameDropNodes"]) << name;
    }
    EXPECT_NE(readText(clocks[0].second).sessions[0]["logcat"]["times"].get<std::string>().find("UTC+8:00"),
              std::string::npos);
    // Without times, events are placed at the library's stamps.
    const ReadLog timeless = readText(render(sessionEntries(), "tag"));
    EXPECT_EQ(timeless.sessions[0]["frameDropNodes"][1]["drops"][0]["at"], 1773478813000000);
}

// ---- bug reports ----

std::string bugreportText()
{
    return "========================================================\n"
           "== dumpstate: 2026-03-14 09:30:00\n"
           "========================================================\n\n"
           "------ EVENT LOG (logcat -b events -v threadtime -v printable -v uid -d *:v) ------\n" +
           render({sessionEntries()[4]}) +
           "------ SYSTEM LOG (logcat -v threadtime -v printable -v uid -d *:v) ------\n"
           "--------- beginning of main\n" +
           render(sessionEntries()) +
           "------ 0.512s was the duration of 'SYSTEM LOG' ------\n"
           "------ LAST LOGCAT (logcat -L -b all -v threadtime -d *:v) ------\n" +
           render(sessionEntries(), "threadtime", 99);
}

TEST(LogcatReader, ABugReportIsReadFromItsSystemLogSectionsOnly)
{
    const ReadLog read = readText(bugreportText());
    ASSERT_EQ(read.sessions.size(), 1u);
    EXPECT_EQ(read.sessions[0]["launches"].size(), 2u);
    EXPECT_EQ(read.sessions[0]["logcat"]["pid"], 712);
    ASSERT_TRUE(read.reader.contains("bugreport"));
    EXPECT_EQ(read.reader["bugreport"]["systemLogSections"][0], "logcat -v threadtime -v printable -v uid -d *:v");
}

class LogcatFiles : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content)
    {
        const std::string path = mDir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // A zip of `entries` (name, content).
    std::string zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
    {
        const std::string path = mDir.path() + "/" + name;
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        EXPECT_NE(archive, nullptr);
        for (const auto& [entry, content] : entries) {
            zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
            EXPECT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
        }
        EXPECT_EQ(zip_close(archive), 0);
        return path;
    }
    std::string errorOf(const std::string& path)
    {
        try {
            ostrec::logcat::readLogcat(path, false);
        } catch (const ostrec::InputError& error) {
            return error.what();
        }
        return "(no error)";
    }

    ostrec::TempDir mDir{"ostrec-logcat-test"};
};

TEST_F(LogcatFiles, ABugReportZipIsReadLikeItsText)
{
    const std::string text = bugreportText();
    const std::string zipped = zip("bugreport.zip", {{"version.txt", "2.0"},
                                                     {"main_entry.txt", "bugreport-device-2026-03-14.txt"},
                                                     {"FS/data/anr/traces.txt", render(sessionEntries())},
                                                     {"bugreport-device-2026-03-14.txt", text}});
    const ostrec::logcat::LogcatResult fromZip = ostrec::logcat::readLogcat(zipped, false);
    const ostrec::logcat::LogcatResult fromText = ostrec::logcat::readLogcat(write("bugreport.txt", text), false);
    ASSERT_EQ(fromZip.sessions.size(), 1u);
    EXPECT_EQ(fromZip.sessions[0]["launches"], fromText.sessions[0]["launches"]);
    EXPECT_EQ(fromZip.reader["lines"], fromText.reader["lines"]);
}

TEST_F(LogcatFiles, InputsThatCannotBeReadAreNamed)
{
    const std::pair<std::string, std::string> cases[] = {
        {mDir.path() + "/missing.log", "missing.log: cannot be opened"},
        {mDir.path(), "cannot be read"},
        {zip("other.zip", {{"notes.txt", "hello"}}), "the zip holds no bug report text (bugreport*.txt)"},
        {write("broken.zip", std::string("PK\x03\x04", 4) + "not really a zip"), "not a readable zip"},
    };
    for (const auto& [path, message] : cases) {
        EXPECT_NE(errorOf(path).find(message), std::string::npos) << path << ": " << errorOf(path);
    }
}

// ---- the command ----

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogcatCommand : public LogcatFiles {
protected:
    // Runs the tool with `args` (a shell command line's words).
    ToolRun run(const std::string& args)
    {
        const std::string out = mDir.path() + "/out.txt";
        const std::string err = mDir.path() + "/err.txt";
        std::string emulator;
        for (const std::string& word : ost::test::emulatorCommand()) {
            emulator += "'" + word + "' ";
        }
        const std::string command = emulator + "'" + OSTREC_TOOL + "' " + args + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        ToolRun result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }
};

TEST_F(LogcatCommand, ExitStatusesTellWhatHappened)
{
    const std::string log = write("session.log", render(sessionEntries()));
    const std::string other = write("other.log", "03-14 09:00:00.000  1000  1001 I Other   : nothing of the library\n");
    struct StatusCase {
        std::string args;
        int status;
        const char* message;
    };
    const StatusCase cases[] = {
        {"logcat '" + log + "'", 0, ""},
        {"logcat '" + log + "' --fail-on-slow", 3, "1 launch judged slow"},
        {"logcat '" + other + "'", 1, "no line of the recorder library among 1 line"},
        {"logcat '" + mDir.path() + "/none.log'", 1, "cannot be opened"},
        {"logcat '" + log + "' --trace - --html -", 2, "both want standard output"},
        {"logcat '" + log + "' --json --html -", 2, "--json prints to standard output"},
        {"logcat", 2, "file is required"},
        {"logcat '" + log + "' --jsn", 2, "--jsn"},
    };
    for (const StatusCase& c : cases) {
        const ToolRun result = run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << "\n" << result.err;
    }
}

TEST_F(LogcatCommand, GivesTheReplaysOutputsFromStandardInput)
{
    const std::string log = write("session.log", render(sessionEntries()));
    const ToolRun text = run("logcat - < '" + log + "'");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("ostrec logcat: session 1 (pid 712)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("judged 1365 ms against threshold 900 ms: SLOW"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Not in the log"), std::string::npos);

    const ToolRun document = run("logcat - --json --log < '" + log + "'");
    ASSERT_EQ(document.status, 0) << document.err;
    const json parsed = json::parse(document.out);
    EXPECT_EQ(parsed["reader"]["sessions"], 1);
    EXPECT_EQ(parsed["sessions"][0]["launches"].size(), 2u);
    EXPECT_EQ(parsed["sessions"][0]["log"].size(), parsed["reader"]["libraryLines"].get<std::size_t>());

    const ToolRun trace = run("logcat '" + log + "' --trace -");
    ASSERT_EQ(trace.status, 0) << trace.err;
    EXPECT_GT(json::parse(trace.out)["traceEvents"].size(), 10u);

    const ToolRun page = run("logcat '" + log + "' --html -");
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.out.find("<h1>ostrec logcat: session 1 (pid 712)</h1>"), std::string::npos);
    EXPECT_NE(page.out.find("<h3>Not in the log</h3>"), std::string::npos);
    EXPECT_EQ(page.out.find("ostrec replay"), std::string::npos);
}

}  // namespace

#else

TEST(OstrecLogcat, NotBuilt)
{
    GTEST_SKIP() << "the ostrec tool is not built (OSTREC_BUILD_TOOLS is off)";
}

#endif
