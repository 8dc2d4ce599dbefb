// Replays a scenario on the real library, in the scenario's own time: the engine drives the host's
// clocks (the wall clock of the stamps and the monotonic clock of the timers together) from step
// to step, every step is one call of the exported API (or one framework event), and the library's
// threads run one at a time until each waits, so the same scenario always gives the same results.
// A timer or timed wait of the library that falls between two steps ends at its own moment.
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/BootPerfProxy.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "records/PackageLists.h"
#include "ReplayInternal.h"
#include "ostrec/PerfTime.h"

namespace ostrec::engine {

using nlohmann::json;

namespace {

// Names are matched exactly. Anything but "LEAF" and "FILECACHE_COMPOSIT" counts as COMPOSIT, so a
// misspelt type raises no error.
ost::ICheckPointType stageType(const std::string& name)
{
    if (name == "LEAF") {
        return ost::LEAF;
    }
    return name == "FILECACHE_COMPOSIT" ? ost::FILECACHE_COMPOSIT : ost::COMPOSIT;
}

// Anything but "LEFT" and "RIGHT" falls back to MIDDLE.
ost::ICheckPointDirec direction(const std::string& name)
{
    if (name == "LEFT") {
        return ost::LEFT;
    }
    return name == "RIGHT" ? ost::RIGHT : ost::MIDDLE;
}

// Anything but "Preview", "Snapshot" and "ZoomChange" falls back to Video.
ost::DropFrameFilterType filterType(const std::string& name)
{
    if (name == "Preview") {
        return ost::DropFrameFilterType::Preview;
    }
    if (name == "Snapshot") {
        return ost::DropFrameFilterType::Snapshot;
    }
    return name == "ZoomChange" ? ost::DropFrameFilterType::ZoomChange : ost::DropFrameFilterType::Video;
}

// Used for the device's initial answer and for a "telvo" step that changes it in mid-replay, so
// both take the same keys. "answer" is required and at() throws without it; "verdict" is optional.
void applyTelvoAnswer(const json& telvo)
{
    const std::string answer = telvo.at("answer").get<std::string>();
    // Without a given verdict, "accept" means 0 and any other answer means 1. For example
    // {"answer": "late"} gives Late with verdict 1.
    const int verdict = telvo.value("verdict", answer == "accept" ? 0 : 1);
    if (answer == "late") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Late, verdict);
    } else if (answer == "none") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::NoFuture, verdict);
    } else if (answer == "deferred") {
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Deferred, verdict);
    } else {
        // "accept" overrides a given verdict: {"answer": "accept", "verdict": 7} still answers 0,
        // while any answer word not handled above, with verdict 7, answers 7.
        ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Verdict, answer == "accept" ? 0 : verdict);
    }
}

// While the clocks are driven only one of the engine's threads runs at a time: they all run on the
// processor the engine started on, where handing over from one to the next is a plain switch, not
// a wake-up on another processor. Threads started later inherit it.
void keepToOneCpu()
{
    const int cpu = sched_getcpu();
    if (cpu < 0) {
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    (void)sched_setaffinity(0, sizeof(one), &one);
}

}  // namespace

Progress::Progress()
    : mShown(isatty(STDERR_FILENO) != 0), mAfter(delay()), mStart(std::chrono::steady_clock::now()), mLast(mStart)
{
}

void Progress::step(uint64_t played, uint64_t frames)
{
    if (!mShown) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - mStart < mAfter || (mPrinted && now - mLast < std::chrono::milliseconds(500))) {
        return;
    }
    mLast = now;
    mPrinted = true;
    std::fprintf(stderr, "\rostrec: replaying: %llu steps and frames played (%llu frames), %.0f s ",
                 static_cast<unsigned long long>(played), static_cast<unsigned long long>(frames),
                 std::chrono::duration<double>(now - mStart).count());
    std::fflush(stderr);
}

void Progress::done()
{
    if (mPrinted) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

std::chrono::duration<double> Progress::delay()
{
    const char* given = std::getenv("OSTREC_PROGRESS_AFTER");
    char* end = nullptr;
    const double seconds = given != nullptr ? std::strtod(given, &end) : -1.0;
    const bool valid = given != nullptr && end != given && *end == '\0' && seconds >= 0.0 && seconds <= 1e6;
    return std::chrono::duration<double>(valid ? seconds : 1.0);
}

Replayer::Replayer(const Scenario& scenario, StepSource steps, const ReplayOptions& options)
    : mScenario(scenario), mOptions(options), mObserver(engineObserver()), mPlayer(scenario, std::move(steps)),
      mBoot(nullptr),
      mFrames(ost::FrameDropMonitor::getInstance())
{
}

json Replayer::run()
{
    keepToOneCpu();
    setUpDevice();
    (void)ost::GetThreadPool();  // built before the clocks are driven, its workers waiting
    ost::host::driveClocks(mScenario.start);
    mCause = TimelineStep{mScenario.start, "start", json::object(), "start"};
    mBoot = &ost::BootPerfMonitor::GetInstance();
    settle();
    mPlayer.play(
        [this](const TimelineStep& step) {
            advanceTo(step.time);
            mCause = step;
            execute(step);
            settle();
            mProgress.step(mPlayer.played(), mFramesFiltered);
        },
        [this](const TimelineFrame& frame) {
            advanceTo(frame.time);
            filterFrame(frame);
            if ((mFramesFiltered & 0xFFFF) == 0) {
                mProgress.step(mPlayer.played(), mFramesFiltered);
            }
        });
    mProgress.done();
    runToRest();
    json document = result();
    ost::host::releaseClocks();
    return document;
}

void Replayer::setUpDevice()
{
    const json& device = mScenario.device;
    ost::host::setLogKept(mOptions.withLog);  // nothing reads the lines otherwise
    ost::host::setCameraTracing(mOptions.withTrace);
    for (const auto& property : device["properties"].items()) {
        ost::host::setProperty(property.key(), property.value().get<std::string>());
    }
    if (!device["thermalLevel"].is_null()) {
        ost::host::setThermalLevel(device["thermalLevel"].get<int>());
    }
    applyTelvoAnswer(device["telvo"]);
}

void Replayer::execute(const TimelineStep& step)
{
    const json& a = step.args;
    const std::string& call = step.call;
    ost::BootPerfMonitor& boot = *mBoot;
    if (call == "result" || call == "pushJob" || call == "scanClose") {
        endLaunchStep(step);
    } else if (call == "cameraOpen") {
        boot.cameraOpenAction(a["camera"].get<int>());
    } else if (call == "cameraClose") {
        boot.removeFromActiveList(a["camera"].get<int>());
    } else if (call == "appName") {
        boot.setAppName(a["app"].get<std::string>());
    } else if (call == "configure") {
        boot.updateIndex(a["camera"].get<int>(), a["scene"].get<int>());
    } else if (call == "begin") {
        boot.setBootMonitorPoint(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                 stageType(a["type"].get<std::string>()),
                                 direction(a["direction"].get<std::string>()), true);
    } else if (call == "end") {
        boot.setBootMonitorPoint(a["name"].get<std::string>(), a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
    } else if (call == "scopeBegin") {
        beginScope(a);
    } else if (call == "scopeEnd") {
        mScopes.erase(a["scope"].get<int64_t>());
    } else if (call == "qrScan") {
        boot.qrScanAction(a["value"].get<int>());
    } else if (call == "preLaunch") {
        boot.preLaunchAction();
    } else if (call == "scanFlag") {
        boot.setScanFlagValue(a["value"].get<int>(), a["caller"].get<std::string>(), true);
    } else if (call == "request") {
        boot.reProcessCaptureReqCondMeet(a["frame"].get<int>());
    } else if (call == "thermalLevel") {
        boot.setThermelLevel(a["level"].get<int>(), "ostrec");
    } else if (call == "cpuScene") {
        boot.setCpuSceneMode(a["mode"].get<int>());
    } else if (call == "sensorPosition") {
        boot.setSensorPosition(a["position"].get<int>(), "ostrec");
    } else if (call == "vcmCode") {
        boot.setVcmCode(a["code"].get<int>());
    } else if (call == "satStatus") {
        boot.setSatStatus(a["on"].get<bool>());
    } else if (call == "autofocus") {
        boot.setFocusTime(a["focusTime"].get<int>());
        boot.setAmbientLight(a["ambientLight"].get<int>());
        boot.setAfSelector(a["afSelector"].get<int>());
        boot.setDistance(a["distance"].get<int>());
        boot.setZoomRatio(a["zoomRatio"].get<float>());
        boot.setAFParam();
    } else if (call == "firstFrameTime") {
        boot.SetFirstFrameTime(0);
    } else if (call == "closeTime") {
        boot.SetCloseTime(0);
    } else if (call == "shellTemperature") {
        for (int i = 0; i < a["calls"].get<int>(); ++i) {
            boot.SetShellFrameTemperature();
        }
    } else if (call == "dailyReport") {
        dailyReport();
    } else if (call == "deviceThermal") {
        ost::host::setThermalLevel(a["level"].get<int>());
    } else if (call == "telvo") {
        applyTelvoAnswer(a);
    } else {
        executeFrameDrop(step);
    }
}

void Replayer::executeFrameDrop(const TimelineStep& step)
{
    const json& a = step.args;
    const std::string& call = step.call;
    ost::FrameDropMonitor& frames = *mFrames;
    if (call == "previewStart") {
        mPreviewKey = a.contains("key") ? a["key"].get<uint64_t>() : step.time;
        ost::host::publishEvent(
            std::make_shared<OstCamera::DfxPreviewStartInd>(mPreviewKey, a["scene"].get<uint32_t>()));
    } else if (call == "previewEnd") {
        ost::host::publishEvent(
            std::make_shared<OstCamera::DfxPreviewEndInd>(a.contains("key") ? a["key"].get<uint64_t>() : mPreviewKey));
    } else if (call == "videoStop") {
        ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
    } else if (call == "videoStart") {
        frames.setDropedVideoGeneralDetail(a["scene"].get<unsigned int>(), filterType(a["type"].get<std::string>()));
    } else if (call == "videoUpdate") {
        frames.Update(a["begin"].get<bool>());
    } else if (call == "snapshot") {
        frames.setDropedVideoSnapshotDetail(a["scene"].get<unsigned int>());
    } else if (call == "bindJpeg") {
        frames.bindFrameDropDetector(a.contains("timeMs") ? a["timeMs"].get<unsigned long>() : step.time / 1000,
                                     a["name"].get<std::string>());
    } else if (call == "jpegDone") {
        frames.deActivateDetector(a["name"].get<std::string>());
    } else if (call == "zoom") {
        frames.UpdateZoomData(a["master"].get<int>(), a["active"].get<int>());
    } else if (call == "clearAll") {
        frames.clearAll();
    } else {
        mWarnings.push_back(step.place + ": unknown call " + call + " skipped");
    }
}

void Replayer::beginScope(const json& a)
{
    std::unique_ptr<ost::ScopeBootMonitor> scope;
    const ost::ICheckPointType type = stageType(a["type"].get<std::string>());
    if (a.contains("indexName")) {
        scope = std::make_unique<ost::ScopeBootMonitor>(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                                        a["indexName"].get<std::string>(), type,
                                                        a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
    } else {
        scope = std::make_unique<ost::ScopeBootMonitor>(a["parent"].get<std::string>(), a["name"].get<std::string>(),
                                                        type, a["checkCost"].get<bool>(), a["minCostMs"].get<int>());
    }
    mScopes[a["scope"].get<int64_t>()] = std::move(scope);
}

void Replayer::filterFrame(const TimelineFrame& frame)
{
    mFrames->onFilter(ost::DropFrameFilterType::Video, frame.frame, frame.sequence, frame.stream,
                      [&frame](unsigned long badFrameId, unsigned int missing, ost::DroppedFrameCon& con) {
                          ost::FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, frame.extraF,
                                                                            frame.extraA, frame.extraB, con);
                      });
    ++mFramesFiltered;
}

void Replayer::dailyReport()
{
    ost::BootPerfProxy* proxy = ost::BootPerfProxy::GetInstance();
    unsigned long start = 0;
    {
        std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
        start = proxy->getScanRecord().timestamp;
    }
    const unsigned long now = ost::getPerfTime();
    mBoot->triggerScanMsgReport(now, start);
}

void Replayer::endLaunchStep(const TimelineStep& step)
{
    ost::BootPerfMonitor& boot = *mBoot;
    const std::string app = boot.appName();
    const json& a = step.args;
    bool ended = true;
    if (step.call == "result") {
        ended = boot.reProcessCaptureResCondMeet(a["frame"].get<int>());
        if (ended) {
            boot.processCaptureResAction(a["frame"].get<int>());
        }
    } else if (step.call == "scanClose") {
        boot.setBootMonitorPoint("SCANCLOSE", false, 0);
        boot.pushJob2Queue("scanClose");
    } else {
        boot.pushJob2Queue(a["caller"].get<std::string>());
    }
    mStepJudged = false;
    settle();
    if (!mStepJudged && ended) {
        noteUnjudgedEnd(step, app);
    }
}

void Replayer::noteUnjudgedEnd(const TimelineStep& step, const std::string& app)
{
    if (step.call == "result" && step.args["frame"].get<int>() == 0 && ost::reConfigureList().count(app) != 0) {
        mSkippedEnds.push_back({{"at", step.time},
                                {"step", step.place},
                                {"reason", app + " is in the reconfigure list: no report for frame 0"}});
        return;
    }
    mWarnings.push_back(step.place + ": the library gave no judgement of this launch end");
}

// Builds a fresh Replayer for each call. The monitors and the observer belong to the process, so
// what they hold is not reset here between two replays.
json replay(const Scenario& scenario, StepSource steps, const ReplayOptions& options)
{
    Replayer replayer(scenario, std::move(steps), options);
    return replayer.run();
}

}  // namespace ostrec::engine
