#define OST_LOG_TAG "LogTest"
#include <gtest/gtest.h>

#include "HostPlatform.h"
#include "RecorderLog.h"

using ost::host::LogLine;
using ost::host::Sink;

namespace {
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { ost::host::resetAll(); }

    // Copies the matching lines in recorded order, so the result stays usable after the log is
    // cleared.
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
        // Without this, the size checks below would see two lines per sink on the second pass.
        ost::host::clearLog();
        // Must stay directly above the macro call, since the expected text contains the call's own
        // line number.
        const int line = __LINE__ + 1;
        OST_LOG_AT(ost::log::BOTH_SINKS, c.priority, OST_LOG_TAG, "value %d of %s", 7, "x");

        const auto android = linesOf(Sink::Android);
        const auto diagnostic = linesOf(Sink::Diagnostic);
        ASSERT_EQ(android.size(), 1u);
        ASSERT_EQ(diagnostic.size(), 1u);
        // Both sinks share this file and line prefix; the Android text puts the function name and
        // line number in front of it.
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

    // The count matches substrings: "both" and "both untagged" each reach this sink, giving 2.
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
    // The macro hands back the condition's value either way, but this false one must add no line,
    // hence the single Android line expected below.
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
    // Searches rather than compares, because the recorded text also carries the file and line
    // prefix.
    EXPECT_NE(diagnostic[0].text.find(body), std::string::npos);
}
}  // namespace
