#define OST_LOG_TAG "LogTest"
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ostrec/RecorderLog.h"

using ost::host::LogLine;
using ost::host::Sink;

namespace {
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }

    static std::vector<LogLine> linesOf(Sink sink)
    {
        std::vector<LogLine> found;
        for (const LogLine& line : ost::host::logLines()) {
            if (line.sink == sink) found.push_back(line);
        }
        return found;
    }
};

struct LevelCase {
    int priority;
    const char* level;
};

TEST_F(LogTest, EveryLevelReachesBothSinksWithTheirPrefixes)
{
    const LevelCase cases[] = {{ANDROID_LOG_VERBOSE, "[VERBOSE]:"},
                               {ANDROID_LOG_INFO, "[INFO   ]:"},
                               {ANDROID_LOG_WARN, "[WARNING]:"},
                               {ANDROID_LOG_ERROR, "[ERROR  ]:"}};
    for (const LevelCase& c : cases) {
        ost::host::clearLog();
        const int line = __LINE__ + 1;
        OST_LOG_AT(ost::log::BOTH_SINKS, c.priority, OST_LOG_TAG, "value %d of %s", 7, "x");

        const auto android = linesOf(Sink::Android);
        const auto diagnostic = linesOf(Sink::Diagnostic);
        ASSERT_EQ(android.size(), 1u);
        ASSERT_EQ(diagnostic.size(), 1u);
        const std::string where = "platform_log_test.cpp:" + std::to_string(line) + "  ";
        EXPECT_EQ(android[0].text, "TestBody<" + std::to_string(line) + ">: " + where + "value 7 of x");
        EXPECT_EQ(android[0].tag, "LogTest");
        EXPECT_EQ(android[0].priority, c.priority);
        EXPECT_EQ(diagnostic[0].text, where + "value 7 of x");
        EXPECT_EQ(diagnostic[0].level, c.level);
        EXPECT_EQ(diagnostic[0].priority, c.priority);
    }
}

TEST_F(LogTest, MacroFamiliesChooseSinksAndTags)
{
    OST_LOGW("both");
    OST_ALOGE("android only");
    OST_ALOGI_NOTAG("android untagged");
    OST_LOGE_NOTAG("both untagged");
    OST_DLOGI("diagnostic only");

    EXPECT_EQ(ost::host::countLog("both", Sink::Android), 2u);
    EXPECT_EQ(ost::host::countLog("both", Sink::Diagnostic), 2u);
    EXPECT_EQ(ost::host::countLog("android only", Sink::Diagnostic), 0u);
    EXPECT_EQ(ost::host::countLog("android untagged", Sink::Diagnostic), 0u);
    EXPECT_EQ(ost::host::countLog("diagnostic only", Sink::Android), 0u);
    EXPECT_EQ(ost::host::countLog("diagnostic only", Sink::Diagnostic), 1u);
    for (const LogLine& line : linesOf(Sink::Android)) {
        const bool untagged = line.text.find("untagged") != std::string::npos;
        EXPECT_EQ(line.tag, untagged ? "" : "LogTest") << line.text;
    }
}

TEST_F(LogTest, WarnIfTrueLogsOnlyWhenTheConditionHolds)
{
    const void* missing = nullptr;
    const int line = __LINE__ + 1;
    EXPECT_TRUE(OST_WARN_IF_TRUE(missing == nullptr));
    EXPECT_FALSE(OST_WARN_IF_TRUE(missing != nullptr));

    const auto android = linesOf(Sink::Android);
    ASSERT_EQ(android.size(), 1u);
    EXPECT_EQ(android[0].text, "TestBody<" + std::to_string(line) + ">: missing == nullptr is true!");
    EXPECT_EQ(android[0].priority, ANDROID_LOG_WARN);
    EXPECT_TRUE(linesOf(Sink::Diagnostic).empty());
}

TEST_F(LogTest, LongBodiesAreKeptWhole)
{
    const std::string body(3000, 'z');
    OST_LOGI("%s", body.c_str());
    const auto diagnostic = linesOf(Sink::Diagnostic);
    ASSERT_EQ(diagnostic.size(), 1u);
    EXPECT_NE(diagnostic[0].text.find(body), std::string::npos);
}
}  // namespace

// Lines held back on a thread are written later exactly as they would have been, in their order;
// other threads' lines, and the thread's own once the capture ends, are written at once.
TEST_F(LogTest, HeldLinesAreWrittenLaterAsTheyWereFormed)
{
    auto written = [] {
        std::vector<std::string> texts;
        for (const LogLine& line : ost::host::logLines()) {
            texts.push_back(std::string(line.sink == Sink::Android ? "A " : "D ") + line.tag + line.level + " " +
                            line.text);
        }
        return texts;
    };
    auto writeAll = [] {
        OST_LOGI("first %d", 1);
        OST_ALOGW("second %s", "two");
        OST_WARN_IF_TRUE(1 + 1 == 2);
        OST_DLOGE("third");
    };
    writeAll();
    const std::vector<std::string> direct = written();
    ASSERT_EQ(direct.size(), 5u);

    ost::host::clearLog();
    ost::log::HeldLines held;
    {
        ost::log::HeldLines::Capture capture(held);
        writeAll();
        std::thread other([] { OST_LOGI("another thread"); });
        other.join();
    }
    EXPECT_EQ(ost::host::countLog("another thread"), 1u);
    EXPECT_EQ(ost::host::countLog("first"), 0u);
    OST_LOGI("after the capture");
    EXPECT_EQ(ost::host::countLog("after the capture"), 1u);

    ost::host::clearLog();
    held.writeAll();
    EXPECT_EQ(written(), direct);
    EXPECT_TRUE(held.empty());
}
