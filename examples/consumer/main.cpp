// A consumer of the installed library, as a camera HAL uses it: the pipeline's calls come from
// <ostrec/CameraHal.h> only, and the library's judgement comes back through an observer
// (<ostrec/RecorderObserver.h>). It times one launch of the system camera on the real clock and
// prints the verdict. Run it with OST_DEVICE_ROOT set to a directory laid out like a device (an
// empty one will do).
#include <ostrec/CameraHal.h>
#include <ostrec/RecorderObserver.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

class PrintingObserver : public ost::RecorderObserver {
public:
    void onLaunchJudged(const ost::LaunchJudged& launch) override
    {
        std::printf("launch of %s: cost %d ms, judged %d ms, threshold %d ms, %s, %zu stages\n", launch.app.c_str(),
                    launch.cost, launch.judgedCost, launch.threshold, ost::toString(launch.verdict),
                    launch.stages.size());
        std::lock_guard<std::mutex> lock(mMutex);
        mJudged = true;
        mChanged.notify_all();
    }

    bool waitForJudgement()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [this] { return mJudged; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mJudged = false;  // guarded by mMutex
};

// Stands in for the pipeline's own work inside a stage.
void work(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

int main()
{
    static PrintingObserver observer;  // lives until the process exits
    ost::setRecorderObserver(&observer);

    ostrec::onCameraOpen(0, "com.quenlar.camera");  // the HAL's open(), on its binder thread
    work(30);
    ostrec::endStage(ostrec::kStageOpen);
    ostrec::onStreamConfiguration(0, 0);  // configure_streams()
    {
        ostrec::ScopedStage configure(ostrec::kStageConfigure);
        work(40);
    }
    {
        ostrec::ScopedStage process(ostrec::kStageProcess);
        ostrec::onCaptureRequest(0);
        work(50);
    }
    ostrec::onCaptureResult(0);  // the first result ends the launch
    const bool judged = observer.waitForJudgement();
    ostrec::onCameraClose(0);
    return judged ? 0 : 1;
}
