// The camera HAL process exits (or is restarted) while pipeline threads and the event framework's
// thread still call the library. Every call, job, timer expiry and framework event that arrives
// while the process exits must find the objects it reaches still there and get the idle answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrec/BootPerfMonitor.h"
#include "DfxMonitorAgency.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "ostrec/ProcessLifetime.h"
#include "TestSupport.h"
#include "ostrec/TimerControl.h"
#include "ostrec/PerfTime.h"
#include "ostrec/TimerQueue.h"

namespace {

using ost::BootPerfMonitor;
using ost::DropFrameFilterType;
using ost::FrameDropMonitor;
using ost::ScopeBootMonitor;

// Rounds completed per caller thread. Plain atomics at namespace scope: nothing the threads touch
// is destroyed while the process exits, except what the library itself might destroy.
constexpr int kCallers = 4;
std::atomic<long> gRounds[kCallers];

void fileDrop(unsigned long frameId, unsigned int missing, ost::DroppedFrameCon& con)
{
    FrameDropMonitor::setDropedVideoFrameDetail(frameId, missing, 30.0f, 1, 2, con);
}

// A launch from open to the first result, then the camera closes.
void launchRound(long round)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    const int cameraId = static_cast<int>(round % 2);
    monitor.cameraOpenAction(cameraId);
    monitor.setAppName(round % 3 == 0 ? "com.quenlar.camera" : "com.example.scanner");
    monitor.setBootMonitorPoint("OPEN", false, 0);
    monitor.updateIndex(cameraId, 1);
    {
        ScopeBootMonitor configure("ROOT", "CFG", ost::COMPOSIT, false, 0);
    }
    {
        ScopeBootMonitor process("ROOT", "PROCESS", ost::COMPOSIT, false, 0);
    }
    const int frame = 0;
    if (monitor.reProcessCaptureResCondMeet(frame)) {
        monitor.processCaptureResAction(frame);
    }
    monitor.removeFromActiveList(cameraId);
}

void telemetryRound(long round)
{
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    monitor.SetShellFrameTemperature();
    monitor.SetFirstFrameTime(0);
    monitor.setVcmCode(static_cast<int>(round));
    monitor.setFocusTime(900);
    monitor.setAFParam();
    if (round % 16 == 0) {
        monitor.SetCloseTime(0);
    }
}

// A video node with one gap per round, closed by the video stop; zoom updates open a zoom node.
void frameDropRound(long round)
{
    FrameDropMonitor* monitor = FrameDropMonitor::getInstance();
    monitor->setDropedVideoGeneralDetail(28, DropFrameFilterType::Video);
    const unsigned long frameId = static_cast<unsigned long>(round) * 4;
    monitor->onFilter(DropFrameFilterType::Video, frameId, 100, 0, fileDrop);
    monitor->onFilter(DropFrameFilterType::Video, frameId + 1, 103, 0, fileDrop);
    monitor->UpdateZoomData(0, static_cast<int>(round % 2));
    monitor->Update(false);
}

// Preview start and end and video stop through the framework, delivered on its own thread.
void frameworkRound(long round)
{
    const uint64_t key = ost::getPerfTime() + static_cast<uint64_t>(round);
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(key, 59));
    FrameDropMonitor::getInstance()->onFilter(DropFrameFilterType::Preview, static_cast<unsigned long>(round), 7, 1,
                                              fileDrop);
    ost::host::publishEvent(std::make_shared<OstCamera::DfxPreviewEndInd>(key));
    ost::host::publishEvent(std::make_shared<OstCamera::DfxVideoStopInd>());
}

void (*const kRounds[kCallers])(long) = {launchRound, telemetryRound, frameDropRound, frameworkRound};

// Report timers and node timeouts come due while the callers run, so their expiries are on the
// pool when the process exits.
OST_CHILD_TEST(ProcessExit, CallersKeepCallingWhileMainReturns)
{
    ost::setReportTimerDelayMsForTesting(1);
    FrameDropMonitor::setNodeTimeoutMsForTesting(2);
    ost::host::setTelvoAnswer(ost::host::TelvoAnswer::Late);
    for (int caller = 0; caller < kCallers; ++caller) {
        std::thread([caller] {
            for (long round = 0;; ++round) {
                kRounds[caller](round);
                gRounds[caller].fetch_add(1);
            }
        }).detach();
    }
    ASSERT_TRUE(ost::test::waitUntil(
        [] {
            for (const auto& rounds : gRounds) {
                if (rounds.load() < 5) {
                    return false;
                }
            }
            return true;
        },
        std::chrono::seconds(20)));
    // The test returns and so does main, with every caller still running.
}

bool mentionsSanitizer(const std::string& output)
{
    for (const char* marker : {"AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "runtime error:"}) {
        if (output.find(marker) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(ProcessExit, ExitWhileThreadsStillCallIsCleanEveryTime)
{
    ost::test::DeviceRoot root;
    root.writeFile("/proc/meminfo", "MemTotal: 8000000 kB\nMemFree: 204800 kB\nMemAvailable: 1048576 kB\n");
    // ThreadSanitizer lets the other threads run on for a while after the exit handlers (1 s by
    // default); a tenth of that keeps the callers calling into the ended library and the runs short.
    const char* tsanOptions = std::getenv("TSAN_OPTIONS");
    const ost::test::Environment env = {
        {"TSAN_OPTIONS", std::string(tsanOptions != nullptr ? tsanOptions : "") + ":atexit_sleep_ms=100"}};
    constexpr int kRuns = 12;
    for (int run = 0; run < kRuns; ++run) {
        const ost::test::ChildResult child =
            ost::test::runTestInChild("ProcessExit.CallersKeepCallingWhileMainReturns", root.path(), env);
        ASSERT_EQ(child.exitCode, 0) << "run " << run << ":\n" << child.output;
        ASSERT_FALSE(mentionsSanitizer(child.output)) << "run " << run << ":\n" << child.output;
    }
}

// The exit steps run once, the monitors' before the runtime's, the newest first within a stage;
// a gate closed at exit refuses later passes.
std::vector<std::string> gSteps;  // written by the exit steps only, on the exiting thread
OST_CHILD_TEST(ProcessExit, StepsRunInStageOrder)
{
    auto gate = std::make_shared<ost::LifetimeGate>();
    ost::addProcessExitStep(ost::ExitStage::Runtime, [] { gSteps.push_back("runtime first"); });
    ost::addProcessExitStep(ost::ExitStage::Monitors, [gate] {
        gate->close();
        gSteps.push_back("monitor first");
    });
    ost::addProcessExitStep(ost::ExitStage::Runtime, [] { gSteps.push_back("runtime second"); });
    ost::addProcessExitStep(ost::ExitStage::Monitors, [] { gSteps.push_back("monitor second"); });
    EXPECT_FALSE(ost::processExitBegun());
    ost::runProcessExitSteps();
    ost::runProcessExitSteps();
    EXPECT_TRUE(ost::processExitBegun());
    EXPECT_EQ(gSteps, (std::vector<std::string>{"monitor second", "monitor first", "runtime second", "runtime first"}));
    EXPECT_FALSE(gate->enter());
    // Once exit has begun, the library stays idle: no launch starts and the pool runs no job.
    BootPerfMonitor& monitor = BootPerfMonitor::GetInstance();
    monitor.cameraOpenAction(0);
    EXPECT_FALSE(monitor.isInitDone());
    EXPECT_EQ(ost::getTimeQueue(), nullptr);
}

TEST(ProcessExit, StepsRunOnceInStageOrder)
{
    ost::test::DeviceRoot root;
    OST_EXPECT_CHILD_PASSES("ProcessExit.StepsRunInStageOrder", root.path());
}

}  // namespace
