// A consumer of the installed library: registers an observer, times one launch of the system
// camera and prints the library's judgement of it. Run it with OST_DEVICE_ROOT set to a
// directory laid out like a device (an empty one will do).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "ostrec/BootPerfMonitor.h"
#include "HostPlatform.h"
#include "ostrec/RecorderObserver.h"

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

}  // namespace

int main()
{
    static PrintingObserver observer;  // lives until the process exits
    ost::setRecorderObserver(&observer);

    ost::host::setWallClock(1773478800000000ULL);
    ost::BootPerfMonitor& monitor = ost::BootPerfMonitor::GetInstance();
    monitor.cameraOpenAction(0);
    monitor.setAppName("com.quenlar.camera");
    ost::host::advanceWallClock(80000);
    monitor.setBootMonitorPoint("OPEN", false, 0);
    monitor.updateIndex(0, 0);
    {
        ost::ScopeBootMonitor process("ROOT", "PROCESS", ost::COMPOSIT, false, 0);
        ost::host::advanceWallClock(250000);
    }
    if (monitor.reProcessCaptureResCondMeet(0)) {
        monitor.processCaptureResAction(0);
    }
    return observer.waitForJudgement() ? 0 : 1;
}
