// The run-time switches: "persist.vendor.camera.ostrec.enable" turns the library off and on at a
// camera open (and while it loads), "persist.vendor.camera.ostrec.loglevel" keeps or drops whole
// lines without changing their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BootTestSupport.h"
#include "ostrec/CameraHal.h"
#include "ostrec/OrmThreadManager.h"
#include "runtime/Switches.h"

namespace ost::boottest {
namespace {

class SwitchesTest : public BootFixture {
protected:
    void TearDown() override
    {
        host::clearProperty(kEnableProperty);
        host::clearProperty(kLogLevelProperty);
        readRecorderSwitches();
        BootFixture::TearDown();
    }

    static std::vector<host::LogLine> androidLines()
    {
        std::vector<host::LogLine> lines;
        for (const host::LogLine& line : host::logLines()) {
            if (line.sink == host::Sink::Android) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

TEST_F(SwitchesTest, OffAtACameraOpenTheLibrarySaysSoOnceAndThenNothing)
{
    host::setProperty(kEnableProperty, "0");
    recordHalLaunch();
    ostrec::onCameraClose(0);
    ostrec::onFrame(ostrec::StreamKind::Preview, 1, 1, 0);
    ostrec::onVideoStart(59);
    ostrec::onVideoStop();

    const std::vector<host::LogLine> lines = androidLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find("ostrec is off (persist.vendor.camera.ostrec.enable is 0)"), std::string::npos);
    EXPECT_FALSE(monitor().isInitDone());
    EXPECT_TRUE(host::telvoEvents().empty());
    EXPECT_FALSE(recorderEnabled());
}

TEST_F(SwitchesTest, BackOnAtTheNextCameraOpenALaunchIsRecordedAgain)
{
    host::setProperty(kEnableProperty, "0");
    ostrec::onCameraOpen(0, kSystemCamera.c_str());
    ostrec::onCameraClose(0);
    host::setProperty(kEnableProperty, "1");
    host::clearLog();

    ostrec::onCameraOpen(0, kSystemCamera.c_str());
    EXPECT_TRUE(recorderEnabled());
    EXPECT_EQ(host::countLog("ostrec is on again"), 1u);
    EXPECT_TRUE(monitor().isInitDone());
    ostrec::onCameraClose(0);
}

TEST_F(SwitchesTest, TheErrorLevelKeepsTheErrorLinesWordForWord)
{
    // The launch's readings (a CPU frequency the device root lacks) log from the pool: each run
    // starts and ends with the pool idle.
    const auto openAndCloseAnUnknownCamera = [] {
        EXPECT_TRUE(GetThreadPool().waitForIdle(std::chrono::seconds(5)));
        host::clearLog();
        ostrec::onCameraOpen(0, kSystemCamera.c_str());
        ostrec::onStreamConfiguration(5, 0);  // an error line: no such camera is open
        ostrec::onCameraClose(0);
        monitor().resetForTesting();
        EXPECT_TRUE(GetThreadPool().waitForIdle(std::chrono::seconds(5)));
    };
    openAndCloseAnUnknownCamera();
    std::vector<std::string> errorsAtDefault;
    size_t linesAtDefault = 0;
    for (const host::LogLine& line : androidLines()) {
        ++linesAtDefault;
        if (line.priority >= ANDROID_LOG_ERROR) {
            errorsAtDefault.push_back(line.text);
        }
    }
    ASSERT_FALSE(errorsAtDefault.empty());
    ASSERT_GT(linesAtDefault, errorsAtDefault.size());

    host::setProperty(kLogLevelProperty, "error");
    openAndCloseAnUnknownCamera();
    std::vector<std::string> kept;
    for (const host::LogLine& line : androidLines()) {
        kept.push_back(line.text);
    }
    // The same lines; the pool's may come in another order.
    std::sort(kept.begin(), kept.end());
    std::sort(errorsAtDefault.begin(), errorsAtDefault.end());
    EXPECT_EQ(kept, errorsAtDefault);
}

TEST(Version, IsTheProjectsVersion)
{
    EXPECT_STREQ(ostrec::version(), OSTREC_TEST_PROJECT_VERSION);
}

// Read while the library loads: a process started with the switch off is off before any call.
OST_CHILD_TEST(SwitchesAtLoadChild, OffBeforeAnyCall)
{
    EXPECT_FALSE(recorderEnabled());
    EXPECT_EQ(host::countLog("ostrec is off"), 1u);
    ostrec::onCaptureResult(0);
    EXPECT_EQ(host::logLines().size(), 2u);  // the line in both sinks, nothing more
}

TEST(SwitchesAtLoad, OffBeforeAnyCall)
{
    test::DeviceRoot root;
    OST_EXPECT_CHILD_PASSES("SwitchesAtLoadChild.OffBeforeAnyCall", root.path(),
                            {{"OST_HOST_PROPERTIES", "persist.vendor.camera.ostrec.enable=0"}});
}

}  // namespace
}  // namespace ost::boottest
