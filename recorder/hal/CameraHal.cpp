#define OST_LOG_TAG "CameraHal"
// The camera pipeline's calls, forwarded to the launch monitor and the frame-drop monitor. Each
// call catches what the monitors may throw (an allocation that fails), so no exception reaches
// the HAL.
#include "ostrec/CameraHal.h"

#include <exception>
#include <new>
#include <string>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/RecorderLog.h"

namespace ostrec {
namespace {

using ost::BootPerfMonitor;
using ost::FrameDropMonitor;

template <class Call>
void guarded(const char* name, Call&& call) noexcept
{
    try {
        call();
    } catch (const std::exception& failure) {
        OST_LOGE("%s failed: %s", name, failure.what());
    } catch (...) {
        OST_LOGE("%s failed", name);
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

void onCameraOpen(int cameraId, const char* appPackage) noexcept
{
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
    guarded(__func__, [&] { launchMonitor().removeFromActiveList(cameraId); });
}

void beginStage(const char* stage) noexcept
{
    guarded(__func__, [&] {
        launchMonitor().setBootMonitorPoint(kStageRoot, textOf(stage), ost::COMPOSIT, ost::MIDDLE, true);
    });
}

void endStage(const char* stage) noexcept
{
    guarded(__func__, [&] { launchMonitor().setBootMonitorPoint(textOf(stage), false, 0); });
}

static_assert(sizeof(ost::ScopeBootMonitor) <= 96 && alignof(ost::ScopeBootMonitor) <= 8,
              "ScopedStage's storage holds the launch monitor's scope object");

ScopedStage::ScopedStage(const char* stage) noexcept
{
    guarded("ScopedStage", [&] {
        new (mScope) ost::ScopeBootMonitor(kStageRoot, textOf(stage), ost::COMPOSIT, false, 0);
        mBuilt = true;
    });
}

ScopedStage::ScopedStage(const char* stage, const char* libraryPath, LibraryLoadTag) noexcept
{
    guarded("ScopedLibraryLoad", [&] {
        new (mScope) ost::ScopeBootMonitor(textOf(stage), textOf(libraryPath), ost::FILECACHE_COMPOSIT, false, 0);
        mBuilt = true;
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
    // The frame's kind is not used by the filter (as onFilter's type).
    static_cast<void>(kind);
    withFrameDropMonitor(__func__, [&](FrameDropMonitor& monitor) {
        // A plain function and the extras' address: a frame builds and allocates nothing.
        monitor.filterFrame(static_cast<unsigned long>(frameId), sequence, streamKey, {&fileDropDetail, &extras});
    });
}

}  // namespace ostrec
