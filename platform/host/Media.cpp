#include <atomic>

#include "HostPlatform.h"
#include "HostState.h"
#include "MediaServices.h"

namespace {
// The record is written through the pointer GetVideoAttr hands out; tests read it once the
// library's call has returned.
struct MediaState {
    KRV::MediaCameraService camera;
    DWQ::MediaReportService reporter;
    KRV::WechatVideo::VideoAttr attr;
    std::atomic<bool> reportAvailable{true};
    std::atomic<int> reports{0};
};

MediaState& state() { return ost::host::detail::immortal<MediaState>(); }
}  // namespace

namespace KRV {
WechatVideo::VideoAttr* MediaCameraService::GetVideoAttr() { return &state().attr; }
MediaCameraService* GetKRVInstance() { return &state().camera; }
}  // namespace KRV

namespace DWQ {
void MediaReportService::ReportVideoAttr(const KRV::WechatVideo::VideoAttr&) { state().reports.fetch_add(1); }
MediaReportService* GetDWQInstance() { return state().reportAvailable.load() ? &state().reporter : nullptr; }
}  // namespace DWQ

namespace ost::host {
KRV::WechatVideo::VideoAttr videoAttr() { return state().attr; }
void resetVideoAttr() { state().attr = KRV::WechatVideo::VideoAttr(); }
void setMediaReportServiceAvailable(bool on) { state().reportAvailable.store(on); }
int videoAttrReports() { return state().reports.load(); }

namespace detail {
void resetMedia()
{
    resetVideoAttr();
    state().reportAvailable.store(true);
    state().reports.store(0);
}
}  // namespace detail
}  // namespace ost::host
