#pragma once
// <ostrec/CameraHal.h>: the calls a camera HAL's pipeline makes into the recorder, one per point
// of a camera's life. This is the only header a HAL needs; it forwards to the launch monitor
// (ost::BootPerfMonitor) and the frame-drop monitor (ost::FrameDropMonitor).
//
// Common to every call:
// - Any thread may call, unless the call says otherwise. No call starts a thread, waits for one,
//   or waits for file or service work: calls take the monitors' own locks for a few microseconds
//   at most and queue everything else on the library's worker threads.
// - Every call is noexcept; a failure inside is logged and the call returns.
// - Times are the library's clock (ost::getPerfTime(), the platform's wall clock); the pipeline
//   never passes a time of its own, except a snapshot's key (milliseconds of that clock).
// - While no launch is in progress (before the first open, after the first result) the launch
//   calls return at once without taking a lock.
// - The system property "persist.vendor.camera.ostrec.enable" set to "0" switches the library off:
//   read while it loads and at every onCameraOpen; off, every call returns at once and nothing is
//   logged, reported or written. "persist.vendor.camera.ostrec.loglevel" ("error", "verbose")
//   keeps errors only, or every repetition of an ignored call, as well.
//
// A launch, in the order the pipeline makes the calls:
//   onCameraOpen(id, package)           binder thread, the HAL's open()
//   endStage(kStageOpen)                the same thread, when open() returns
//   onStreamConfiguration(id, scene)    configure_streams(), before the configure stage
//   { ScopedStage cfg(kStageConfigure); ... }
//   { ScopedStage proc(kStageProcess); ... }          the request thread, first request
//   onCaptureRequest(frame_number)      every capture request
//   onCaptureResult(frame_number)       every capture result: the first one ends the launch
//   onCameraClose(id)                   close()
// and per stream, while streaming:
//   onFrame(kind, frameId, sequence, streamKey)       every delivered frame of every stream
#include <cstdint>

#include "ostrec/Export.h"

namespace ostrec {

// ---- Built-in stage names ----
// The launch is judged on these stages; a stage of another name is recorded in the tree (and
// shown in reports) but does not take part in the launch's begin, end or stage actions.
inline constexpr const char kStageRoot[] = "ROOT";            // the launch itself
inline constexpr const char kStageOpen[] = "OPEN";            // camera open (begun by onCameraOpen)
inline constexpr const char kStageConfigure[] = "CFG";        // stream configuration
inline constexpr const char kStageProcess[] = "PROCESS";      // processing up to the first result
inline constexpr const char kStageScanClose[] = "SCANCLOSE";  // end of a QR-scan app's launch

// The library's version, "major.minor.patch".
OSTREC_EXPORT const char* version() noexcept;

// ---- Camera open and close ----

// The HAL opened camera `cameraId` (the HAL's own camera index, 0 for the main back camera) for
// the app `appPackage` (its package name, for instance "com.quenlar.camera"; nullptr or "" when
// the HAL does not know it). The first camera opened while none is open starts a launch and
// stamps the begin of kStageOpen; a camera already open is ignored. Call it from the thread that
// runs the open: library loads are timed on that thread only.
OSTREC_EXPORT void onCameraOpen(int cameraId, const char* appPackage) noexcept;

// The HAL closed camera `cameraId`. Ignored for a camera that is not open.
OSTREC_EXPORT void onCameraClose(int cameraId) noexcept;

// ---- Stages ----

// Begin of stage `stage` (a built-in name or one of the pipeline's own), a child of the launch.
// Stamps "<stage><index>_begin"; a second begin of the same stage overwrites the first. Ignored
// while no launch is in progress. `stage` is copied. The stage is also a slice "ostrec <stage>" of
// the platform's trace on the calling thread, which endStage ends: call both on one thread.
OSTREC_EXPORT void beginStage(const char* stage) noexcept;

// End of stage `stage`: stamps "<stage><index>_end" and runs the stage's actions (a CPU
// frequency sample). Ignored while no launch is in progress.
OSTREC_EXPORT void endStage(const char* stage) noexcept;

// A stage for the lifetime of the object: beginStage in the constructor, endStage in the
// destructor. Construct and destroy it on the same thread.
class OSTREC_EXPORT ScopedStage {
public:
    explicit ScopedStage(const char* stage) noexcept;
    ~ScopedStage();
    ScopedStage(const ScopedStage&) = delete;
    ScopedStage& operator=(const ScopedStage&) = delete;

protected:
    struct LibraryLoadTag {};
    ScopedStage(const char* stage, const char* libraryPath, LibraryLoadTag) noexcept;

private:
    // The launch monitor's scope object, built in place (no allocation on the pipeline's path).
    alignas(8) unsigned char mScope[96];
    bool mBuilt = false;
};

// The load of library `libraryPath` (for instance "/vendor/lib64/libhdr.so") during stage `stage`
// (usually kStageOpen or kStageProcess), timed for the lifetime of the object and shown among the
// stage's library loads. Counted but not timed when the thread is not the one that opened the
// camera.
class OSTREC_EXPORT ScopedLibraryLoad : public ScopedStage {
public:
    ScopedLibraryLoad(const char* stage, const char* libraryPath) noexcept
        : ScopedStage(stage, libraryPath, LibraryLoadTag{})
    {
    }
};

// ---- Stream configuration, requests and results ----

// configure_streams() of camera `cameraId` with the vendor scene mode `sceneMode` (0 for a plain
// photo session). The first configuration of a launch records kStageConfigure; a later one is a
// reconfiguration, which moves recording to the stages' next index ("CFG1", "PROCESS1").
OSTREC_EXPORT void onStreamConfiguration(int cameraId, int sceneMode) noexcept;

// process_capture_request() of `frameNumber` (the HAL3 frame_number, rising across all streams).
// Frame 0 restarts the request side; after a reconfiguration or flush the first request marks
// where processing restarts. Returns at once otherwise.
OSTREC_EXPORT void onCaptureRequest(uint32_t frameNumber) noexcept;

// A capture result of `frameNumber`, after the pipeline processed it. The result of frame 0, or
// after a reconfiguration or flush the first result, ends the launch: the launch is judged on the
// library's worker threads. Other results return at once.
OSTREC_EXPORT void onCaptureResult(uint32_t frameNumber) noexcept;

// A QR-scan app's launch whose first result was held back (the scan flag was set) ends when the
// scan closes: stamps the end of kStageScanClose and judges the launch.
OSTREC_EXPORT void onScanClose() noexcept;

// ---- Commands ----

// A QR-scan command with its value (1: scan mode on); may move the launch's begin back to it.
OSTREC_EXPORT void onQrScanCommand(int value) noexcept;

// A pre-launch command (the app asked for the camera before opening it); may move the launch's
// begin back to it.
OSTREC_EXPORT void onPreLaunchCommand() noexcept;

// ---- Launch telemetry (values shown with a slow launch's report) ----

OSTREC_EXPORT void setFocusTime(int milliseconds) noexcept;       // time the autofocus took
OSTREC_EXPORT void setFocusDistance(int distance) noexcept;       // the AF algorithm's distance
OSTREC_EXPORT void setAmbientLight(int lux) noexcept;             // ambient light level
OSTREC_EXPORT void setAfSelector(int selector) noexcept;          // the AF algorithm's selector
OSTREC_EXPORT void setAfExtra(int which, int value) noexcept;     // which: 1 to 7, others ignored
OSTREC_EXPORT void setZoomRatio(float ratio) noexcept;            // 1.0 = no zoom
OSTREC_EXPORT void setVcmCode(int code) noexcept;                 // the lens actuator's code
OSTREC_EXPORT void setThermalLevel(int level) noexcept;           // the thermal service's level
OSTREC_EXPORT void setSensorPosition(int position) noexcept;      // 0 back, 1 front
// Hands the autofocus values set so far to the monitoring service (event 14), on a worker thread.
OSTREC_EXPORT void commitAutofocusValues() noexcept;

// Video-call telemetry: the first frame of a call, its end, and a shell-temperature sample (one
// call in 300 reads the temperature).
OSTREC_EXPORT void onVideoCallFirstFrame() noexcept;
OSTREC_EXPORT void onVideoCallClose() noexcept;
OSTREC_EXPORT void sampleShellTemperature() noexcept;

// ---- Frame-drop detection ----
// Preview start and end arrive as events of the platform's event framework (DFX 16387, 16388);
// the HAL makes no call for them.

// The kind of stream a frame belongs to.
enum class StreamKind : uint32_t { Preview = 0, Video = 1, Snapshot = 2, ZoomChange = 3 };

// Video recording starts (scene mode as for onStreamConfiguration): opens a video node, timed
// out after 200 s without onVideoStop.
OSTREC_EXPORT void onVideoStart(unsigned int sceneMode) noexcept;

// Video recording stops: closes the running video node. Ignored when none runs.
OSTREC_EXPORT void onVideoStop() noexcept;

// A snapshot is taken during a video: opens a snapshot node keyed by the library's clock in
// milliseconds, timed out after 30 s.
OSTREC_EXPORT void onSnapshot(unsigned int sceneMode) noexcept;

// The snapshot's JPEG file will be `jpegName`: binds it to the newest unbound snapshot node opened
// in the same second as `timeMs` (milliseconds of the library's clock). `jpegName` is copied.
OSTREC_EXPORT void onSnapshotNamed(uint64_t timeMs, const char* jpegName) noexcept;

// The JPEG `jpegName` was written: closes its snapshot node. Ignored for an unknown name.
OSTREC_EXPORT void onSnapshotWritten(const char* jpegName) noexcept;

// A zoom update (master camera `masterId`, active camera `activeCamera`): opens a zoom node from
// the second update of a zoom flow on.
OSTREC_EXPORT void onZoomUpdate(int masterId, int activeCamera) noexcept;

// Measurements the pipeline adds to a caught gap's detail (0 when it has none).
struct FrameExtras {
    float value = 0.0f;
    uint32_t first = 0;
    uint32_t second = 0;
};

// Every delivered frame of every stream, on the thread that delivers it. `frameId` rises by one
// per delivered frame of the stream, `sequence` is the sensor's frame sequence number, and
// `streamKey` names the stream (the same key for all its frames). When the frame id advanced by
// one but the sequence jumped, the skipped sequence numbers are dropped frames, filed in the open
// node that covers the stream. The frames of one stream come from one thread at a time; frames of
// different streams may come from different threads at once. Takes no lock and waits for no other
// thread (a node's open or close included); a frame that caught a gap waits only for other such
// frames filing theirs. Allocates nothing unless a gap is caught (or the stream or the thread is
// new to the filter). Ignored while no node is open.
OSTREC_EXPORT void onFrame(StreamKind kind, uint64_t frameId, uint32_t sequence, int streamKey,
                           const FrameExtras& extras = FrameExtras{}) noexcept;

}  // namespace ostrec
