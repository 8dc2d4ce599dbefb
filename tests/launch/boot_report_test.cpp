// Launch monitor: the end-of-launch judgement, the launch-report job, report sending, the
// launch statistics and the auxiliary telemetry, through the host services. Thresholds come from
// a configuration file laid out under the device root and loaded through the decryption library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <fstream>
#include <regex>
#include <limits>
#include <thread>

#include "BootTestSupport.h"
#include "ostrec/TimerControl.h"
#include "ostrec/WrapperEvent.h"

namespace ost {
namespace {

using namespace boottest;

const char* const kConfig = R"(<MonitorConfig>
  <BootConfig>
    <ScanApp><AppPackageName>com.tencent.mm</AppPackageName></ScanApp>
    <CameraModeApp><AppPackageName>com.example.app</AppPackageName></CameraModeApp>
    <BootItem>
      <Item Name="ScanApp" DefaultErrorThreshold="1000" DefaultFirstFrame2ScanClose="500">
        <TimeOutThreshold AppPackageName="com.tencent.mm" Error="400" AdditionalError="900"/>
      </Item>
      <Item Name="CameraModeApp" DefaultErrorThreshold="5000">
        <TimeOutThreshold AppPackageName="com.quenlar.camera" Error="344"/>
        <TimeOutThreshold AppPackageName="com.example.app" Error="345"/>
      </Item>
    </BootItem>
  </BootConfig>
</MonitorConfig>
)";

void writeDeviceFile(const std::string& devicePath, const std::string& content)
{
    const std::filesystem::path path = host::deviceRoot() + devicePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << content;
}

// Memory and CPU readings, the decryption library and the configuration, laid out once before
// the monitor is built (it reads the total memory at construction).
BootPerfMonitor& preparedMonitor()
{
    static BootPerfMonitor* instance = [] {
        writeDeviceFile("/proc/meminfo", "MemTotal:        8000000 kB\nMemFree:  1000000 kB\nMemAvailable:    2048000 kB\n");
        writeDeviceFile("/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq", "1800000\n");
        writeDeviceFile("/odm/etc/camera/monitor_config.xml", kConfig);
        std::filesystem::create_directories(host::deviceRoot() + "/vendor/lib64");
        std::filesystem::copy_file(OSTREC_QUIDDLE_MODULE, host::deviceRoot() + "/vendor/lib64/libQuiddle.so",
                                   std::filesystem::copy_options::overwrite_existing);
        BootPerfProxy* proxy = BootPerfProxy::GetInstance();
        proxy->resetForTesting();  // whatever the library found while it loaded goes
        EXPECT_EQ(proxy->loadConfig((host::deviceRoot() + "/odm/etc/camera/monitor_config.xml").c_str()), 0);
        EXPECT_TRUE(proxy->mConfigLoaded);
        // The statistics record file, created now that its directory exists.
        std::filesystem::create_directories(host::deviceRoot() + "/data/vendor/camera");
        {
            std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
            EXPECT_TRUE(proxy->checkScanCfgExist(false));
        }
        return &monitor();
    }();
    return *instance;
}

template <TelvoEvent Id, class Payload>
std::vector<Payload> payloads()
{
    std::vector<Payload> found;
    for (const std::shared_ptr<TelvoEventBase>& event : host::telvoEvents()) {
        if (event->getInnerID() == Id) {
            found.push_back(std::static_pointer_cast<WrapperEvent<Id, Payload>>(event)->mData);
        }
    }
    return found;
}

std::vector<telvoTraceDump> traceDumps()
{
    return payloads<TELVO_TRACE_DUMP, telvoTraceDump>();
}

std::vector<std::vector<SingleBootNode>> bootBatches()
{
    return payloads<TELVO_BOOT_REPORT, std::vector<SingleBootNode>>();
}

std::vector<std::vector<SingleBootNode>> scanReports()
{
    return payloads<TELVO_SCAN_STATISTICS, std::vector<SingleBootNode>>();
}

std::vector<af_bigdata_note_t> afNotes()
{
    return payloads<TELVO_AF_BIGDATA_NOTE, af_bigdata_note_t>();
}

std::vector<std::string> bootTimeoutTexts()
{
    std::vector<std::string> texts;
    for (const host::SentEvent& sent : host::sentEvents()) {
        if (sent.event->GetEventId() == OstCamera::DfxBootTimeoutEvent::EVENT_ID) {
            EXPECT_EQ(sent.client, "BootMonitorClient");
            texts.push_back(std::static_pointer_cast<OstCamera::DfxBootTimeoutEvent>(sent.event)->info);
        }
    }
    return texts;
}

// Position of the first Android line holding `fragment`, or the number of lines when none does.
size_t firstLogIndex(const std::string& fragment)
{
    const std::vector<host::LogLine> lines = host::logLines();
    size_t index = 0;
    for (const host::LogLine& line : lines) {
        if (line.sink == host::Sink::Android) {
            if (line.text.find(fragment) != std::string::npos) {
                return index;
            }
            ++index;
        }
    }
    return index;
}

SingleBootNode lineBegunAt(int64_t begin)
{
    SingleBootNode line;
    line.bootBeginTime = begin;
    line.appName = "line" + std::to_string(begin);
    return line;
}

class BootReportTest : public BootFixture {
protected:
    void SetUp() override
    {
        (void)preparedMonitor();
        BootFixture::SetUp();
        setReportTimerDelayMsForTesting(0);
    }

    void TearDown() override
    {
        setReportTimerDelayMsForTesting(0);
        BootFixture::TearDown();
    }

    static int pending() { return monitor().getValidCount(); }

    static bool waitForPending(int count)
    {
        return test::waitUntil([count] { return monitor().getValidCount() == count; });
    }

    static void fillPending(std::initializer_list<int64_t> begins)
    {
        BootPerfMonitor& m = monitor();
        std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
        for (int64_t begin : begins) {
            m.mTelvoMsg.push_back(lineBegunAt(begin));
        }
        m.mTelvoCount = static_cast<int>(m.mTelvoMsg.size());
    }

    static bool sendNow(const std::string& caller)
    {
        BootPerfMonitor& m = monitor();
        std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
        return m.triggerEventReport(caller);
    }
};

TEST_F(BootReportTest, SlowLaunchReachesTheServiceWithItsDetails)
{
    BootPerfMonitor& m = monitor();
    host::setThermalLevel(3);
    setReportTimerDelayMsForTesting(20);  // the pending line is sent by the report timer
    recordLaunch(kSystemCamera);
    m.processCaptureResAction(0);
    ASSERT_TRUE(host::waitForTelvoEvents(2, std::chrono::seconds(5)));  // trace dump, then the batch

    const auto dumps = traceDumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].moduleName, "BootPerfMonitor");
    const auto batches = bootBatches();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    const SingleBootNode& line = batches[0][0];
    EXPECT_EQ(line.appName, kSystemCamera);
    EXPECT_EQ(line.actualCost, 345);
    EXPECT_EQ(line.firstFrameCost, 345);
    EXPECT_EQ(line.bootBeginTime, static_cast<int64_t>(kT0));
    EXPECT_EQ(line.cfgThreshold, "344(O1800000P1800000)");
    EXPECT_EQ(line.scanCloseInfo, "0_1");  // first system-camera launch of the process
    EXPECT_EQ(line.startMemory, 2000 | (8 << 16));
    EXPECT_EQ(line.endMemory, 2000 | (8 << 16));
    EXPECT_EQ(line.thermalLevel, 3);
    EXPECT_EQ(line.cameraScene, 1);
    ASSERT_EQ(line.items.count("ROOT"), 1u);
    const std::vector<BootPerfItem>& items = line.items.at("ROOT");
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].name, "OPEN0_begin->OPEN0_end");
    EXPECT_FLOAT_EQ(items[2].cost, 100.0f);
    EXPECT_EQ(items[4].name, "PROCESS0_begin->PROCESS0_end");
    EXPECT_EQ(items[5].name.rfind("MEM_REPORT;cost:0;ValidSoCnt:0;DroppedCnt:0;Tid:", 0), 0u);

    // Accepted: one boot time-out event carrying the launch's begin, and nothing left pending.
    ASSERT_TRUE(test::waitUntil([] { return !bootTimeoutTexts().empty(); }));
    EXPECT_EQ(bootTimeoutTexts(), std::vector<std::string>{std::to_string(kT0)});
    EXPECT_TRUE(waitForPending(0));
    EXPECT_FALSE(m.isInitDone());
    EXPECT_EQ(host::countLog("get thermalLevel ok:3"), 1u);
}

int bootCount(const std::string& record, const std::string& bucket)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    auto& group = proxy->getScanRecord().records[BOOT_RECORDER];
    auto it = group.find(record);
    if (it == group.end()) {
        return -1;
    }
    auto counter = it->second.counters.find(bucket);
    return counter == it->second.counters.end() ? 0 : counter->second;
}

struct ThresholdCase {
    const char* name;
    std::string app;
    bool configured;
    bool slow;
};

class ThresholdTest : public BootReportTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdTest, LaunchIsSlowOnlyAboveItsThreshold)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    const bool loaded = proxy->mConfigLoaded;
    proxy->mConfigLoaded = GetParam().configured;
    recordLaunch(GetParam().app);  // 345 ms
    monitor().processCaptureResAction(0);
    proxy->mConfigLoaded = loaded;
    if (GetParam().slow) {
        EXPECT_TRUE(waitForPending(1));
    } else {
        EXPECT_TRUE(test::waitUntil([] { return host::countLog("actualCost is fine:345") == 1u; }));
        EXPECT_EQ(pending(), 0);
    }
    EXPECT_FALSE(monitor().isInitDone());
}

INSTANTIATE_TEST_SUITE_P(Costs, ThresholdTest,
                         ::testing::Values(ThresholdCase{"FastAtItsThreshold", "com.example.app", true, false},  // 345
                                           ThresholdCase{"SlowAboveItsThreshold", kSystemCamera, true, true},   // 344
                                           ThresholdCase{"NotSlowWithoutConfiguration", kSystemCamera, false,
                                                         false}),  // threshold 0
                         ost::test::CaseName());

// A wall clock set back during the launch makes a stage end before the launch began: the cost
// says nothing about the launch, so the launch is logged and neither reported nor counted.
TEST_F(BootReportTest, CostFromAClockSetBackIsNeitherReportedNorCounted)
{
    struct Case {
        const char* name;
        std::string app;
        bool scan;
        bool setBackBeforeFirstFrame;  // otherwise between the first frame and the scan close
    };
    const Case cases[] = {{"system camera", kSystemCamera, false, true},
                          {"scan launch, first frame", "com.tencent.mm", true, true},
                          {"scan launch, scan close", "com.tencent.mm", true, false}};
    BootPerfMonitor& m = monitor();
    for (const Case& c : cases) {
        host::clearLog();
        host::setWallClock(kT0);
        const char* record = c.scan ? "SCAN_BIG_THREE" : "FIRST_BOOT";
        const int before = bootCount(record, "R_30");
        if (c.scan) {
            m.qrScanAction(1);
        }
        m.cameraOpenAction(0);
        m.setAppName(c.app);
        advanceMs(30);
        m.setBootMonitorPoint("OPEN", false, 0);
        m.updateIndex(0, 1);
        if (c.setBackBeforeFirstFrame) {
            host::setWallClock(kT0 - 60 * 1000 * kMs);  // one minute before the launch began
        }
        {
            ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
            advanceMs(100);
        }
        EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));
        m.processCaptureResAction(0);
        if (c.scan) {
            if (!c.setBackBeforeFirstFrame) {
                host::setWallClock(kT0 - 60 * 1000 * kMs);
            }
            m.setBootMonitorPoint("ROOT", "SCANCLOSE", COMPOSIT, MIDDLE, true);
            advanceMs(100);
            m.setBootMonitorPoint("SCANCLOSE", false, 0);
            m.pushJob2Queue("scanClose");
        }
        m.removeFromActiveList(0);
        EXPECT_FALSE(m.isInitDone()) << c.name;
        // Decided in pushJob2Queue itself (the launch's job writes its lines): no report job and
        // no count job were queued.
        EXPECT_TRUE(test::waitUntil([&c] { return host::countLog("unusable launch cost of " + c.app) == 1u; }))
            << c.name;
        EXPECT_EQ(pending(), 0) << c.name;
        EXPECT_EQ(bootCount(record, "R_30"), before) << c.name;
    }
    // A sound launch afterwards (1445 ms, a bucket no other test fills) is reported and counted.
    const auto soundCount = [] {
        return bootCount("MODE_SWITCH", "R_14_16") + bootCount("SYSTEM_CAMERA_FRONT", "R_14_16") +
               bootCount("SYSTEM_CAMERA_BACK", "R_14_16") + bootCount("FIRST_BOOT", "R_14_16");
    };
    const int before = soundCount();
    recordLaunch(kSystemCamera, 1300);
    m.processCaptureResAction(0);
    EXPECT_TRUE(waitForPending(1));
    EXPECT_TRUE(test::waitUntil([&] { return soundCount() == before + 1; }));
}

// However a scan launch ends, its scan flag ends with it: the next launch of a scan app without a
// QR command is judged at its first frame, not "push delayed" to a scan close that never comes.
TEST_F(BootReportTest, ScanFlagEndsWithItsLaunch)
{
    BootPerfMonitor& m = monitor();
    for (bool closedBeforeScanClose : {true, false}) {
        host::clearLog();
        // A scan launch judged at its scan close counts too (345 ms to its first frame).
        const int expected = bootCount("SCAN_BIG_THREE", "R_0_6") + (closedBeforeScanClose ? 1 : 2);
        m.qrScanAction(1);
        recordLaunch("com.tencent.mm");
        m.processCaptureResAction(0);
        ASSERT_EQ(host::countLog("ScanFlag true, push delayed to close stage"), 1u);
        if (!closedBeforeScanClose) {
            m.setBootMonitorPoint("ROOT", "SCANCLOSE", COMPOSIT, MIDDLE, true);
            m.setBootMonitorPoint("SCANCLOSE", false, 0);
            m.pushJob2Queue("scanClose");
            EXPECT_TRUE(test::waitUntil(
                [] { return host::countLog("ScanFlag 1 cleared with the launch that set it") == 1u; }));
        }
        m.removeFromActiveList(0);
        EXPECT_EQ(host::countLog("scan launch closed before its scan close, ScanFlag 1 cleared"),
                  closedBeforeScanClose ? 1u : 0u);
        EXPECT_FALSE(m.getScanFlag()) << closedBeforeScanClose;

        advanceMs(5000);
        recordLaunch("com.tencent.mm");
        m.processCaptureResAction(0);
        EXPECT_EQ(host::countLog("ScanFlag true, push delayed to close stage"), 1u) << "the next launch is not delayed";
        EXPECT_FALSE(m.isInitDone()) << "the next launch was judged";
        EXPECT_TRUE(test::waitUntil([expected] { return bootCount("SCAN_BIG_THREE", "R_0_6") == expected; }));
        m.removeFromActiveList(0);
        ASSERT_TRUE(waitForPending(0));
    }
}

TEST_F(BootReportTest, ScanLaunchIsJudgedByItsFirstFrame)
{
    BootPerfMonitor& m = monitor();
    for (uint64_t processMs : {200u, 300u}) {  // first frame 345 ms (fine) and 445 ms (slow)
        m.qrScanAction(1);
        recordLaunch("com.tencent.mm", processMs);
        m.processCaptureResAction(0);
        EXPECT_EQ(host::countLog("ScanFlag true, push delayed to close stage"), processMs == 200u ? 1u : 2u);
        advanceMs(400);
        m.setBootMonitorPoint("ROOT", "SCANCLOSE", COMPOSIT, MIDDLE, true);
        m.setBootMonitorPoint("SCANCLOSE", false, 0);
        m.pushJob2Queue("scanClose");
        EXPECT_FALSE(m.isInitDone());
        m.removeFromActiveList(0);  // the camera closes
    }
    EXPECT_TRUE(test::waitUntil([] { return host::countLog("actualCost is fine:745, 400, 900, 345, 400") == 1u; }));
    ASSERT_TRUE(waitForPending(1));
    std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
    EXPECT_EQ(m.mTelvoMsg[0].actualCost, 845);
    EXPECT_EQ(m.mTelvoMsg[0].firstFrameCost, 445);
    EXPECT_EQ(m.mTelvoMsg[0].scanCloseInfo, "400_0");
}

TEST_F(BootReportTest, TenthLineForcesASend)
{
    fillPending({1, 2, 3, 4, 5, 6, 7, 8, 9});
    recordLaunch(kSystemCamera);
    monitor().processCaptureResAction(0);
    ASSERT_TRUE(host::waitForTelvoEvents(1, std::chrono::seconds(5)));
    ASSERT_TRUE(waitForPending(0));
    EXPECT_EQ(host::countLog("maxCntReach call telvo,totalCnt(10)"), 1u);
    const auto batches = bootBatches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].size(), 10u);
    EXPECT_EQ(bootTimeoutTexts().size(), 10u);
    std::lock_guard<ost::platform::Mutex> lock(monitor().mReportMutex);  // the send sequence has finished
    EXPECT_FALSE(monitor().mTimerStatus.load());
}

TEST_F(BootReportTest, AcceptedBatchAnnouncesEveryLine)
{
    fillPending({111, 222, 333});
    EXPECT_TRUE(sendNow("timeOut"));
    EXPECT_EQ(bootTimeoutTexts(), (std::vector<std::string>{"111", "222", "333"}));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(host::countLog("send done,result:accept"), 1u);
}

TEST_F(BootReportTest, FailedDfxSendIsLoggedAndTheBatchStillCounts)
{
    host::setSendResult(-1);
    fillPending({1, 2});
    EXPECT_TRUE(sendNow("timeOut"));
    EXPECT_EQ(host::countLog("triggerEventReport send event failed at line:"), 2u);
    EXPECT_EQ(pending(), 0);
}

TEST_F(BootReportTest, RefusedBatchStaysPendingMinusTheOldestWhenFull)
{
    host::setTelvoAnswer(host::TelvoAnswer::Verdict, 1);
    fillPending({1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_FALSE(sendNow("timeOut"));
    EXPECT_EQ(pending(), 9);
    fillPending({10, 11, 12});
    EXPECT_FALSE(sendNow("timeOut"));
    EXPECT_EQ(pending(), 11);
    std::lock_guard<ost::platform::Mutex> lock(monitor().mReportMutex);
    EXPECT_EQ(monitor().mTelvoMsg.front().bootBeginTime, 2);
    EXPECT_EQ(host::countLog("send done,result:drop"), 2u);
}

TEST_F(BootReportTest, MissingOrLateVerdictGivesTheBatchUp)
{
    const std::pair<host::TelvoAnswer, int> answers[] = {
        {host::TelvoAnswer::Late, 1}, {host::TelvoAnswer::Deferred, 2}, {host::TelvoAnswer::NoFuture, 3}};
    for (const auto& answer : answers) {
        host::clearLog();
        host::setTelvoAnswer(answer.first, 0);
        fillPending({1, 2});
        EXPECT_TRUE(sendNow("timeOut"));
        EXPECT_EQ(pending(), 0);
        EXPECT_EQ(host::countLog("bad returnStatus:(" + std::to_string(answer.second) + ",0)"), 1u);
        EXPECT_TRUE(bootTimeoutTexts().empty());
    }
}

TEST_F(BootReportTest, EmptyListIsNothingToSend)
{
    EXPECT_TRUE(sendNow("timeOut"));
    EXPECT_EQ(host::countLog("no item to be sent, skipped op"), 1u);
    EXPECT_TRUE(host::telvoEvents().empty());
}

TEST_F(BootReportTest, EveryBatchRequestsOneTraceDump)
{
    BootPerfMonitor& m = monitor();
    for (int batch = 0; batch < 2; ++batch) {
        {
            std::lock_guard<ost::platform::Mutex> lock(m.mReportMutex);
            for (int line = 0; line < 3; ++line) {
                m.triggerTimerOp(false);
                m.mTelvoMsg.push_back(lineBegunAt(line));
            }
            EXPECT_TRUE(m.mTimerStatus.load());
        }
        EXPECT_TRUE(sendNow("timeOut"));
    }
    EXPECT_EQ(traceDumps().size(), 2u);
    EXPECT_EQ(bootBatches().size(), 2u);
}

// ---- first launch and statistics ----

TEST_F(BootReportTest, FirstSystemCameraLaunchWithoutCostIsWasted)
{
    BootPerfMonitor& m = monitor();
    std::lock_guard<std::mutex> lock(m.getMutex());
    EXPECT_EQ(m.checkIfFirstBoot("com.other", 100), std::make_pair(false, std::string("unknown")));
    EXPECT_EQ(m.checkIfFirstBoot(kSystemCamera, 0), std::make_pair(false, std::string("status:0,wasted")));
    EXPECT_EQ(m.checkIfFirstBoot(kSystemCamera, 500), std::make_pair(false, std::string("status:0")));
    m.mFirstBoot.reset();
    EXPECT_EQ(m.checkIfFirstBoot(kSystemCamera, 1), std::make_pair(true, std::string("ok")));
    EXPECT_EQ(m.checkIfFirstBoot("com.other", 1), std::make_pair(false, std::string("status:1")));
}

TEST_F(BootReportTest, CostBucketBounds)
{
    const std::pair<int, const char*> cases[] = {
        {599, "R_0_6"}, {600, "R_6_8"}, {1999, "R_18_20"}, {2999, "R_25_30"}, {3000, "R_30"}};
    for (const auto& c : cases) {
        const int before = bootCount("SYSTEM_CAMERA_BACK", c.second);
        monitor().updateScanRecord(kSystemCamera, c.first, false, false, false, 1);
        EXPECT_EQ(bootCount("SYSTEM_CAMERA_BACK", c.second), before + 1) << c.first;
    }
}

// Costs of 700 and 1000 ms, which no launch of this program has, keep these counts apart from the
// statistics jobs of launches.
TEST_F(BootReportTest, LaunchKindsPickTheirRecord)
{
    BootPerfMonitor& m = monitor();
    const int first = bootCount("FIRST_BOOT", "R_6_8");
    const int mode = bootCount("MODE_SWITCH", "R_6_8");
    m.updateScanRecord(kSystemCamera, 700, false, true, true, 0);
    EXPECT_EQ(bootCount("FIRST_BOOT", "R_6_8"), first + 1);
    EXPECT_EQ(bootCount("MODE_SWITCH", "R_6_8"), mode);
    m.updateScanRecord(kSystemCamera, 700, false, true, false, 0);
    EXPECT_EQ(bootCount("MODE_SWITCH", "R_6_8"), mode + 1);
    const int front = bootCount("SYSTEM_CAMERA_FRONT", "R_6_8");
    m.updateScanRecord(kSystemCamera, 700, false, false, false, 0);
    EXPECT_EQ(bootCount("SYSTEM_CAMERA_FRONT", "R_6_8"), front + 1);
    const int big = bootCount("SCAN_BIG_THREE", "R_10_12");
    m.updateScanRecord("com.sankuai.meituan", 1000, true, false, false, 0);
    EXPECT_EQ(bootCount("SCAN_BIG_THREE", "R_10_12"), big + 1);
    m.updateScanRecord("com.tencent.mobileqq", 10, true, false, false, 0);
    EXPECT_EQ(host::countLog("com.tencent.mobileqq return as out of scope(10, 1)"), 1u);
}

TEST_F(BootReportTest, ScanAppClassification)
{
    BootPerfMonitor& m = monitor();
    std::lock_guard<std::mutex> lock(m.getMutex());
    const std::pair<std::string, bool> cases[] = {{"com.tencent.mobileqq", false},
                                                  {"com.acme.vep.scanner.pro", false},
                                                  {"x.vep.tarlink", false},
                                                  {kSystemCamera, true},
                                                  {"", true}};
    for (const auto& c : cases) {
        m.mAppName = c.first;
        EXPECT_EQ(m.CheckAppInScanBlackList(), c.second) << c.first;
    }
    m.mAppName.clear();
}

TEST_F(BootReportTest, LaunchEndCountsTheLaunchInTheStatistics)
{
    // 1145 ms: a bucket no other launch of this program reaches, so statistics jobs of earlier
    // tests that may still be running cannot disturb the count.
    const int before = bootCount("FIRST_BOOT", "R_10_12");
    recordLaunch(kSystemCamera, 1000);
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    const bool loaded = proxy->mConfigLoaded;
    proxy->mConfigLoaded = false;  // not slow: only the statistics job runs
    monitor().processCaptureResAction(0);
    proxy->mConfigLoaded = loaded;
    EXPECT_TRUE(test::waitUntil([before] { return bootCount("FIRST_BOOT", "R_10_12") == before + 1; }));
}

void setPeriodStart(uint64_t start)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    proxy->getScanRecord().timestamp = start;
}

TEST_F(BootReportTest, YoungPeriodWaitsForItsEnd)
{
    const uint64_t now = kT0 + 100ULL * 3600 * 1000000;
    host::setWallClock(now);
    setPeriodStart(now - 10ULL * 3600 * 1000000);
    monitor().tryTriggerScanReport();
    EXPECT_EQ(host::countLog("wait 50400 seconds to trigger report"), 1u);
    EXPECT_TRUE(scanReports().empty());
}

TEST_F(BootReportTest, OldPeriodIsReportedAtOnceAndRestarted)
{
    const uint64_t now = kT0 + 100ULL * 3600 * 1000000;
    const uint64_t start = now - 30ULL * 3600 * 1000000;
    host::setWallClock(now);
    setPeriodStart(start);
    monitor().updateScanRecord(kSystemCamera, 100, false, false, false, 1);
    monitor().tryTriggerScanReport();
    EXPECT_EQ(host::countLog("diff:108000, trigger right now"), 1u);
    const auto reports = scanReports();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 1u);
    const SingleBootNode& line = reports[0][0];
    EXPECT_EQ(line.appName, "SCAN_APP_REPORT_V5");
    EXPECT_EQ(line.actualCost, static_cast<int64_t>(now));
    EXPECT_EQ(line.bootBeginTime, static_cast<int64_t>(start));
    bool countedBack = false;
    for (const BootPerfItem& item : line.items.at("ROOT")) {
        EXPECT_FLOAT_EQ(item.cost, 0.0f);
        countedBack |= item.name.find("appName: SYSTEM_CAMERA_BACK ") == 0 && item.name.find("(R_0_6,0)") == std::string::npos;
    }
    EXPECT_TRUE(countedBack);
    EXPECT_EQ(bootCount("SYSTEM_CAMERA_BACK", "R_0_6"), 0);
    {
        BootPerfProxy* proxy = BootPerfProxy::GetInstance();
        std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
        EXPECT_EQ(proxy->getScanRecord().timestamp, now);  // the new period starts at the report
    }
    // The file, too: the report time as the period start, and no count left.
    std::ifstream file(host::deviceRoot() + "/data/vendor/camera/scanRecord.xml");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<TIMESTAMP VALUE=\"" + std::to_string(now) + "\""), std::string::npos) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex(">[1-9][0-9]*<"))) << text;
    std::lock_guard<std::mutex> lock(monitor().mScanTimerMutex);
    EXPECT_FALSE(monitor().scanReportTimer.empty());
}

TEST_F(BootReportTest, PeriodStartingNowWaitsAWholePeriod)
{
    setPeriodStart(kT0);  // as a record whose TIMESTAMP was unusable at start: the period starts now
    monitor().tryTriggerScanReport();
    EXPECT_EQ(host::countLog("diff:0, wait 86400 seconds to trigger report"), 1u);
    EXPECT_EQ(host::countLog("need check"), 0u);
    std::lock_guard<std::mutex> lock(monitor().mScanTimerMutex);
    EXPECT_FALSE(monitor().scanReportTimer.empty());
}

TEST_F(BootReportTest, PeriodInTheFutureSetsNoReport)
{
    setPeriodStart(kT0 + 1);
    monitor().tryTriggerScanReport();
    EXPECT_EQ(host::countLog("skip opeation : xml record:"), 1u);
}

// ---- autofocus note ----

TEST_F(BootReportTest, AutofocusNoteOnlyAboveItsThreshold)
{
    BootPerfMonitor& m = monitor();
    m.cameraOpenAction(0);
    m.setAppName(kSystemCamera);
    m.setAmbientLight(350);
    m.setAfSelector(2);
    m.setFocusTime(700);
    m.setAFParam();
    EXPECT_EQ(m.mAfBigdataNote->FocusTime, 0);
    m.pushJob2Queue("noNote");
    EXPECT_TRUE(afNotes().empty());
    m.removeFromActiveList(0);

    m.cameraOpenAction(0);
    m.setAppName(kSystemCamera);
    m.setFocusTime(701);
    m.setVcmCode(321);
    m.setDistance(15);
    m.setZoomRatio(2.5f);
    m.setAfExtra(3, 33);
    m.setAFParam();
    EXPECT_EQ(m.mAfBigdataNote->FocusTime, 701);
    EXPECT_EQ(m.mAfBigdataNote->ambientAbove350, 0);
    EXPECT_EQ(m.mAfBigdataNote->selectorIsTwo, 1);
    EXPECT_EQ(host::countLog("mAfBigdataNote appName:com.quenlar.camera, FocusTime:701"), 1u);
    m.pushJob2Queue("note");
    const auto notes = afNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].vcm_code, 321);
    EXPECT_EQ(notes[0].distance, 15);
    EXPECT_EQ(notes[0].afExtra3, 33);
    EXPECT_FLOAT_EQ(notes[0].ZoomRatio, 2.5f);
    EXPECT_EQ(std::string(notes[0].appName, kSystemCamera.size()), kSystemCamera);
    EXPECT_EQ(m.mAfBigdataNote->FocusTime, 0);
    EXPECT_TRUE(test::waitUntil([] { return host::countLog("clear af_bigdata_note_t!") == 1u; }));
    // Sent first, cleared last: the launch's own lines come in between.
    EXPECT_LT(firstLogIndex("send_telvo_event about af_bigdata_note_t!"), firstLogIndex("caller:note("));
    EXPECT_LT(firstLogIndex("actualCost is fine:"), firstLogIndex("clear af_bigdata_note_t!"));
}

TEST_F(BootReportTest, AutofocusNoteWithoutALaunchIsSentButKept)
{
    BootPerfMonitor& m = monitor();
    m.setAmbientLight(351);
    m.setAfSelector(1);
    m.setFocusTime(900);
    m.setAFParam();
    EXPECT_EQ(m.mAfBigdataNote->ambientAbove350, 1);
    EXPECT_EQ(m.mAfBigdataNote->selectorIsOne, 1);
    m.pushJob2Queue("idle");
    EXPECT_EQ(host::countLog("pushJob2Queue skipped idle"), 1u);
    EXPECT_EQ(afNotes().size(), 1u);
    EXPECT_EQ(m.mAfBigdataNote->FocusTime, 900);
}

TEST_F(BootReportTest, LongAppNameStopsTheNoteAfterTheSceneValues)
{
    BootPerfMonitor& m = monitor();
    m.setAppName(std::string(33, 'a'));
    m.setAfExtra(6, 66);
    m.setDistance(15);
    m.setFocusTime(800);
    m.setAFParam();
    EXPECT_EQ(host::countLog("is non_zero, return."), 1u);
    EXPECT_EQ(m.mAfBigdataNote->afExtra6, 66);
    EXPECT_EQ(m.mAfBigdataNote->distance, 0);
    EXPECT_EQ(m.mAfBigdataNote->FocusTime, 0);
}

// ---- video-call telemetry ----

TEST_F(BootReportTest, VideoCallStampsUseTheWallClock)
{
    BootPerfMonitor& m = monitor();
    m.SetFirstFrameTime(0);
    advanceMs(1500);
    m.SetCloseTime(0);
    EXPECT_EQ(host::videoAttr().firstFrameTime, static_cast<int64_t>(kT0));
    EXPECT_EQ(host::videoAttr().closeTime, static_cast<int64_t>(kT0 + 1500 * kMs));
    EXPECT_EQ(host::videoAttrReports(), 1);
    host::setMediaReportServiceAvailable(false);
    m.SetCloseTime(0);
    EXPECT_EQ(host::videoAttrReports(), 1);
}

TEST_F(BootReportTest, ShellFrameTemperatureIsSampledEvery300Calls)
{
    BootPerfMonitor& m = monitor();
    BootPerfMonitor::mShellFrameCallCount = 0;
    const std::string path = "/sys/class/qp_thermal/temp/shell_frame/temp";
    const int samples[] = {40, 45, 38};
    for (int sample : samples) {
        writeDeviceFile(path, std::to_string(sample) + "\n");
        m.SetShellFrameTemperature();
        writeDeviceFile(path, "99\n");  // calls 2 to 300 after a sample do not read the file
        for (int call = 2; call <= 300; ++call) {
            m.SetShellFrameTemperature();
        }
    }
    const KRV::WechatVideo::VideoAttr attr = host::videoAttr();
    ASSERT_EQ(attr.shellFrameTemperature.size(), 3u);
    EXPECT_EQ(attr.shellFrameTemperature[0], 40);
    EXPECT_EQ(attr.shellFrameTemperature[1], 45);
    EXPECT_EQ(attr.shellFrameTemperature[2], 38);

    std::filesystem::remove(host::deviceRoot() + path);
    EXPECT_EQ(BootPerfMonitor::GetShellFrameTemperature(), 0);
    EXPECT_EQ(host::countLog("GetShellFrameTemperature() open thermal_zone13 fail!"), 1u);
    writeDeviceFile(path, "");
    EXPECT_EQ(BootPerfMonitor::GetShellFrameTemperature(), 0);
    EXPECT_EQ(host::countLog("sscanf_s failed"), 1u);
}

// Pipeline threads stamp and sample at once: each call is one step of the shared rhythm and one
// whole write to the media record.
TEST_F(BootReportTest, ConcurrentVideoCallTelemetryKeepsTheRhythmAndTheRecord)
{
    BootPerfMonitor& m = monitor();
    BootPerfMonitor::mShellFrameCallCount = 0;
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 3000;  // 12,000 calls: samples at 0, 300, ..., 11,700
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&m] {
            for (int call = 0; call < kCallsPerThread; ++call) {
                m.SetShellFrameTemperature();
                if (call % 100 == 0) {
                    m.SetFirstFrameTime(0);
                    m.SetCloseTime(0);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // No temperature file: every sample logs that it could not open it.
    EXPECT_EQ(host::countLog("GetShellFrameTemperature() open thermal_zone13 fail!"), 40u);
    EXPECT_EQ(host::videoAttr().shellFrameTemperature.size(), 3u);
    EXPECT_EQ(host::videoAttrReports(), kThreads * kCallsPerThread / 100);
}

// A caller that serialises with the monitor's mutex may name the app while holding it.
TEST_F(BootReportTest, AppNameCanBeSetWhileHoldingTheMonitorMutex)
{
    BootPerfMonitor& m = monitor();
    auto named = std::make_shared<std::promise<void>>();
    std::future<void> done = named->get_future();
    std::thread([&m, named] {
        std::lock_guard<std::mutex> lock(m.getMutex());
        m.setAppName("com.quenlar.camera");
        named->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // The setter deadlocked on the mutex its own thread holds; nothing can release it.
        ADD_FAILURE() << "setAppName blocked on the monitor mutex held by its caller";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_TRUE(m.checkIfsystemCamera());

    // Readers and the setter on different threads.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            (void)m.checkIfsystemCamera();
            (void)m.isAppInReConfigureList();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        m.setAppName(i % 2 == 0 ? "com.quenlar.camera" : "com.example.scanner");
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(m.checkIfsystemCamera());
}

// ---- readings ----

TEST_F(BootReportTest, FrequencyDetailCodes)
{
    std::map<std::string, std::future<int>> samples;
    samples["CFG"] = BootPerfMonitor::getMaxCpuFreq();
    samples["OPEN"] = std::async(std::launch::deferred, [] { return 5; });
    samples["PROCESS"] = std::future<int>();
    EXPECT_EQ(BootPerfMonitor::getMaxFreqDetail(samples), "(C1800000O2P3)");
    EXPECT_EQ(BootPerfMonitor::getMaxFreqDetail(samples), "(C3O2P3)");
}

}  // namespace
}  // namespace ost
