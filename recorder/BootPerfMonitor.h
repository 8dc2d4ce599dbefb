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
// them is taken while another is held.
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

#include "BootPerfProxy.h"
#include "CheckPoint.h"
#include "DfxMonitorAgency.h"
#include "ProcessLifetime.h"
#include "TimerControl.h"
#include "TimerQueue.h"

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

class BootPerfMonitor : public TimerControl<BootPerfMonitor> {
public:
    // The one monitor of the process, built on first use and never destroyed; its work ends at
    // process exit (see ProcessLifetime.h): jobs refused, timers disarmed, launch reset, and no
    // later camera open or configuration starts a launch.
    static BootPerfMonitor& GetInstance();
    ~BootPerfMonitor();
    BootPerfMonitor(const BootPerfMonitor&) = delete;
    BootPerfMonitor& operator=(const BootPerfMonitor&) = delete;

    // ---- lifecycle and recording ----
    // Builds the fixed skeleton of a launch and starts recording. Caller holds the mutex.
    void init(bool rewind);
    // Ends the launch and clears every per-launch value. Caller holds the mutex.
    void reset();
    bool isInitDone() const { return initDone.load(); }
    std::mutex& getMutex() { return mMutex; }

    // Begin of a point: stamps a leaf, or the begin leaf of a stage, under its wrapper name.
    void setBootMonitorPoint(std::string parent, std::string child, ICheckPointType type, ICheckPointDirec direc,
                             bool lock);
    // End of a stage: stamps wrapper+"_end"; with checkCost a stage shorter than minCostMs is
    // unlinked, otherwise the stage's END actions run. Takes the mutex.
    void setBootMonitorPoint(std::string name, bool checkCost, int minCostMs);

    // Stores a new T under `name` unless a node of that name exists. Caller holds the mutex.
    template <class T>
    void createCheckPoint(const std::string& name)
    {
        if (checkPointCont.count(name) == 0) {
            checkPointCont.emplace(name, std::make_shared<T>(name));
        }
    }
    // Names and indexes; the caller holds the mutex.
    int getIndex(const std::string& name, bool increment);
    void resetIndex(std::string name);
    std::string getWrapperName(const std::string& name);

    // Stream configuration of a camera: first configuration, reconfiguration or flush rewind.
    void updateIndex(int cameraId, int sceneMode);
    bool addToActiveList(int cameraId);
    bool removeFromActiveList(int cameraId);
    std::string getMainTid();
    bool checkIfMainTid(unsigned long tid);
    std::shared_ptr<TimeControl::TimerQueue> getPerfTimeQueue();

    // ---- plain setters and readers ----
    void setVcmCode(int code) { vcmCode.store(code); }
    void setThermelLevel(int level, std::string /*unused*/) { thermalLevel.store(level); }
    void setCpuSceneMode(int mode) { CpuPerfScene.store(mode); }
    void setSensorPosition(int position, std::string /*unused*/) { sensorPosition.store(position); }
    // Takes only the name's own lock, never getMutex(): callers that serialise with getMutex() may
    // set the name while they hold it.
    void setAppName(std::string name);
    std::string appName() const;
    void setSatStatus(bool status) { satStatus.store(status); }
    bool getSatStatus() const { return satStatus.load(); }
    // Number of pending report lines (takes mReportMutex).
    int getValidCount();
    bool checkIfsystemCamera() const;
    bool isAppInReConfigureList() const;

    // Autofocus values of the current launch, read by setAFParam (each takes the mutex).
    void setAmbientLight(int value);
    void setAfSelector(int value);
    void setAfExtra(int which, int value);  // which: 1 to 7
    void setZoomRatio(float value);
    void setDistance(int value);
    void setFocusTime(int value);

    // ---- launch actions and capture-result conditions ----
    void cameraOpenAction(int cameraId);
    void qrScanAction(int value);
    void preLaunchAction();
    void setScanFlagValue(int value, std::string caller, bool lock);
    bool getScanFlag() const { return ScanFlag.load() != 0; }
    bool reProcessCaptureReqCondMeet(const int& frame);
    bool reProcessCaptureResCondMeet(const int& frame);
    void processCaptureResAction(const int& frame);
    bool iskeyPipeLine(std::string pipeline);
    void RegisterCallBack();

    // ---- launch cost analysis ----
    // Chooses and links the root's begin and end leaves. Caller holds the mutex.
    bool setRootChild();
    void fillValueForAdvancedNode(const std::string& name, long value);
    void resetAllAdvancedNode();
    std::string showAdvancedNode();
    // Cost items of a finished launch's tree, in stamp order, with library-load chunks.
    std::vector<BootPerfItem> getRootDetail(CheckPointMap& cont, DlFileShow& show, std::string tid);
    // (first-frame ms, process-end-to-close ms) of a scan launch.
    std::pair<int, int> showScanDetail(int& actualCost, int processEndIndex, CheckPointMap& cont);
    std::string showDetailInfo(int& unused);
    void showDebugInfo(std::string name);

    // ---- launch report job ----
    void pushJob2Queue(const std::string& caller);
    TimeCost getBootCost();
    std::pair<bool, std::string> checkIfFirstBoot(const std::string& app, const long& cost);
    void getFreeMemBeforeStart();
    void getFreeMemAfterBoot();
    static std::future<int> getMaxCpuFreq();
    static std::string getMaxFreqDetail(std::map<std::string, std::future<int>>& samples);

    // ---- launch statistics ----
    bool CheckAppInScanBlackList();
    void updateScanRecord(const std::string& app, int cost, bool scanFlag, bool modeSwitch, bool firstBoot,
                          int sensorPosition);
    void tryTriggerScanReport();
    void triggerScanMsgReport(const unsigned long& now, const unsigned long& start);
    std::vector<BootPerfItem> convertXmlItem2BootPef();

    // ---- auxiliary telemetry ----
    void setAFParam();
    void SetFirstFrameTime(long unused);
    void SetCloseTime(long unused);
    void SetShellFrameTemperature();
    static int GetShellFrameTemperature();

    // ---- report sending (mReportMutex held) ----
    void triggerTimerOp(bool needTriggerReportOnly);
    bool triggerEventReport(const std::string& caller);

    // ---- members (the monitor is an open record; see the lock notes) ----
    std::atomic<bool> mReConfigure{false};
    std::atomic<bool> mFlush{false};
    std::set<int> activeList;                       // guarded by mMutex
    BootPerfProxy* proxy = nullptr;
    std::atomic<bool> initDone{false};
    AdvancedNode qrScanNode;                        // guarded by mMutex
    AdvancedNode preLaunchNode;                     // guarded by mMutex
    std::atomic<bool> reqCondMet{false};
    std::atomic<bool> resCondMet{false};
    std::atomic<bool> satStatus{false};
    std::string mAppName;                           // guarded by mAppNameMutex
    mutable std::mutex mAppNameMutex;               // leaf lock: taken alone or inside mMutex
    std::future<int> mFreeMemBeforeStart;           // guarded by mMutex
    std::future<int> mFreeMemAfterBoot;             // guarded by mMutex
    std::atomic<int> thermalLevel{-1};
    std::atomic<int> CpuPerfScene{-1};
    std::atomic<bool> cfgScanFlag{false};
    std::atomic<int> ScanFlag{0};
    int errThresholdKind = 0;                       // guarded by mMutex
    std::atomic<int> reqFrameIndex{-1};
    std::atomic<int> resFrameIndex{-1};
    std::atomic<int> CameraScene{-1};
    int mProcessEndIndex = 0;                       // guarded by mMutex

    // Autofocus values, guarded by mMutex (vcmCode is atomic: setVcmCode takes no lock).
    int32_t ambientLight = 0;
    int32_t afSelector = 0;
    int32_t afExtra1 = 0;
    int32_t afExtra2 = 0;
    int32_t afExtra4 = 0;
    std::atomic<int32_t> vcmCode{0};
    int32_t afExtra6 = 0;
    int32_t afExtra7 = 0;
    float zoomRatio = 1.0f;
    int32_t afExtra5 = 0;
    int32_t distance = 0;
    int32_t afExtra3 = 0;
    int32_t mFocusTime = 0;
    int32_t mFocusTimeThreshold = 700;

    std::set<uint64_t> mainTids;                    // guarded by mMutex
    CheckPointMap checkPointCont;                   // guarded by mMutex
    std::unordered_map<std::string, int> indexCon;  // guarded by mMutex
    std::set<std::string> scopedIndexNames;         // guarded by mMutex
    TimeControl::timer scanReportTimer;             // guarded by mScanTimerMutex
    XmlScanRecord* scanRecord = nullptr;            // the proxy's record; guarded by *mProxyMutex
    std::vector<SingleBootNode> mTelvoMsg;          // pending report lines; guarded by mReportMutex
    std::shared_ptr<af_bigdata_note_t> mAfBigdataNote;  // guarded by mMutex
    std::mutex mMutex;                              // the monitor lock (not recursive)
    std::mutex* mProxyMutex = nullptr;              // the proxy's record mutex
    std::optional<std::string> rootChildBegin;      // guarded by mMutex
    std::optional<std::string> rootChildEnd;        // guarded by mMutex
    bool inScanBlackList = true;                    // guarded by mMutex
    int totalMemGB = 0;
    std::shared_ptr<Orm::IEventClient> eventClient;
    std::map<std::string, std::future<int>> mFrequencyCon;  // guarded by mMutex
    std::optional<bool> mFirstBoot;                 // guarded by mMutex
    bool mDumpTraced = false;                       // guarded by mReportMutex
    std::atomic<int> sensorPosition{0};
    DlFileShow fileCacheShow;                       // guarded by mMutex
    std::atomic<int> mTelvoCount{0};                // mirror of mTelvoMsg.size(), readable without a lock
    std::mutex mScanTimerMutex;                     // guards scanReportTimer

    // Sampling counter of SetShellFrameTemperature: every 300th call reads the temperature.
    static std::atomic<int> mShellFrameCallCount;
    // Guards the library's writes to the media service's video attribute record (a process-wide
    // record the service hands out by pointer). Leaf lock; never held across a file read or a call
    // into a service.
    std::mutex mVideoAttrMutex;

private:
    BootPerfMonitor();

    // Links child under parent; FILECACHE_COMPOSIT children also record their parent.
    void linkCheckPoint(const std::string& parent, const std::string& child, ICheckPointDirec direc,
                        ICheckPointType type);
    template <class Composite, class Leaf>
    void beginStage(const std::string& parent, const std::string& child, ICheckPointType type,
                    ICheckPointDirec direc, int64_t now);
    // Queues `job` on the pool; it runs only while the monitor exists.
    template <class F>
    void queueGuarded(F&& job);

    // Drops the tree and per-launch indexes left by a launch that never reached its result.
    void discardLaunchTree();
    void setAutofocusValue(int32_t& member, int32_t value);
    // Call after every change of mTelvoMsg (mReportMutex held).
    void syncTelvoCount() { mTelvoCount.store(static_cast<int>(mTelvoMsg.size())); }

    // End of the monitor's life (process exit): refuses further jobs and waits for running ones,
    // disarms both timers and resets the launch. Runs once.
    void finalise();
    std::atomic<bool> mFinalised{false};

    struct LaunchReport;
    void runLaunchReport(LaunchReport& report);

    // Open while the monitor takes jobs and launches; pool jobs hold a pass while they run.
    std::shared_ptr<LifetimeGate> mLifetime;
};

// Records a stage (or a leaf) for the lifetime of the scope; the destructor records the stage's end.
class ScopeBootMonitor {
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
    std::mutex& monitorMutex;  // the monitor's mutex
    bool skipped = true;       // nothing was recorded; the destructor does nothing
    bool checkCost;
    int minCostMs;
};

}  // namespace ost
