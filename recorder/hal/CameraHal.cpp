#define OST_LOG_TAG "CameraHal"
// The camera pipeline's calls, forwarded to the launch monitor and the frame-drop monitor. While
// the library is switched off each returns at once; otherwise it catches what the monitors may
// throw (an allocation that fails), so no exception reaches the HAL.
#include "ostrec/CameraHal.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/RecorderLog.h"
#include "Trace.h"
#include "observer/IgnoredCalls.h"
#include "runtime/Switches.h"

namespace ostrec {
namespace {

using ost::BootPerfMonitor;
using ost::FrameDropMonitor;
using ost::IgnoreReason;
using ost::observer::callIgnored;

template <class Call>
[[gnu::noinline]] void runGuarded(const char* name, Call& call) noexcept
{
    try {
        call();
    } catch (const std::exception& failure) {
        OST_LOGE("%s failed: %s", name, failure.what());
    } catch (...) {
        OST_LOGE("%s failed", name);
    }
}

// Runs `call` unless the library is switched off. The switch is tested before anything else
// (out of line, the call's frame is set up only when it runs): switched off, a call costs that
// one load.
template <class Call>
inline void guarded(const char* name, Call&& call) noexcept
{
    if (ost::recorderEnabled()) {
        runGuarded(name, call);
    }
}

BootPerfMonitor& launchMonitor()
{
    return BootPerfMonitor::GetInstance();
}

std::string textOf(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

bool builtInStage(const std::string& stage)
{
    for (const char* builtIn : {kStageRoot, kStageOpen, kStageConfigure, kStageProcess, kStageScanClose}) {
        if (stage == builtIn) {
            return true;
        }
    }
    return false;
}

// A stage call that will record nothing, or nothing the launch is judged on, is told.
void checkStageCall(const char* call, const std::string& stage, bool recorded)
{
    if (!recorded) {
        callIgnored(call, -1, IgnoreReason::LaunchNotStarted, stage);
    } else if (!builtInStage(stage)) {
        callIgnored(call, -1, IgnoreReason::StageNotBuiltIn, stage);
    }
}

// The frame-drop monitor; null while the library loads or after the process began to exit.
template <class Call>
void withFrameDropMonitor(const char* name, Call&& call) noexcept
{
    guarded(name, [&] {
        if (FrameDropMonitor* monitor = FrameDropMonitor::getInstance()) {
            call(*monitor);
        }
    });
}

// Files a caught gap with the frame's extras (the context).
void fileDropDetail(const void* frameExtras, unsigned long badFrameId, unsigned int missing, ost::DroppedFrameCon& con)
{
    const FrameExtras& extras = *static_cast<const FrameExtras*>(frameExtras);
    FrameDropMonitor::setDropedVideoFrameDetail(badFrameId, missing, extras.value, extras.first, extras.second,
                                                con);
}

}  // namespace

const char* version() noexcept
{
    return OSTREC_LIBRARY_VERSION;
}

void onCameraOpen(int cameraId, const char* appPackage) noexcept
{
    ost::readRecorderSwitches();
    guarded(__func__, [&] {
        BootPerfMonitor& monitor = launchMonitor();
        monitor.cameraOpenAction(cameraId);
        if (appPackage != nullptr && appPackage[0] != '\0') {
            monitor.setAppName(appPackage);
        }
    });
}

void onCameraClose(int cameraId) noexcept
{
    guarded(__func__, [&] {
        if (!launchMonitor().removeFromActiveList(cameraId)) {
            callIgnored("onCameraClose", cameraId, IgnoreReason::CameraNotOpen);
        }
    });
}

void beginStage(const char* stage) noexcept
{
    guarded(__func__, [&] {
        BootPerfMonitor& monitor = launchMonitor();
        const std::string name = textOf(stage);
        checkStageCall("beginStage", name, monitor.isInitDone());
        monitor.setBootMonitorPoint(kStageRoot, name, ost::COMPOSIT, ost::MIDDLE, true);
    });
}

void endStage(const char* stage) noexcept
{
    guarded(__func__, [&] {
        BootPerfMonitor& monitor = launchMonitor();
        const std::string name = textOf(stage);
        if (!monitor.isInitDone()) {
            callIgnored("endStage", -1, IgnoreReason::LaunchNotStarted, name);
        }
        monitor.setBootMonitorPoint(name, false, 0);
    });
}

static_assert(sizeof(ost::ScopeBootMonitor) <= 96 && alignof(ost::ScopeBootMonitor) <= 8,
              "ScopedStage's storage holds the launch monitor's scope object");

ScopedStage::ScopedStage(const char* stage) noexcept
{
    guarded("ScopedStage", [&] {
        auto* scope = new (mScope) ost::ScopeBootMonitor(kStageRoot, textOf(stage), ost::COMPOSIT, false, 0);
        mBuilt = true;
        checkStageCall("ScopedStage", scope->name, !scope->skipped);
    });
}

ScopedStage::ScopedStage(const char* stage, const char* libraryPath, LibraryLoadTag) noexcept
{
    guarded("ScopedLibraryLoad", [&] {
        auto* scope =
            new (mScope) ost::ScopeBootMonitor(textOf(stage), textOf(libraryPath), ost::FILECACHE_COMPOSIT, false, 0);
        mBuilt = true;
        if (!scope->skipped) {
            return;
        }
        // A launch in progress skips a load only for the thread it was made on.
        const bool launchInProgress = launchMonitor().isInitDone();
        callIgnored("ScopedLibraryLoad", -1,
                    launchInProgress ? IgnoreReason::LoadOnOtherThread : IgnoreReason::LaunchNotStarted, scope->name);
    });
}

ScopedStage::~ScopedStage()
{
    if (!mBuilt) {
        return;
    }
    auto* scope = reinterpret_cast<ost::ScopeBootMonitor*>(mScope);
    guarded("~ScopedStage", [scope] { scope->~ScopeBootMonitor(); });
}

void onStreamConfiguration(int cameraId, int sceneMode) noexcept
{
    guarded(__func__, [&] { launchMonitor().updateIndex(cameraId, sceneMode); });
}

void onCaptureRequest(uint32_t frameNumber) noexcept
{
    guarded(__func__, [&] { (void)launchMonitor().reProcessCaptureReqCondMeet(static_cast<int>(frameNumber)); });
}

void onCaptureResult(uint32_t frameNumber) noexcept
{
    guarded(__func__, [&] {
        BootPerfMonitor& monitor = launchMonitor();
        const int frame = static_cast<int>(frameNumber);
        if (monitor.reProcessCaptureResCondMeet(frame)) {
            monitor.processCaptureResAction(frame);
        } else if (monitor.isInitDone() && monitor.resFrameIndex.load() == -1) {
            // A launch in progress whose end no result has met yet.
            callIgnored("onCaptureResult", -1, IgnoreReason::FirstResultNotFrameZero, "frame " + std::to_string(frameNumber));
        }
    });
}

void onScanClose() noexcept
{
    guarded(__func__, [&] {
        BootPerfMonitor& monitor = launchMonitor();
        monitor.setBootMonitorPoint(kStageScanClose, false, 0);
        monitor.pushJob2Queue("scanClose");
    });
}

void onQrScanCommand(int value) noexcept
{
    guarded(__func__, [&] { launchMonitor().qrScanAction(value); });
}

void onPreLaunchCommand() noexcept
{
    guarded(__func__, [&] { launchMonitor().preLaunchAction(); });
}

void setFocusTime(int milliseconds) noexcept
{
    guarded(__func__, [&] { launchMonitor().setFocusTime(milliseconds); });
}

void setFocusDistance(int distance) noexcept
{
    guarded(__func__, [&] { launchMonitor().setDistance(distance); });
}

void setAmbientLight(int lux) noexcept
{
    guarded(__func__, [&] { launchMonitor().setAmbientLight(lux); });
}

void setAfSelector(int selector) noexcept
{
    guarded(__func__, [&] { launchMonitor().setAfSelector(selector); });
}

void setAfExtra(int which, int value) noexcept
{
    guarded(__func__, [&] { launchMonitor().setAfExtra(which, value); });
}

void setZoomRatio(float ratio) noexcept
{
    guarded(__func__, [&] { launchMonitor().setZoomRatio(ratio); });
}

void setVcmCode(int code) noexcept
{
    guarded(__func__, [&] { launchMonitor().setVcmCode(code); });
}

void setThermalLevel(int level) noexcept
{
    guarded(__func__, [&] { launchMonitor().setThermelLevel(level, std::string()); });
}

void setSensorPosition(int position) noexcept
{
    guarded(__func__, [&] { launchMonitor().setSensorPosition(position, std::string()); });
}

void commitAutofocusValues() noexcept
{
    guarded(__func__, [&] { launchMonitor().setAFParam(); });
}

void onVideoCallFirstFrame() noexcept
{
    guarded(__func__, [&] { launchMonitor().SetFirstFrameTime(0); });
}

void onVideoCallClose() noexcept
{
    guarded(__func__, [&] { launchMonitor().SetCloseTime(0); });
}

void sampleShellTemperature() noexcept
{
    guarded(__func__, [&] { launchMonitor().SetShellFrameTemperature(); });
}

void onVideoStart(unsigned int sceneMode) noexcept
{
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) {
        monitor.setDropedVideoGeneralDetail(sceneMode, ost::DropFrameFilterType::Video);
    });
}

void onVideoStop() noexcept
{
    withFrameDropMonitor(__func__, [](FrameDropMonitor& monitor) { monitor.Update(false); });
}

void onSnapshot(unsigned int sceneMode) noexcept
{
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) { monitor.setDropedVideoSnapshotDetail(sceneMode); });
}

void onSnapshotNamed(uint64_t timeMs, const char* jpegName) noexcept
{
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) {
        monitor.bindFrameDropDetector(static_cast<unsigned long>(timeMs), textOf(jpegName));
    });
}

void onSnapshotWritten(const char* jpegName) noexcept
{
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) { monitor.deActivateDetector(textOf(jpegName)); });
}

void onZoomUpdate(int masterId, int activeCamera) noexcept
{
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) { monitor.UpdateZoomData(masterId, activeCamera); });
}

void onFrame(StreamKind kind, uint64_t frameId, uint32_t sequence, int streamKey, const FrameExtras& extras) noexcept
{
    // The per-frame call, written out: one switch test, the monitor (built while the library
    // loaded, never destroyed) through a local static, no out-of-line wrapper. The frame's kind is
    // not used by the filter (as onFilter's type).
    static_cast<void>(kind);
    if (!ost::recorderEnabled()) {
        return;
    }
    static FrameDropMonitor* const monitor = FrameDropMonitor::getInstance();
    try {
        // A plain function and the extras' address: a frame builds and allocates nothing.
        monitor->filterFrame(static_cast<unsigned long>(frameId), sequence, streamKey, {&fileDropDetail, &extras});
    } catch (const std::exception& failure) {
        OST_LOGE("%s failed: %s", __func__, failure.what());
    } catch (...) {
        OST_LOGE("%s failed", __func__);
    }
}

}  // namespace ostrec
