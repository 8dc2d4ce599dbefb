// The library's threads: all of them start while the library loads, each named "ostrec-...", and
// the pipeline's calls start none.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "TestSupport.h"
#include "ostrec/CameraHal.h"
#include "ostrec/FrameDropMonitor.h"
#include "ostrec/OrmThreadManager.h"

namespace ost {
namespace {

using namespace std::chrono_literals;

TEST(LibraryThreads, StartWhileTheLibraryLoadsUnderNamesOfTheirOwn)
{
    const std::vector<std::string> names = host::startedThreads();
    EXPECT_EQ(names, (std::vector<std::string>{"ostrec-pool-0", "ostrec-pool-1", "ostrec-pool-2", "ostrec-pool-3",
                                               "ostrec-pool-4", "ostrec-timer"}));
    for (const std::string& name : names) {
        EXPECT_LE(name.size(), 15u) << name;  // what both libcs keep
    }
}

TEST(LibraryThreads, APipelinesFirstCallsStartNone)
{
    const size_t atLoad = host::startedThreads().size();
    ostrec::onCameraOpen(0, "com.quenlar.camera");
    ostrec::endStage(ostrec::kStageOpen);
    ostrec::onStreamConfiguration(0, 0);
    {
        ostrec::ScopedStage process(ostrec::kStageProcess);
        ostrec::ScopedLibraryLoad load(ostrec::kStageProcess, "/vendor/lib64/libhdr.so");
        ostrec::onCaptureRequest(0);
    }
    ostrec::onCaptureResult(0);
    ostrec::onVideoStart(59);
    ostrec::onSnapshot(59);
    for (uint64_t frame = 1; frame <= 4; ++frame) {
        ostrec::onFrame(ostrec::StreamKind::Video, frame, static_cast<uint32_t>(frame * 2), 0);
    }
    ostrec::onVideoStop();
    ostrec::onCameraClose(0);
    ASSERT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(5s));
    ASSERT_TRUE(GetThreadPool().waitForIdle(5s));
    EXPECT_EQ(host::startedThreads().size(), atLoad);
}

// With the camera closed and nothing left to send, no thread of the library wakes: over 30 s of
// driven time no wait of the platform ends.
TEST(LibraryThreads, AnIdleLibraryWakesNothingFor30Seconds)
{
    ostrec::onCameraOpen(0, "com.quenlar.camera");
    ostrec::onStreamConfiguration(0, 0);
    ostrec::onCaptureResult(0);
    ostrec::onVideoStart(59);
    ostrec::onFrame(ostrec::StreamKind::Video, 1, 1, 0);
    ostrec::onVideoStop();
    ostrec::onCameraClose(0);
    ASSERT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(5s));
    ASSERT_TRUE(GetThreadPool().waitForIdle(5s));

    host::driveClocks(1773478800000000ULL);
    host::settleClocks();
    size_t wakeups = 0;
    host::advanceClocks(30000000, [&wakeups](const host::ClockEvent&) { ++wakeups; });
    host::releaseClocks();
    EXPECT_EQ(wakeups, 0u);
}

}  // namespace
}  // namespace ost
