// The library's marks in the platform's trace: stages and library loads as slices on the
// caller's thread, a launch's verdict and a caught gap as instants, the pending reports as a
// counter; nothing while the camera's trace tag is off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "ostrec/CameraHal.h"
#include "ostrec/FrameDropMonitor.h"

namespace ost::boottest {
namespace {

using namespace std::chrono_literals;
using Kind = host::TraceMarker::Kind;

class TraceMarkersTest : public BootFixture {
protected:
    void SetUp() override
    {
        BootFixture::SetUp();
        FrameDropMonitor::getInstance()->resetForTesting();
    }
    void TearDown() override
    {
        host::setCameraTracing(false);
        EXPECT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(5s));
        FrameDropMonitor::getInstance()->resetForTesting();
        BootFixture::TearDown();
    }

    // The markers of one thread as "B name", "E", "C name=value".
    static std::vector<std::string> markersOf(const std::string& thread)
    {
        std::vector<std::string> seen;
        for (const host::TraceMarker& marker : host::traceMarkers()) {
            if (marker.thread != thread) {
                continue;
            }
            seen.push_back(marker.kind == Kind::Begin ? "B " + marker.name
                           : marker.kind == Kind::End ? std::string("E")
                                                      : "C " + marker.name + "=" + std::to_string(marker.value));
        }
        return seen;
    }

    static bool hasMarker(Kind kind, const std::string& name)
    {
        for (const host::TraceMarker& marker : host::traceMarkers()) {
            if (marker.kind == kind && marker.name == name) {
                return true;
            }
        }
        return false;
    }

    static std::string callerThread()
    {
        char name[32] = {};
        (void)pthread_getname_np(pthread_self(), name, sizeof(name));
        return name;
    }
};

TEST_F(TraceMarkersTest, StagesAndLoadsAreSlicesOnTheCallersThreadAndTheVerdictAnInstant)
{
    host::setCameraTracing(true);
    recordHalLaunch();
    ostrec::onCameraClose(0);
    // The verdict is taken on the thread of the result that ended the launch.
    EXPECT_EQ(markersOf(callerThread()),
              (std::vector<std::string>{"B ostrec OPEN", "E", "B ostrec CFG", "E", "B ostrec PROCESS",
                                        "B ostrec load /vendor/lib64/libhdr.so", "E", "E",
                                        "B ostrec launch no threshold com.quenlar.camera 180 ms", "E"}));
}

TEST_F(TraceMarkersTest, AGapIsAnInstantAndTheNodesReportACounter)
{
    host::setCameraTracing(true);
    ostrec::onVideoStart(59);
    ostrec::onFrame(ostrec::StreamKind::Video, 500, 40, 0);
    ostrec::onFrame(ostrec::StreamKind::Video, 501, 43, 0);
    ostrec::onVideoStop();
    ASSERT_TRUE(FrameDropMonitor::getInstance()->waitForPendingJobs(5s));
    EXPECT_TRUE(hasMarker(Kind::Begin, "ostrec gap"));
    EXPECT_TRUE(test::waitUntil([] { return hasMarker(Kind::Counter, "ostrec frame-drop reports pending"); }));
}

TEST_F(TraceMarkersTest, NothingIsMarkedWhileTheCameraTagIsOff)
{
    recordHalLaunch();
    ostrec::onCameraClose(0);
    ASSERT_TRUE(test::waitUntil([] { return monitor().mTelvoCount.load() == 0; }));
    EXPECT_TRUE(host::traceMarkers().empty());
}

}  // namespace
}  // namespace ost::boottest
