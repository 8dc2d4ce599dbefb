#define OST_LOG_TAG "BootPerfMonitor"
// Auxiliary launch telemetry: autofocus values, video-call stamps and the shell temperature.
#include "launch/BootPerfMonitorInternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "DevicePaths.h"
#include "MediaServices.h"
#include "ostrec/RecorderLog.h"
#include "SecureC.h"
#include "WallClock.h"

namespace ost {

using namespace bootmonitor;

void BootPerfMonitor::setAutofocusValue(int32_t BootPerfMonitor::*member, int32_t value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    this->*member = value;
}

void BootPerfMonitor::setAmbientLight(int value)
{
    setAutofocusValue(&BootPerfMonitor::ambientLight, value);
}

void BootPerfMonitor::setAfSelector(int value)
{
    setAutofocusValue(&BootPerfMonitor::afSelector, value);
}

void BootPerfMonitor::setAfExtra(int which, int value)
{
    int32_t BootPerfMonitor::*const extras[] = {&BootPerfMonitor::afExtra1, &BootPerfMonitor::afExtra2,
                                                &BootPerfMonitor::afExtra3, &BootPerfMonitor::afExtra4,
                                                &BootPerfMonitor::afExtra5, &BootPerfMonitor::afExtra6,
                                                &BootPerfMonitor::afExtra7};
    if (which < 1 || which > 7) {
        OST_LOGW("setAfExtra: no autofocus value %d", which);
        return;
    }
    setAutofocusValue(extras[which - 1], value);
}

void BootPerfMonitor::setZoomRatio(float value)
{
    std::lock_guard<std::mutex> lock(mMutex);
    zoomRatio = value;
}

void BootPerfMonitor::setDistance(int value)
{
    setAutofocusValue(&BootPerfMonitor::distance, value);
}

void BootPerfMonitor::setFocusTime(int value)
{
    setAutofocusValue(&BootPerfMonitor::mFocusTime, value);
}

// ---- auxiliary telemetry ----

std::atomic<int> BootPerfMonitor::mShellFrameCallCount{0};

void BootPerfMonitor::setAFParam()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFocusTime <= mFocusTimeThreshold) {
        return;
    }
    af_bigdata_note_t& note = *mAfBigdataNote;
    note.ambient_light = ambientLight;
    note.cameraScene = CameraScene.load();
    note.afExtra6 = afExtra6;
    note.ZoomRatio = zoomRatio;
    note.afExtra7 = afExtra7;
    const std::string app = appName();
    if (memcpy_s(note.appName, MAX_APP_NAME_LENGTH, app.c_str(), app.size()) != 0) {
        OST_LOGW("%s is non_zero, return.",
                 "memcpy_s(mAfBigdataNote->appName, MAX_APP_NAME_LENGTH, mAppName.c_str(), mAppName.size())");
        return;
    }
    note.distance = distance;
    note.afExtra1 = afExtra1;
    note.afExtra2 = afExtra2;
    note.vcm_code = vcmCode.load();
    note.afExtra4 = afExtra4;
    note.FocusTime = mFocusTime;
    note.afExtra5 = afExtra5;
    note.afExtra3 = afExtra3;
    if (afSelector == 2) {
        note.selectorIsOne = 0;
        note.selectorIsTwo = 1;
    } else if (afSelector == 1) {
        note.selectorIsOne = 1;
        note.selectorIsTwo = 0;
    }
    if (ambientLight >= 351) {
        note.ambientAbove350 = 1;
    }
    // The note's appName field has no terminator: the name is printed from the string.
    OST_LOGI("mAfBigdataNote appName:%s, FocusTime:%d, ambient_light:%d, ZoomRatio:%f, vcm_code:%d, distance:%d",
             app.c_str(), note.FocusTime, note.ambient_light, static_cast<double>(note.ZoomRatio), note.vcm_code,
             note.distance);
}

namespace {

int64_t systemClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(platform::wallClockNow().time_since_epoch()).count();
}

KRV::WechatVideo::VideoAttr* videoAttrRecord()
{
    KRV::MediaCameraService* service = KRV::GetKRVInstance();
    return service ? service->GetVideoAttr() : nullptr;
}

}  // namespace

void BootPerfMonitor::SetFirstFrameTime(long /*unused*/)
{
    if (KRV::WechatVideo::VideoAttr* attr = videoAttrRecord()) {
        const int64_t now = systemClockMicros();
        std::lock_guard<std::mutex> lock(mVideoAttrMutex);
        attr->firstFrameTime = now;
    }
}

void BootPerfMonitor::SetCloseTime(long /*unused*/)
{
    KRV::WechatVideo::VideoAttr* attr = videoAttrRecord();
    if (!attr) {
        return;
    }
    const int64_t now = systemClockMicros();
    KRV::WechatVideo::VideoAttr reported;
    {
        std::lock_guard<std::mutex> lock(mVideoAttrMutex);
        attr->closeTime = now;
        reported = *attr;
    }
    // The service gets a copy, so that other stamps need not wait for the report.
    if (DWQ::MediaReportService* reporter = DWQ::GetDWQInstance()) {
        OST_ALOGI("[%s:%d]:FSK_DWQ_REPORT_WECHART_VIDEO_ATTR !", "SetCloseTime", __LINE__);
        reporter->ReportVideoAttr(reported);
    }
}

void BootPerfMonitor::SetShellFrameTemperature()
{
    // One counter step per call, taken atomically: the first call and every 300th after it sample,
    // however many threads call at once.
    const unsigned int call = static_cast<unsigned int>(mShellFrameCallCount.fetch_add(1));
    if (call % 300 != 0) {
        return;
    }
    KRV::WechatVideo::VideoAttr* attr = videoAttrRecord();
    const int temperature = GetShellFrameTemperature();
    if (attr) {
        std::lock_guard<std::mutex> lock(mVideoAttrMutex);
        attr->shellFrameTemperature.emplace_back(temperature);
    }
}

int BootPerfMonitor::GetShellFrameTemperature()
{
    const std::string path = platform::devicePath(kShellFrameTempPath);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        OST_ALOGE("%s() open thermal_zone13 fail!", "GetShellFrameTemperature");
        return 0;
    }
    char buffer[32] = {};
    const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (got < 0) {
        return 0;
    }
    int value = 0;
    const int result = sscanf_s(buffer, "%d", &value);
    if (result < 0) {
        OST_ALOGE("%s, sscanf_s failed, ret = %d", "GetShellFrameTemperature", result);
    }
    return value;
}

}  // namespace ost
