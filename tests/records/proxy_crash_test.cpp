// The statistics record file under sudden death: a child process updates the record in a loop and
// is killed with SIGKILL at random moments, many times; each new child is a restart of the
// library on the same device root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ostrec/BootPerfProxy.h"
#include "TestSupport.h"

using ost::BootPerfProxy;

namespace {

const std::string kRecord = "/data/vendor/camera/scanRecord.xml";
const char* const kUpdatedRecord = "FIRST_BOOT";
constexpr int kKills = 40;
constexpr int kMaxUpdatesPerChild = 20000;  // a child whose parent died stops on its own
constexpr std::chrono::milliseconds kLineBound{10000};

void announce(const std::string& line)
{
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

// ---- child side ----

// Every update sets all buckets of one record to the next count, so a torn or mixed file shows.
OST_CHILD_TEST(ProxyCrashChild, UpdatesUntilKilled)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();  // started on the record's device root
    const int updates = std::atoi(std::getenv("PROXY_CRASH_UPDATES"));
    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    ost::XmlRecordTemplate& record = proxy->mScanRecord.records[ost::BOOT_RECORDER][kUpdatedRecord];
    ASSERT_EQ(record.counters.size(), 11u);
    int count = record.counters.begin()->second;
    announce("start " + std::to_string(count));
    for (int i = 0; i < (updates < 0 ? kMaxUpdatesPerChild : updates); ++i) {
        ++count;
        for (auto& counter : record.counters) counter.second = count;
        ASSERT_TRUE(proxy->updateBootUser(record));
        announce("written " + std::to_string(count));
    }
}

// ---- parent side ----

// The number of the next line "<word> <n>" of the child; empty when none came.
std::optional<int> nextNumber(ost::test::RunningChild& child, const std::string& word,
                              std::chrono::milliseconds bound = kLineBound)
{
    const std::string prefix = word + " ";
    while (std::optional<std::string> line = child.readLine(bound)) {
        if (line->rfind(prefix, 0) == 0) {
            return std::atoi(line->c_str() + prefix.size());
        }
    }
    return std::nullopt;
}

// The one count all buckets of the updated record hold, or -1 when they differ or the file is
// refused.
int fileCount(const std::string& path)
{
    ost::XmlScanRecord record;
    if (!BootPerfProxy::readRecordFile(path, record)) {
        return -1;
    }
    const auto& counters = record.records[ost::BOOT_RECORDER][kUpdatedRecord].counters;
    if (counters.size() != 11u) {
        return -1;
    }
    const int count = counters.begin()->second;
    for (const auto& counter : counters) {
        if (counter.second != count) {
            return -1;
        }
    }
    return count;
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Spins (does not sleep) for `span`, to place the kill anywhere inside an update.
void spinFor(std::chrono::microseconds span)
{
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST(ProxyCrash, KilledUpdatesLeaveTheOldOrTheNewRecord)
{
    ost::test::DeviceRoot root;
    root.makeDir("/data/vendor/camera");
    const std::string path = root.hostPath(kRecord);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ost::test::Environment env = {{"PROXY_CRASH_UPDATES", "-1"}, {"OST_HOST_NO_THERMAL", "1"}};

    int stored = 0;  // the count the file held after the last kill
    int killsWithTemporary = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        ost::test::RunningChild child("ProxyCrashChild.UpdatesUntilKilled", root.path(), env);
        ASSERT_TRUE(child.started()) << child.output();
        ASSERT_EQ(nextNumber(child, "start"), std::optional<int>(stored)) << child.output();
        const int wanted = std::uniform_int_distribution<int>(1, 3)(random);
        int written = stored;
        auto lastAt = std::chrono::steady_clock::now();
        std::chrono::microseconds lastSpan{0};
        for (int i = 0; i < wanted; ++i) {
            const std::optional<int> next = nextNumber(child, "written");
            ASSERT_TRUE(next.has_value()) << child.output();
            written = *next;
            const auto now = std::chrono::steady_clock::now();
            lastSpan = std::chrono::duration_cast<std::chrono::microseconds>(now - lastAt);
            lastAt = now;
        }
        spinFor(std::chrono::microseconds(
            std::uniform_int_distribution<long>(0, std::max<long>(1, lastSpan.count()))(random)));
        EXPECT_EQ(child.kill(SIGKILL), -1);
        while (const std::optional<int> later = nextNumber(child, "written", std::chrono::milliseconds(1000))) {
            written = *later;  // reported before the kill landed
        }

        const int count = fileCount(path);
        ASSERT_TRUE(count == written || count == written + 1)
            << "kill " << kill << ": the file holds " << count << " after update " << written << " was reported";
        stored = count;
        killsWithTemporary += namesIn(root.hostPath("/data/vendor/camera")).size() > 1 ? 1 : 0;
    }
    std::cout << kKills << " kills, " << killsWithTemporary << " left a temporary file\n";

    // A restart removes what interrupted replaces left and keeps the counts.
    ost::test::RunningChild restart("ProxyCrashChild.UpdatesUntilKilled", root.path(),
                                    {{"PROXY_CRASH_UPDATES", "0"}, {"OST_HOST_NO_THERMAL", "1"}});
    EXPECT_EQ(nextNumber(restart, "start"), std::optional<int>(stored)) << restart.output();
    while (restart.readLine(kLineBound)) {
    }
    EXPECT_EQ(restart.kill(SIGKILL), 0) << restart.output();
    EXPECT_EQ(namesIn(root.hostPath("/data/vendor/camera")), std::vector<std::string>{"scanRecord.xml"});
    EXPECT_EQ(fileCount(path), stored);
}

}  // namespace
