#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "HostPlatform.h"
#include "TestSupport.h"
#include "runtime/SystemProbes.h"
#include "ostrec/PerfTime.h"
#include "ostrec/TimerQueue.h"
#include "ostrec/OrmThreadManager.h"

namespace {

constexpr const char* kMemInfo = "/proc/meminfo";
constexpr const char* kCpuFreq = "/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq";

class ProbesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        root.activate();
    }

    ost::test::DeviceRoot root;
};

struct UserTypeCase {
    const char* name;
    const char* value;
    bool commercial;
};

class UserTypeTest : public ProbesTest, public ::testing::WithParamInterface<UserTypeCase> {};

TEST_P(UserTypeTest, CommercialForOneAndSixInAnyBase)
{
    ost::host::setProperty("ro.logsystem.usertype", GetParam().value);
    EXPECT_EQ(ost::isCommercialUser(), GetParam().commercial) << "value \"" << GetParam().value << "\"";
}

INSTANTIATE_TEST_SUITE_P(Values, UserTypeTest,
                         ::testing::Values(UserTypeCase{"Six", "6", true}, UserTypeCase{"HexadecimalSix", "0x6", true},
                                           UserTypeCase{"OctalSix", "06", true}, UserTypeCase{"One", "1", true},
                                           UserTypeCase{"Three", "3", false}, UserTypeCase{"Empty", "", false},
                                           UserTypeCase{"NotANumber", "abc", false}, UserTypeCase{"Zero", "0", false},
                                           UserTypeCase{"Sixteen", "16", false}),
                         ost::test::CaseName());

TEST_F(ProbesTest, UserTypeIsReadOnEveryCallAndDefaultsToNotCommercial)
{
    EXPECT_FALSE(ost::isCommercialUser());
    ost::host::setProperty("ro.logsystem.usertype", "1");
    EXPECT_TRUE(ost::isCommercialUser());
    ost::host::clearProperty("ro.logsystem.usertype");
    EXPECT_FALSE(ost::isCommercialUser());
}

TEST_F(ProbesTest, PerfTimeFollowsTheWallClockInMicroseconds)
{
    ost::host::setWallClock(1700000000123456ULL);
    EXPECT_EQ(ost::getPerfTime(), 1700000000123456UL);
    ost::host::advanceWallClock(2500);
    EXPECT_EQ(ost::getPerfTime(), 1700000000125956UL);
}

TEST_F(ProbesTest, TotalMemoryIsRoundedUpAndComputedOnce)
{
    root.writeFile(kMemInfo, "MemTotal:        8000000 kB\nMemFree:          100000 kB\n");
    EXPECT_EQ(ost::get_total_mem_GB(), 8);
    root.writeFile(kMemInfo, "MemTotal:        2000000 kB\n");
    EXPECT_EQ(ost::get_total_mem_GB(), 8);
}

TEST_F(ProbesTest, AvailableMemoryIsTruncatedToMiB)
{
    root.writeFile(kMemInfo, "MemTotal: 8000000 kB\nMemAvailable:       2047 kB\n");
    EXPECT_EQ(ost::get_Available_mem_MB(), 1);
    root.writeFile(kMemInfo, "MemAvailable:       1023 kB\n");
    EXPECT_EQ(ost::get_Available_mem_MB(), 0);
}

TEST_F(ProbesTest, MemSizeOfAKey)
{
    root.writeFile(kMemInfo, "MemTotal:        7812500 kB\nMemFree:  123 kB\nMemAvailable:   4096 kB\n");
    EXPECT_EQ(ost::GetMemSize("MemFree:"), 123);
    EXPECT_EQ(ost::GetMemSize("MemAvailable:"), 4096);
    EXPECT_EQ(ost::GetMemSize("MemFree"), 0) << "keys include the colon";
    EXPECT_EQ(ost::GetMemSize("Cached:"), 0);
    root.writeFile(kMemInfo, "MemFree: 99999999999999 kB\n");
    EXPECT_GT(ost::GetMemSize("MemFree:"), 0) << "an oversized number is clamped, not undefined";
    root.remove(kMemInfo);
    EXPECT_EQ(ost::GetMemSize("MemTotal:"), 0);
}

TEST_F(ProbesTest, MemSizeMapFillsTheKeysFoundAndKeepsTheOthers)
{
    root.writeFile(kMemInfo, "MemTotal: 8000000 kB\nMemFree: 2048 kB\nMemAvailable: 4096 kB\n");
    std::map<std::string, unsigned long> items = {{"MemAvailable:", 0}, {"MemFree:", 0}, {"SwapFree:", 77}};
    ost::GetMemSize(items);
    EXPECT_EQ(items["MemAvailable:"], 4096u);
    EXPECT_EQ(items["MemFree:"], 2048u);
    EXPECT_EQ(items["SwapFree:"], 77u);

    root.remove(kMemInfo);
    std::map<std::string, unsigned long> untouched = {{"MemFree:", 5}};
    ost::GetMemSize(untouched);
    EXPECT_EQ(untouched["MemFree:"], 5u);
}

TEST_F(ProbesTest, NegativeMemoryFiguresAreNoReading)
{
    root.writeFile(kMemInfo, "MemTotal: 8000000 kB\nMemFree: -1024 kB\nMemAvailable: -2048 kB\n");
    EXPECT_EQ(ost::GetMemSize("MemAvailable:"), 0);
    EXPECT_EQ(ost::GetMemSize("MemFree:"), 0);
    EXPECT_EQ(ost::get_Available_mem_MB(), 0);
    EXPECT_EQ(ost::GetMemoryMb(), std::make_tuple(0, 0));
    std::map<std::string, unsigned long> items = {{"MemAvailable:", 7}, {"MemFree:", 9}, {"MemTotal:", 0}};
    ost::GetMemSize(items);
    EXPECT_EQ(items["MemAvailable:"], 7u) << "kept, as for a key not found";
    EXPECT_EQ(items["MemFree:"], 9u);
    EXPECT_EQ(items["MemTotal:"], 8000000u);
}

TEST_F(ProbesTest, MemoryMbWithAndWithoutFreeLine)
{
    root.writeFile(kMemInfo, "MemAvailable: 4096 kB\nMemFree: 3072 kB\n");
    EXPECT_EQ(ost::GetMemoryMb(), std::make_tuple(4, 3));
    root.writeFile(kMemInfo, "MemTotal: 8000000 kB\nMemAvailable: 5120 kB\n");
    EXPECT_EQ(ost::GetMemoryMb(), std::make_tuple(5, 0));
}

struct FrequencyCase {
    const char* name;
    const char* content;
    int expected;
};

class FrequencyTest : public ProbesTest, public ::testing::WithParamInterface<FrequencyCase> {};

TEST_P(FrequencyTest, ReadsTheCurrentFrequencyOfCpu6)
{
    root.writeFile(kCpuFreq, GetParam().content);
    EXPECT_EQ(ost::getCpuScaling_max_freq(), GetParam().expected) << "content \"" << GetParam().content << "\"";
    EXPECT_EQ(ost::host::countLog("open fail!"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Contents, FrequencyTest,
                         ::testing::Values(FrequencyCase{"OneLine", "1804800\n", 1804800},
                                           FrequencyCase{"Empty", "", 0}, FrequencyCase{"NotANumber", "abc\n", 0},
                                           FrequencyCase{"LeadingSpaces", "  300000", 300000},
                                           FrequencyCase{"BeyondIntReadsAsIntMax",
                                                         "12345678901234567890123456789012345678\n", 2147483647},
                                           FrequencyCase{"NegativeReadsAsZero", "-2400000\n", 0},
                                           FrequencyCase{"MinusOneReadsAsZero", "-1", 0},
                                           FrequencyCase{"BelowLongReadsAsZero", "-99999999999999999999\n", 0}),
                         ost::test::CaseName());

TEST_F(ProbesTest, MissingFrequencyFileLogsWithoutTagAndGivesZero)
{
    EXPECT_EQ(ost::getCpuScaling_max_freq(), 0);
    const std::string expected = root.hostPath(kCpuFreq) + " open fail!";
    int found = 0;
    for (const auto& line : ost::host::logLines()) {
        if (line.text.find(expected) == std::string::npos) {
            continue;
        }
        ++found;
        EXPECT_EQ(line.priority, 6);
        EXPECT_EQ(line.tag, "");
    }
    EXPECT_EQ(found, 2) << "both sinks";
}

TEST_F(ProbesTest, SharedRuntimeObjects)
{
    EXPECT_EQ(&ost::GetThreadPool(), &ost::OrmThreadManager::GetInstance());
    auto first = ost::getTimeQueue();
    auto second = ost::getTimeQueue();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
}

}  // namespace
