// A stand-in camera HAL of three threads on the real clock, wired to the library exactly as
// README.md's integration table says: a binder thread opens, configures and closes the camera and
// starts and stops a short video; a request thread issues capture requests; a result thread
// delivers results and the frames of the preview (30 fps, one gap) and the video streams. The
// library's decisions come back through the observer and are printed.
//
// Run it with OST_DEVICE_ROOT set to a directory laid out like a device (an empty one will do).
// It exits 0 once it has seen a judged launch, a closed frame-drop node and a statistics update.
#include <ostrec/CameraHal.h>
#include <ostrec/PerfTime.h>
#include <ostrec/RecorderObserver.h>

#include <HostPlatform.h>  // the host's event framework, standing in for the device's

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kCamera = 0;
constexpr int kPreviewStream = 1;
constexpr int kVideoStream = 2;
constexpr auto kFrameInterval = 33ms;  // 30 fps
constexpr uint32_t kFrames = 75;       // 2.5 s of streaming
constexpr uint32_t kGapAtFrame = 40;   // two preview frames lost before this one
constexpr uint32_t kVideoFrom = 20;    // the video records frames 20 to 59
constexpr uint32_t kVideoUntil = 60;

class PrintingObserver : public ost::RecorderObserver {
public:
    void onLaunchJudged(const ost::LaunchJudged& launch) override
    {
        std::printf("launch judged: %s, %d ms (judged %d ms, threshold %d ms), %s, from %s to %s\n",
                    launch.app.c_str(), launch.cost, launch.judgedCost, launch.threshold,
                    ost::toString(launch.verdict), launch.beginPoint.c_str(), launch.endPoint.c_str());
        note(mLaunches);
    }
    void onFrameDropFiled(const ost::FrameDropFiled& drop) override
    {
        std::printf("gap caught: frame %lu, %u frames lost (%s)\n", drop.frameId, drop.missing, drop.bucket.c_str());
    }
    void onFrameDropNodeClosed(const ost::FrameDropNodeClosed& node) override
    {
        std::printf("frame-drop node closed: %s (%s), %s\n", node.type.c_str(), node.caller.c_str(),
                    node.label.c_str());
        note(mNodes);
    }
    void onStatisticsUpdated(const ost::StatisticsUpdated& update) override
    {
        std::printf("statistics: %s %s %s %s (%s)\n", ost::toString(update.group), update.subject.c_str(),
                    update.record.c_str(), update.bucket.c_str(), ost::toString(update.outcome));
        note(mStatistics);
    }
    void onCallIgnored(const ost::CallIgnored& call) override
    {
        std::printf("call ignored: %s: %s\n", call.call.c_str(), ost::toString(call.reason));
    }

    // Waits, at most 10 s, for a judged launch, two closed nodes (preview and video) and a
    // statistics update.
    bool waitForDecisions()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, 10s, [this] { return mLaunches >= 1 && mNodes >= 2 && mStatistics >= 1; });
    }

private:
    void note(int& count)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++count;
        mChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    int mLaunches = 0;    // guarded by mMutex
    int mNodes = 0;       // guarded by mMutex
    int mStatistics = 0;  // guarded by mMutex
};

// The frame numbers the request thread has issued, for the result thread to answer.
class RequestQueue {
public:
    void issued(uint32_t frame)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mIssued = frame + 1;
        mChanged.notify_all();
    }
    // Waits until `frame` was issued.
    void waitFor(uint32_t frame)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return mIssued > frame; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint32_t mIssued = 0;  // guarded by mMutex
};

void requestThread(RequestQueue& requests)
{
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        if (frame == 0) {
            ostrec::ScopedStage process(ostrec::kStageProcess);  // up to the first result
            ostrec::onCaptureRequest(frame);
            std::this_thread::sleep_for(40ms);  // the first request's set-up
        } else {
            ostrec::onCaptureRequest(frame);
        }
        requests.issued(frame);
        std::this_thread::sleep_for(kFrameInterval);
    }
}

void resultThread(RequestQueue& requests)
{
    uint32_t previewSequence = 0;
    uint32_t videoSequence = 0;
    for (uint32_t frame = 0; frame < kFrames; ++frame) {
        requests.waitFor(frame);
        ostrec::onCaptureResult(frame);  // frame 0 ends the launch
        previewSequence += frame == kGapAtFrame ? 3 : 1;
        ostrec::onFrame(ostrec::StreamKind::Preview, frame + 1, previewSequence, kPreviewStream);
        if (frame >= kVideoFrom && frame < kVideoUntil) {
            ++videoSequence;
            ostrec::onFrame(ostrec::StreamKind::Video, videoSequence, videoSequence, kVideoStream);
        }
    }
}

}  // namespace

int main()
{
    static PrintingObserver observer;  // lives until the process exits
    ost::setRecorderObserver(&observer);
    std::printf("ostrec %s\n", ostrec::version());

    // Binder thread (this one): open() and configure_streams().
    ostrec::onCameraOpen(kCamera, "com.quenlar.camera");
    {
        ostrec::ScopedLibraryLoad load(ostrec::kStageOpen, "/vendor/lib64/libhdr.so");
        std::this_thread::sleep_for(15ms);  // dlopen
    }
    std::this_thread::sleep_for(10ms);
    ostrec::endStage(ostrec::kStageOpen);
    ostrec::onStreamConfiguration(kCamera, 0);
    {
        ostrec::ScopedStage configure(ostrec::kStageConfigure);
        std::this_thread::sleep_for(30ms);
    }
    // The camera framework announces the preview; on a device it sends this event itself.
    const uint64_t previewKey = ost::getPerfTime();
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(previewKey, 0));

    RequestQueue requests;
    std::thread requester(requestThread, std::ref(requests));
    std::thread resulter(resultThread, std::ref(requests));

    std::this_thread::sleep_for(kFrameInterval * kVideoFrom);
    ostrec::onVideoStart(0);
    std::this_thread::sleep_for(kFrameInterval * (kVideoUntil - kVideoFrom));
    ostrec::onVideoStop();

    requester.join();
    resulter.join();
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(previewKey));
    ostrec::onCameraClose(kCamera);

    const bool decided = observer.waitForDecisions();
    (void)ost::waitForRecorderObserver(5000);
    std::printf(decided ? "sample HAL: done\n" : "sample HAL: the library's decisions did not all arrive\n");
    return decided ? 0 : 1;
}
