#pragma once
// Shared fixture of the launch-monitor tests: the monitor built once per test program under a
// manual wall clock, put back to an idle state before every test, and a standard launch.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ostrec/BootPerfMonitor.h"
#include "ostrec/CameraHal.h"
#include "HostPlatform.h"
#include "TestSupport.h"

namespace ost::boottest {

// Earlier than any statistics period the record file can hold, so the daily report stays quiet.
constexpr uint64_t kT0 = 1700000000ULL * 1000000ULL;
constexpr uint64_t kMs = 1000;
inline const std::string kSystemCamera = "com.quenlar.camera";

// Called before the first monitor() of a program to lay out device files read at construction.
inline BootPerfMonitor& monitor()
{
    static BootPerfMonitor* instance = [] {
        host::setWallClock(kT0);
        BootPerfMonitor* built = &BootPerfMonitor::GetInstance();
        // The construction job sets up the daily report; let it finish before the tests start.
        EXPECT_TRUE(test::waitUntil([] {
            return host::countLog("skip opeation") + host::countLog("seconds to trigger report") +
                       host::countLog("trigger right now") >
                   0;
        }));
        return built;
    }();
    return *instance;
}

inline void advanceMs(uint64_t ms)
{
    host::advanceWallClock(ms * kMs);
}

inline std::vector<std::string> itemNames(const std::vector<BootPerfItem>& items)
{
    std::vector<std::string> names;
    for (const BootPerfItem& item : items) {
        names.push_back(item.name);
    }
    return names;
}

class BootFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)monitor();
        host::resetAll();
        host::setWallClock(kT0);
        idleMonitor();
        host::clearLog();
    }

    void TearDown() override { idleMonitor(); }

    static void idleMonitor() { monitor().resetForTesting(); }

    // Open, configure and process a launch of `app` on camera 0: OPEN 30 ms, gap 10 ms, CFG 100 ms,
    // gap 5 ms, PROCESS `processMs` (345 ms in all by default); ends with the frame-0 result condition.
    static void recordLaunch(const std::string& app, uint64_t processMs = 200)
    {
        BootPerfMonitor& m = monitor();
        m.cameraOpenAction(0);
        m.setAppName(app);
        advanceMs(30);
        m.setBootMonitorPoint("OPEN", false, 0);
        advanceMs(10);
        m.updateIndex(0, 1);
        {
            ScopeBootMonitor cfg("ROOT", "CFG", COMPOSIT, false, 0);
            advanceMs(100);
        }
        advanceMs(5);
        {
            ScopeBootMonitor process("ROOT", "PROCESS", COMPOSIT, false, 0);
            advanceMs(processMs);
        }
        EXPECT_TRUE(m.reProcessCaptureResCondMeet(0));
    }

    // The same launch made of the HAL's calls (<ostrec/CameraHal.h>), with a library loaded during
    // processing: OPEN 30 ms, CFG 100 ms, PROCESS 50 ms (180 ms in all), ended by the result of
    // frame 0. The camera stays open.
    static void recordHalLaunch()
    {
        ostrec::onCameraOpen(0, kSystemCamera.c_str());
        advanceMs(30);
        ostrec::endStage(ostrec::kStageOpen);
        ostrec::onStreamConfiguration(0, 0);
        {
            ostrec::ScopedStage configure(ostrec::kStageConfigure);
            advanceMs(100);
        }
        {
            ostrec::ScopedStage process(ostrec::kStageProcess);
            ostrec::onCaptureRequest(0);
            ostrec::ScopedLibraryLoad load(ostrec::kStageProcess, "/vendor/lib64/libhdr.so");
            advanceMs(50);
        }
        ostrec::onCaptureResult(0);
    }

    static CheckPointPtr node(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(monitor().getMutex());
        auto it = monitor().checkPointCont.find(name);
        return it == monitor().checkPointCont.end() ? nullptr : it->second;
    }
};

}  // namespace ost::boottest
