// Pipeline calls come from several threads at once, with the event framework's thread, the pool's
// report jobs and timer expiries, and a monitoring service that refuses or answers late. Eight
// threads mix every entry point for a bounded time; the sanitizer presets report any race, and a
// watchdog fails the program with every thread's stack if nothing progresses for 10 s.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrec/BootPerfMonitor.h"
#include "DfxMonitorAgency.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/TimerControl.h"
#include "Watchdog.h"
#include "ostrec/PerfTime.h"

namespace {

using namespace std::chrono_literals;
using ost::BootPerfMonitor;
using ost::DropFrameFilterType;
using ost::FrameDropMonitor;
using ost::ScopeBootMonitor;

constexpr auto kRunFor = 1500ms;
constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;

void fileDrop(unsigned long frameId, unsigned int missing, ost::DroppedFrameCon& con)
{
    FrameDropMonitor::setDropedVideoFrameDetail(frameId, missing, 30.0f, 1, 2, con);
}

// One launch of `cameraId` from open to the first result; the camera closes again.
void launch(int cameraId, long round)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    monitor.cameraOpenAction(cameraId);
    monitor.setAppName(round % 2 == 0 ? "com.quenlar.camera" : "com.example.scanner");
    monitor.setBootMonitorPoint("OPEN", false, 0);
    monitor.updateIndex(cameraId, static_cast<int>(round % 3));
    {
        ScopeBootMonitor configure("ROOT", "CFG", ost::COMPOSIT, false, 0);
    }
    {
        ScopeBootMonitor process("ROOT", "PROCESS", ost::COMPOSIT, round % 4 == 0, 1);
    }
    const int frame = static_cast<int>(round % 2);
    (void)monitor.reProcessCaptureReqCondMeet(frame);
    if (monitor.reProcessCaptureResCondMeet(frame)) {
        monitor.processCaptureResAction(frame);
    }
    monitor.removeFromActiveList(cameraId);
}

// Checkpoints of whatever launch is running, from another pipeline thread.
void checkpoints(long round)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    {
        ScopeBootMonitor load("PROCESS", "DLM", "DLM", ost::FILECACHE_COMPOSIT, false, 0);
    }
    monitor.setBootMonitorPoint("ROOT", "SENSOR_POWER", ost::LEAF, ost::MIDDLE, true);
    if (round % 8 == 0) {
        monitor.qrScanAction(static_cast<int>(round % 16 == 0));
        monitor.preLaunchAction();
    }
    std::lock_guard<std::mutex> serialised(monitor.getMutex());  // as callers serialise
    monitor.setAppName("com.example.scanner");
}

void telemetry(long round)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    monitor.SetShellFrameTemperature();
    monitor.SetFirstFrameTime(0);
    monitor.setVcmCode(static_cast<int>(round));
    monitor.setAmbientLight(static_cast<int>(round % 400));
    monitor.setThermelLevel(static_cast<int>(round % 5), "");
    monitor.setFocusTime(round % 2 == 0 ? 900 : 100);
    monitor.setAFParam();
    (void)monitor.getValidCount();
    if (round % 8 == 0) {
        monitor.SetCloseTime(0);
    }
}

void frameDropNodes(long round)
{
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    monitor->setDropedVideoGeneralDetail(round % 2 == 0 ? 28 : 59, DropFrameFilterType::Video);
    monitor->setDropedVideoSnapshotDetail(7);
    const std::string jpeg = "IMG_" + std::to_string(round) + ".jpg";
    monitor->bindFrameDropDetector(ost::getPerfTime() / 1000, jpeg);
    monitor->UpdateZoomData(0, static_cast<int>(round % 3));
    monitor->deActivateDetector(jpeg);
    monitor->Update(false);
    if (round % 16 == 0) {
        monitor->clearAll();
    }
}

void frames(long round)
{
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    const unsigned long frameId = static_cast<unsigned long>(round) * 3;
    const unsigned int sequence = static_cast<unsigned int>(round) * 5;
    monitor->onFilter(DropFrameFilterType::Video, frameId, sequence, 0, fileDrop);
    monitor->onFilter(DropFrameFilterType::Video, frameId + 1, sequence + 3, 0, fileDrop);  // a gap
    monitor->onFilter(DropFrameFilterType::Preview, frameId + 2, sequence + 4, 1, fileDrop);
}

void frameworkEvents(long round)
{
    const uint64_t key = ost::getPerfTime() + static_cast<uint64_t>(round % 7);
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(key, 59));
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(key));
    if (round % 4 == 0) {
        ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
    }
    ost::host::drainEvents();  // the framework delivers at its own pace; no backlog builds up
}

// The monitoring service answers, refuses, answers late or not at all; the clock moves on, so
// launches are judged slow and report batches and timers keep coming.
void serviceAndClock(long round)
{
    using ost::host::TelvoAnswer;
    static constexpr TelvoAnswer kAnswers[] = {TelvoAnswer::Verdict, TelvoAnswer::Verdict, TelvoAnswer::Late,
                                              TelvoAnswer::NoFuture, TelvoAnswer::Deferred};
    ost::host::setTelvoAnswer(kAnswers[round % 5], round % 2 == 0 ? 0 : 1);
    ost::host::setSendResult(round % 3 == 0 ? -1 : 0);
    ost::host::advanceWallClock(400 * 1000);
    std::this_thread::yield();
}

using Role = void (*)(long);
const std::array<Role, 8> kRoles = {
    [](long round) { launch(0, round); }, [](long round) { launch(1, round); }, checkpoints, telemetry,
    frameDropNodes, frames, frameworkEvents, serviceAndClock};

TEST(PipelineStress, EightThreadsOnEveryEntryPointStayRaceAndDeadlockFree)
{
    ost::test::DeviceRoot root;
    ost::host::resetAll();
    root.writeFile("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 204800 kB\nMemAvailable: 1048576 kB\n");
    root.writeFile("/sys/class/qp_thermal/temp/shell_frame/temp", "41\n");
    root.activate();
    ost::host::setWallClock(kT0);
    ost::setReportTimerDelayMsForTesting(1);
    FrameDropMonitor::setNodeTimeoutMsForTesting(3);

    std::array<std::atomic<long>, kRoles.size()> rounds{};
    {
        ost::test::Watchdog watchdog("the pipeline stress test");
        const auto deadline = std::chrono::steady_clock::now() + kRunFor;
        std::vector<std::thread> threads;
        for (size_t role = 0; role < kRoles.size(); ++role) {
            threads.emplace_back([&, role] {
                watchdog.registerThisThread();
                for (long round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
                    kRoles[role](round);
                    rounds[role].fetch_add(1);
                    watchdog.progress();
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ost::host::drainEvents();
        EXPECT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(10s));
    }
    for (size_t role = 0; role < kRoles.size(); ++role) {
        EXPECT_GT(rounds[role].load(), 0) << "role " << role << " never completed a round";
    }
    EXPECT_GT(ost::host::telvoEvents().size(), 0u) << "no report reached the service";

    ost::setReportTimerDelayMsForTesting(0);
    FrameDropMonitor::setNodeTimeoutMsForTesting(0);
    ost::host::useRealWallClock();
}

// The watchdog itself: a stalled thread makes it write the stacks and fail the program.
OST_CHILD_TEST(PipelineStressWatchdog, StallFailsWithTheStacks)
{
    ost::test::Watchdog watchdog("a stalled thread", std::chrono::seconds(1));
    std::mutex held;
    std::lock_guard<std::mutex> lock(held);
    std::thread stalled([&] {
        watchdog.registerThisThread();
        watchdog.progress();
        std::lock_guard<std::mutex> never(held);  // never progresses again
    });
    stalled.join();
}

TEST(PipelineStressWatchdog, StallFailsTheProgramWithEveryRegisteredStack)
{
    ost::test::DeviceRoot root;
    const ost::test::ChildResult child = ost::test::runTestInChild(
        "PipelineStressWatchdog.StallFailsWithTheStacks", root.path(), {{"OST_WATCHDOG_NO_GDB", "1"}});
    EXPECT_NE(child.exitCode, 0);
    EXPECT_NE(child.output.find("a stalled thread made no progress for 1 s"), std::string::npos) << child.output;
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back while its thread blocks on a mutex, so without gdb the
    // stalled thread's own stack cannot come out there.
    EXPECT_NE(child.output.find("--- thread stack ---"), std::string::npos) << child.output;
#endif
}

}  // namespace
