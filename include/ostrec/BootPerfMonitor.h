#pragma once
// The launch ("boot") monitor of the camera. The pipeline marks named checkpoints while a camera
// opens, configures and delivers its first result; the monitor keeps them as a checkpoint tree,
// decides where the launch began and ended, judges its cost against the configured threshold,
// reports slow launches in batches and counts system-camera and big scan-app launches in the
// daily statistics record.
//
// Usage (pipeline side):
//   auto& monitor = ost::BootPerfMonitor::GetInstance();
//   monitor.cameraOpenAction(cameraId);                       // starts a launch, stamps "OPEN0_begin"
//   monitor.setAppName("com.quenlar.camera");                 // after the open: a new launch clears it
//   monitor.setBootMonitorPoint("OPEN", false, 0);            // stamps "OPEN0_end"
//   monitor.updateIndex(cameraId, sceneMode);                 // configure (or reconfigure)
//   { ost::ScopeBootMonitor cfg("ROOT", "CFG", ost::COMPOSIT, false, 0); ... }   // "CFG0" stage
//   { ost::ScopeBootMonitor proc("ROOT", "PROCESS", ost::COMPOSIT, false, 0); ... }
//   if (monitor.reProcessCaptureResCondMeet(frame)) monitor.processCaptureResAction(frame);
//
// Locks: `mMutex` (getMutex()) guards all per-launch state; `mReportMutex` (TimerControl) guards
// the pending report lines; the statistics record is guarded by the proxy's record mutex. None of
// them is taken while another is held. The contracts are compiler-checked (ThreadAnnotations.h):
// GUARDED_BY next to each member, REQUIRES on the functions whose caller holds a lock, EXCLUDES on
// the entry points that take it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrec/BootPerfProxy.h"
#include "ostrec/CheckPoint.h"
#include "DfxMonitorAgency.h"
#include "ostrec/ProcessLifetime.h"
#include "ostrec/TimerControl.h"
#include "ostrec/ThreadAnnotations.h"
#include "ostrec/TimerQueue.h"
#include "ostrec/Export.h"

namespace ost {

// One cost item of a report line.
struct BootPerfItem {
    std::string name;   // the item's label
    float cost = 0.0f;  // milliseconds
};

// One launch report line; a vector of them is the payload of monitoring events 25 and 30, read by
// the service as laid out, so the field order and widths are fixed.
struct SingleBootNode {
    std::unordered_map<std::string, std::vector<BootPerfItem>> items;  // only the key "ROOT"
    int32_t thermalLevel = 0;     // -1 when no level was available
    int32_t startMemory = 0;      // free MB before the launch | (total GB << 16)
    int32_t endMemory = 0;        // free MB after the launch | (total GB << 16)
    int32_t cpuPerfScene = 0;
    std::string cfgThreshold;     // decimal error threshold followed by the CPU frequency detail
    int64_t actualCost = 0;       // launch cost in ms (scan report: report time in us)
    int64_t firstFrameCost = 0;   // the cost compared with the threshold
    std::string scanCloseInfo;    // "<process end to close ms>_<first launch 1/0>"
    int32_t cameraScene = 0;
    int64_t bootBeginTime = 0;    // stamp of "ROOT_begin" (scan report: period start)
    std::string appName;

    // Clears the items and releases their bucket storage.
    void reset() { std::unordered_map<std::string, std::vector<BootPerfItem>>().swap(items); }
};

// Time stamps of QR-scan or pre-launch commands, which may move a launch's begin back.
struct AdvancedNode {
    // Keeps the oldest stamp that lies more than minGapMs and less than one second before
    // defaultRootBegin, plus every stamp after it; true when such a stamp was found.
    bool CheckIfHasGoodCanditate(long defaultRootBegin, int minGapMs);

    std::vector<int64_t> mTimestampCon;   // microsecond stamps, oldest first
    std::atomic<bool> weaveFlag{false};
};
std::ostream& operator<<(std::ostream& out, const AdvancedNode& node);

// The library-load summary of a launch.
struct DlFileShow {
    float cost = 0.0f;   // total ms of all library loads
    int ValidSoCnt = 0;  // library loads measured
    int DroppedCnt = 0;  // file-cache points dropped for coming from a thread outside mainTids
    std::string Tid;     // getMainTid() text
};
std::ostream& operator<<(std::ostream& out, const DlFileShow& show);

struct ChunkLabel {
    std::string label;
    float cost = 0.0f;  // summed ms of the run's library loads
    int soCnt = 0;      // library loads found
};

// One run of consecutive file-cache leaves of a launch, in time order.
struct ChunkNode {
    ChunkLabel getLable(int index);

    CheckPointList points;
};

inline constexpr size_t MAX_APP_NAME_LENGTH = 32;

// The autofocus note, payload of monitoring event 14: a flat 152-byte record.
struct af_bigdata_note_t {
    int32_t distance;
    int32_t afExtra1;
    int32_t afExtra2;
    int32_t FocusTime;
    uint8_t reserved16[36];
    int32_t vcm_code;
    uint8_t reserved56[12];
    int32_t afExtra3;
    int32_t afExtra4;
    int32_t ambientAbove350;
    int32_t selectorIsOne;
    int32_t selectorIsTwo;
    uint8_t reserved88[8];
    int32_t afExtra5;
    int32_t ambient_light;
    int32_t cameraScene;
    int32_t afExtra6;
    float ZoomRatio;
    int32_t afExtra7;
    char appName[MAX_APP_NAME_LENGTH];  // no terminator
};
static_assert(sizeof(af_bigdata_note_t) == 152, "af_bigdata_note_t is a 152-byte record");
static_assert(std::is_standard_layout_v<af_bigdata_note_t> && std::is_trivially_copyable_v<af_bigdata_note_t>,
              "af_bigdata_note_t is read as flat bytes");
static_assert(offsetof(af_bigdata_note_t, distance) == 0, "distance at 0");
static_assert(offsetof(af_bigdata_note_t, afExtra1) == 4, "afExtra1 at 4");
static_assert(offsetof(af_bigdata_note_t, afExtra2) == 8, "afExtra2 at 8");
static_assert(offsetof(af_bigdata_note_t, FocusTime) == 12, "FocusTime at 12");
static_assert(offsetof(af_bigdata_note_t, vcm_code) == 52, "vcm_code at 52");
static_assert(offsetof(af_bigdata_note_t, afExtra3) == 68, "afExtra3 at 68");
static_assert(offsetof(af_bigdata_note_t, afExtra4) == 72, "afExtra4 at 72");
static_assert(offsetof(af_bigdata_note_t, ambientAbove350) == 76, "ambientAbove350 at 76");
static_assert(offsetof(af_bigdata_note_t, selectorIsOne) == 80, "selectorIsOne at 80");
static_assert(offsetof(af_bigdata_note_t, selectorIsTwo) == 84, "selectorIsTwo at 84");
static_assert(offsetof(af_bigdata_note_t, afExtra5) == 96, "afExtra5 at 96");
static_assert(offsetof(af_bigdata_note_t, ambient_light) == 100, "ambient_light at 100");
static_assert(offsetof(af_bigdata_note_t, cameraScene) == 104, "cameraScene at 104");
static_assert(offsetof(af_bigdata_note_t, afExtra6) == 108, "afExtra6 at 108");
static_assert(offsetof(af_bigdata_note_t, ZoomRatio) == 112, "ZoomRatio at 112");
static_assert(offsetof(af_bigdata_note_t, afExtra7) == 116, "afExtra7 at 116");
static_assert(offsetof(af_bigdata_note_t, appName) == 120, "appName at 120");

// Payload of monitoring event 26.
struct telvoTraceDump {
    std::string moduleName;  // always "BootPerfMonitor"
};

using CheckPointMap = std::unordered_map<std::string, std::shared_ptr<ICheckPoint>>;

class OSTREC_EXPORT BootPerfMonitor : public TimerControl<BootPerfMonitor> {
public:
    // The one monitor of the process, built on first use and never destroyed; its work ends at
    // process exit (see ProcessLifetime.h): jobs refused, timers disarmed, launch reset, and no
    // later camera open or configuration starts a launch.
    static BootPerfMonitor& GetInstance();
    ~BootPerfMonitor();
    BootPerfMonitor(const BootPerfMonitor&) = delete;
    BootPerfMonitor& operator=(const BootPerfMonitor&) = delete;

    // ---- lifecycle and recording ----
    // Builds the fixed skeleton of a launch and starts recording.
    void init(bool rewind) REQUIRES(mMutex);
    // Ends the launch and clears every per-launch value.
    void reset() REQUIRES(mMutex);
    bool isInitDone() const { return initDone.load(); }
    std::mutex& getMutex() RETURN_CAPABILITY(mMutex) { return mMutex; }
    // Test seam: brings the monitor back to the state it was built in (no launch, no open camera,
    // no commands, no readings, no pending report lines, report timer disarmed, default values);
    // the daily scan-report timer stays armed. The library never calls it. Every per-launch or
    // per-process value the monitor gains is reset here.
    void resetForTesting() EXCLUDES(mMutex, mReportMutex);

    // Begin of a point: stamps a leaf, or the begin leaf of a stage, under its wrapper name. With
    // `lock` it takes the mutex, without it the caller holds it (recordPointBegin's contract).
    void setBootMonitorPoint(std::string parent, std::string child, ICheckPointType type, ICheckPointDirec direc,
                             bool lock) NO_THREAD_SAFETY_ANALYSIS;
    // End of a stage: stamps wrapper+"_end"; with checkCost a stage shorter than minCostMs is
    // unlinked, otherwise the stage's END actions run. Takes the mutex.
    void setBootMonitorPoint(std::string name, bool checkCost, int minCostMs) EXCLUDES(mMutex);

    // Stores a new T under `name` unless a node of that name exists.
    template <class T>
    void createCheckPoint(const std::string& name) REQUIRES(mMutex)
    {
        if (checkPointCont.count(name) == 0) {
            checkPointCont.emplace(name, std::make_shared<T>(name));
        }
    }
    // Names and indexes.
    int getIndex(const std::string& name, bool increment) REQUIRES(mMutex);
    void resetIndex(std::string name) REQUIRES(mMutex);
    std::string getWrapperName(const std::string& name) REQUIRES(mMutex);

    // Stream configuration of a camera: first configuration, reconfiguration or flush rewind.
    void updateIndex(int cameraId, int sceneMode) EXCLUDES(mMutex);
    bool addToActiveList(int cameraId) EXCLUDES(mMutex);
    bool removeFromActiveList(int cameraId) EXCLUDES(mMutex);
    std::string getMainTid() REQUIRES(mMutex);
    bool checkIfMainTid(unsigned long tid) REQUIRES(mMutex);
    std::shared_ptr<TimeControl::TimerQueue> getPerfTimeQueue();

    // ---- plain setters and readers ----
    void setVcmCode(int code) { vcmCode.store(code); }
    void setThermelLevel(int level, std::string /*unused*/) { thermalLevel.store(level); }
    void setCpuSceneMode(int mode) { CpuPerfScene.store(mode); }
    void setSensorPosition(int position, std::string /*unused*/) { sensorPosition.store(position); }
    // Takes only the name's own lock, never getMutex(): callers that serialise with getMutex() may
    // set the name while they hold it.
    void setAppName(std::string name) EXCLUDES(mAppNameMutex);
    std::string appName() const EXCLUDES(mAppNameMutex);
    void setSatStatus(bool status) { satStatus.store(status); }
    bool getSatStatus() const { return satStatus.load(); }
    // Number of pending report lines (takes mReportMutex).
    int getValidCount();
    // Readers of mAppName (through appName()).
    bool checkIfsystemCamera() const EXCLUDES(mAppNameMutex);
    bool isAppInReConfigureList() const EXCLUDES(mAppNameMutex);

    // Autofocus values of the current launch, read by setAFParam (each takes the mutex).
    void setAmbientLight(int value) EXCLUDES(mMutex);
    void setAfSelector(int value) EXCLUDES(mMutex);
    void setAfExtra(int which, int value) EXCLUDES(mMutex);  // which: 1 to 7
    void setZoomRatio(float value) EXCLUDES(mMutex);
    void setDistance(int value) EXCLUDES(mMutex);
    void setFocusTime(int value) EXCLUDES(mMutex);

    // ---- launch actions and capture-result conditions ----
    void cameraOpenAction(int cameraId) EXCLUDES(mMutex);
    void qrScanAction(int value) EXCLUDES(mMutex);
    void preLaunchAction() EXCLUDES(mMutex);
    // With `lock` it takes the mutex, without it the caller holds it (applyScanFlag's contract).
    void setScanFlagValue(int value, std::string caller, bool lock) NO_THREAD_SAFETY_ANALYSIS;
    bool getScanFlag() const { return ScanFlag.load() != 0; }
    bool reProcessCaptureReqCondMeet(const int& frame);
    bool reProcessCaptureResCondMeet(const int& frame);
    void processCaptureResAction(const int& frame) EXCLUDES(mMutex);
    bool iskeyPipeLine(std::string pipeline);
    void RegisterCallBack();

    // ---- launch cost analysis ----
    // Chooses and links the root's begin and end leaves.
    bool setRootChild() REQUIRES(mMutex);
    void fillValueForAdvancedNode(const std::string& name, long value) REQUIRES(mMutex);
    void resetAllAdvancedNode() REQUIRES(mMutex);
    std::string showAdvancedNode() REQUIRES(mMutex);
    // Cost items of a finished launch's tree, in stamp order, with library-load chunks.
    std::vector<BootPerfItem> getRootDetail(CheckPointMap& cont, DlFileShow& show, std::string tid);
    // (first-frame ms, process-end-to-close ms) of a scan launch.
    std::pair<int, int> showScanDetail(int& actualCost, int processEndIndex, CheckPointMap& cont);
    std::string showDetailInfo(int& unused) REQUIRES(mMutex);
    // What showDetailInfo shows besides the app name, taken under the lock so that the text can
    // be built later, off the caller's thread.
    struct DetailCounts {
        int telvoCount = 0;
        int thermalLevel = -1;
        int cpuPerfScene = -1;
        int scanFlag = 0;
        int cameraScene = -1;
        int processEndIndex = 0;
    };
    DetailCounts detailCounts() REQUIRES(mMutex);
    static std::string detailText(const DetailCounts& counts, const std::string& app);
    void showDebugInfo(std::string name) REQUIRES(mMutex);

    // ---- launch report job ----
    void pushJob2Queue(const std::string& caller) EXCLUDES(mMutex, mReportMutex);
    TimeCost getBootCost() REQUIRES(mMutex);
    std::pair<bool, std::string> checkIfFirstBoot(const std::string& app, const long& cost) REQUIRES(mMutex);
    void getFreeMemBeforeStart() REQUIRES(mMutex);
    void getFreeMemAfterBoot() REQUIRES(mMutex);
    static std::future<int> getMaxCpuFreq();
    static std::string getMaxFreqDetail(std::map<std::string, std::future<int>>& samples);

    // ---- launch statistics ----
    bool CheckAppInScanBlackList() REQUIRES(mMutex);
    void updateScanRecord(const std::string& app, int cost, bool scanFlag, bool modeSwitch, bool firstBoot,
                          int sensorPosition) EXCLUDES(proxy->mRecordMutex);
    void tryTriggerScanReport() EXCLUDES(proxy->mRecordMutex, mScanTimerMutex);
    void triggerScanMsgReport(const unsigned long& now, const unsigned long& start) EXCLUDES(proxy->mRecordMutex);
    std::vector<BootPerfItem> convertXmlItem2BootPef() REQUIRES(proxy->mRecordMutex);

    // ---- auxiliary telemetry ----
    void setAFParam() EXCLUDES(mMutex);
    void SetFirstFrameTime(long unused);
    void SetCloseTime(long unused);
    void SetShellFrameTemperature();
    static int GetShellFrameTemperature();

    // ---- report sending ----
    void triggerTimerOp(bool needTriggerReportOnly) REQUIRES(mReportMutex);
    bool triggerEventReport(const std::string& caller) REQUIRES(mReportMutex);

    // ---- members (the monitor is an open record; see the lock notes) ----
    std::atomic<bool> mReConfigure{false};
    std::atomic<bool> mFlush{false};
    std::set<int> activeList GUARDED_BY(mMutex);
    BootPerfProxy* proxy = nullptr;
    std::atomic<bool> initDone{false};
    AdvancedNode qrScanNode GUARDED_BY(mMutex);
    AdvancedNode preLaunchNode GUARDED_BY(mMutex);
    std::atomic<bool> reqCondMet{false};
    std::atomic<bool> resCondMet{false};
    std::atomic<bool> satStatus{false};
    mutable std::mutex mAppNameMutex;  // leaf lock: taken alone or inside mMutex
    std::string mAppName GUARDED_BY(mAppNameMutex);
    std::future<int> mFreeMemBeforeStart GUARDED_BY(mMutex);
    std::future<int> mFreeMemAfterBoot GUARDED_BY(mMutex);
    std::atomic<int> thermalLevel{-1};
    std::atomic<int> CpuPerfScene{-1};
    std::atomic<bool> cfgScanFlag{false};
    std::atomic<int> ScanFlag{0};
    int errThresholdKind GUARDED_BY(mMutex) = 0;
    std::atomic<int> reqFrameIndex{-1};
    std::atomic<int> resFrameIndex{-1};
    std::atomic<int> CameraScene{-1};
    int mProcessEndIndex GUARDED_BY(mMutex) = 0;

    // Autofocus values (vcmCode is atomic: setVcmCode takes no lock).
    int32_t ambientLight GUARDED_BY(mMutex) = 0;
    int32_t afSelector GUARDED_BY(mMutex) = 0;
    int32_t afExtra1 GUARDED_BY(mMutex) = 0;
    int32_t afExtra2 GUARDED_BY(mMutex) = 0;
    int32_t afExtra4 GUARDED_BY(mMutex) = 0;
    std::atomic<int32_t> vcmCode{0};
    int32_t afExtra6 GUARDED_BY(mMutex) = 0;
    int32_t afExtra7 GUARDED_BY(mMutex) = 0;
    float zoomRatio GUARDED_BY(mMutex) = 1.0f;
    int32_t afExtra5 GUARDED_BY(mMutex) = 0;
    int32_t distance GUARDED_BY(mMutex) = 0;
    int32_t afExtra3 GUARDED_BY(mMutex) = 0;
    int32_t mFocusTime GUARDED_BY(mMutex) = 0;
    int32_t mFocusTimeThreshold = 700;  // fixed

    std::set<uint64_t> mainTids GUARDED_BY(mMutex);
    CheckPointMap checkPointCont GUARDED_BY(mMutex);
    std::unordered_map<std::string, int> indexCon GUARDED_BY(mMutex);
    std::set<std::string> scopedIndexNames GUARDED_BY(mMutex);
    TimeControl::timer scanReportTimer GUARDED_BY(mScanTimerMutex);
    XmlScanRecord* scanRecord PT_GUARDED_BY(proxy->mRecordMutex) = nullptr;  // the proxy's record
    std::vector<SingleBootNode> mTelvoMsg GUARDED_BY(mReportMutex);          // pending report lines
    std::shared_ptr<af_bigdata_note_t> mAfBigdataNote PT_GUARDED_BY(mMutex);
    std::mutex mMutex;                              // the monitor lock (not recursive)
    std::mutex* mProxyMutex = nullptr;              // &proxy->mRecordMutex, the proxy's record mutex
    std::optional<std::string> rootChildBegin GUARDED_BY(mMutex);
    std::optional<std::string> rootChildEnd GUARDED_BY(mMutex);
    bool inScanBlackList GUARDED_BY(mMutex) = true;
    int totalMemGB = 0;
    std::shared_ptr<Orm::IEventClient> eventClient;
    std::map<std::string, std::future<int>> mFrequencyCon GUARDED_BY(mMutex);
    std::optional<bool> mFirstBoot GUARDED_BY(mMutex);
    bool mDumpTraced GUARDED_BY(mReportMutex) = false;
    std::atomic<int> sensorPosition{0};
    DlFileShow fileCacheShow GUARDED_BY(mMutex);
    std::atomic<int> mTelvoCount{0};                // mirror of mTelvoMsg.size(), readable without a lock
    std::mutex mScanTimerMutex;

    // Sampling counter of SetShellFrameTemperature: every 300th call reads the temperature.
    static std::atomic<int> mShellFrameCallCount;
    // Guards the library's writes to the media service's video attribute record (a process-wide
    // record the service hands out by pointer). Leaf lock; never held across a file read or a call
    // into a service.
    std::mutex mVideoAttrMutex;  // guards no data of the monitor: the record above

private:
    BootPerfMonitor();

    // Links child under parent; FILECACHE_COMPOSIT children also record their parent.
    OSTREC_HIDDEN void linkCheckPoint(const std::string& parent, const std::string& child, ICheckPointDirec direc,
                        ICheckPointType type) REQUIRES(mMutex);
    template <class Composite, class Leaf>
    OSTREC_HIDDEN void beginStage(const std::string& parent, const std::string& child, ICheckPointType type,
                    ICheckPointDirec direc, int64_t now) REQUIRES(mMutex);
    // The begin of a point behind setBootMonitorPoint(parent, child, type, direc, lock).
    OSTREC_HIDDEN void recordPointBegin(const std::string& parent, const std::string& child, ICheckPointType type,
                          ICheckPointDirec direc, int64_t now) REQUIRES(mMutex);
    // The scan flag update behind setScanFlagValue(value, caller, lock).
    OSTREC_HIDDEN void applyScanFlag(int value, const std::string& caller) REQUIRES(mMutex);
    // Queues `job` on the pool; it runs only while the monitor exists.
    template <class F>
    OSTREC_HIDDEN void queueGuarded(F&& job);

    // Drops the tree and per-launch indexes left by a launch that never reached its result.
    OSTREC_HIDDEN void discardLaunchTree() REQUIRES(mMutex);
    // Ends the launch and hands the pending readings to the caller, who drops them (joining their
    // threads) after releasing the mutex.
    struct Readings {
        std::future<int> memBefore;
        std::future<int> memAfter;
        std::map<std::string, std::future<int>> frequencies;
    };
    OSTREC_HIDDEN Readings resetTakingReadings() REQUIRES(mMutex);
    // Disarms the report timer and takes the pending report lines, to be dropped outside the lock.
    OSTREC_HIDDEN std::vector<SingleBootNode> takePendingReports() EXCLUDES(mReportMutex);
    OSTREC_HIDDEN void setAutofocusValue(int32_t BootPerfMonitor::*member, int32_t value) EXCLUDES(mMutex);
    // Call after every change of mTelvoMsg.
    OSTREC_HIDDEN void syncTelvoCount() REQUIRES(mReportMutex) { mTelvoCount.store(static_cast<int>(mTelvoMsg.size())); }

    // End of the monitor's life (process exit): refuses further jobs and waits for running ones,
    // disarms both timers and resets the launch. Runs once.
    OSTREC_HIDDEN void finalise() EXCLUDES(mMutex, mReportMutex, mScanTimerMutex);
    std::atomic<bool> mFinalised{false};

    struct LaunchReport;
    OSTREC_HIDDEN void runLaunchReport(LaunchReport& report) EXCLUDES(mMutex, mReportMutex);
    // pushJob2Queue; `afterBootReading`, when given, is fulfilled by the job that ends the launch.
    OSTREC_HIDDEN void endLaunch(const std::string& caller, std::optional<std::promise<int>> afterBootReading)
        EXCLUDES(mMutex, mReportMutex);
    OSTREC_HIDDEN static void takeAfterBootReading(std::promise<int>& reading);
    struct LaunchEnd;
    // The launch end's job: its log lines, the statistics record and the report line.
    OSTREC_HIDDEN void finishLaunch(const LaunchEnd& verdict, std::unique_ptr<LaunchReport> report)
        EXCLUDES(mMutex, mReportMutex);

    // Open while the monitor takes jobs and launches; pool jobs hold a pass while they run.
    std::shared_ptr<LifetimeGate> mLifetime;
};

// Records a stage (or a leaf) for the lifetime of the scope; the destructor records the stage's end.
class OSTREC_EXPORT ScopeBootMonitor {
public:
    ScopeBootMonitor(std::string parent, std::string child, ICheckPointType type, bool checkCost, int minCostMs);
    // The stage is named child + "_" + the raised index of indexName ("DLM_1", "DLM_2", ...).
    ScopeBootMonitor(std::string parent, std::string child, std::string indexName, ICheckPointType type,
                     bool checkCost, int minCostMs);
    ~ScopeBootMonitor();
    ScopeBootMonitor(const ScopeBootMonitor&) = delete;
    ScopeBootMonitor& operator=(const ScopeBootMonitor&) = delete;

    ICheckPointType type;
    std::string name;          // the child name that was recorded
    std::mutex& monitorMutex;  // the monitor's mutex (BootPerfMonitor::getMutex())
    bool skipped = true;       // nothing was recorded; the destructor does nothing
    bool checkCost;
    int minCostMs;
};

}  // namespace ost
