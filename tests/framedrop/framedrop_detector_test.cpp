#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "ostrec/IFrameDropDetector.h"

using ost::DropCheck;
using ost::IFrameDropDetector;

namespace {

class FrameDropDetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        detector = std::make_unique<IFrameDropDetector>();
    }

    void TearDown() override { detector.reset(); }

    static size_t catchLines() { return ost::host::countLog("IFrameDropDetector catch bad frame"); }

    std::unique_ptr<IFrameDropDetector> detector;
};

struct RuleCase {
    const char* name;
    unsigned long frameId;
    unsigned int sequence;
    bool caught;
    unsigned int missing;
};

TEST_F(FrameDropDetectorTest, FirstFrameOfAKeyIsNeverAGap)
{
    const DropCheck first = detector->conditionMet2(10, 5, 1);
    EXPECT_FALSE(first.caught);
    EXPECT_EQ(first.badFrameId, 0u);
    EXPECT_EQ(first.missingCount, 0u);
    const auto stored = IFrameDropDetector::frameDetail(1);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->lastFrameId, 10u);
    EXPECT_EQ(stored->lastSequence, 5u);
}

TEST_F(FrameDropDetectorTest, RuleTableAgainstStoredTenFive)
{
    const RuleCase cases[] = {
        {"next frame, next sequence", 11, 6, false, 0},
        {"next frame, sequence jumped by four", 11, 9, true, 3},
        {"frame id jumped", 12, 9, false, 0},
        {"sequence repeated", 11, 5, false, 0},
        {"sequence went backwards", 11, 4, false, 0},
        {"frame id repeated", 10, 9, false, 0},
        {"frame id went backwards", 3, 9, false, 0},
    };
    int key = 100;
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ost::host::clearLog();
        detector->conditionMet2(10, 5, key);
        const DropCheck result = detector->conditionMet2(c.frameId, c.sequence, key);
        EXPECT_EQ(result.caught, c.caught);
        EXPECT_EQ(result.missingCount, c.missing);
        EXPECT_EQ(result.badFrameId, 10u);
        EXPECT_EQ(catchLines(), c.caught ? 1u : 0u);
        const auto stored = IFrameDropDetector::frameDetail(key);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->lastFrameId, c.frameId);
        EXPECT_EQ(stored->lastSequence, c.sequence);
        ++key;
    }
}

TEST_F(FrameDropDetectorTest, CaughtGapLogsKeyFrameSequenceAndStoredPair)
{
    detector->conditionMet2(10, 5, 7);
    detector->conditionMet2(11, 9, 7);
    ASSERT_EQ(catchLines(), 1u);
    EXPECT_EQ(ost::host::countLog("IFrameDropDetector catch bad frame(7) 11, 9, 10, 5"), 1u);
}

TEST_F(FrameDropDetectorTest, StoredFrameIdZeroNeverGivesAGap)
{
    detector->conditionMet2(0, 7, 3);
    const DropCheck result = detector->conditionMet2(1, 9, 3);
    EXPECT_FALSE(result.caught);
    EXPECT_EQ(result.badFrameId, 0u);
}

TEST_F(FrameDropDetectorTest, WrappingCountersGiveTheDefinedResult)
{
    // The frame id wraps to 0, which is "one more" as an unsigned value: judged like any next frame.
    detector->conditionMet2(~0UL, 10, 4);
    const DropCheck wrapped = detector->conditionMet2(0, 12, 4);
    EXPECT_TRUE(wrapped.caught);
    EXPECT_EQ(wrapped.missingCount, 1u);
    // With 0 stored, the following frame is never a gap.
    EXPECT_FALSE(detector->conditionMet2(1, 20, 4).caught);
    // A wrapping sequence is smaller than the stored one: no gap, only a resynchronisation.
    detector->conditionMet2(20, 0xFFFFFFFFu, 4);
    EXPECT_FALSE(detector->conditionMet2(21, 3, 4).caught);
    EXPECT_FALSE(detector->conditionMet2(22, 4, 4).caught);
}

TEST_F(FrameDropDetectorTest, InterleavedKeysAreJudgedSeparately)
{
    detector->conditionMet2(10, 5, 1);
    detector->conditionMet2(50, 100, 2);
    EXPECT_FALSE(detector->conditionMet2(11, 6, 1).caught);
    const DropCheck second = detector->conditionMet2(51, 103, 2);
    EXPECT_TRUE(second.caught);
    EXPECT_EQ(second.missingCount, 2u);
    EXPECT_EQ(second.badFrameId, 50u);
}

TEST_F(FrameDropDetectorTest, TableIsSharedAndResetOnlyByTheLastDetector)
{
    auto other = std::make_unique<IFrameDropDetector>();
    detector->conditionMet2(10, 5, 9);
    // Another detector continues from the stored pair.
    EXPECT_TRUE(other->conditionMet2(11, 8, 9).caught);

    other.reset();
    EXPECT_EQ(ost::host::countLog("reset IFrameDropDetector counter"), 0u);
    EXPECT_TRUE(IFrameDropDetector::frameDetail(9).has_value());

    detector.reset();
    EXPECT_EQ(ost::host::countLog("reset IFrameDropDetector counter"), 1u);
    EXPECT_EQ(IFrameDropDetector::trackedStreams(), 0u);
    EXPECT_EQ(IFrameDropDetector::sDetectorCount.load(), 0);
}

TEST_F(FrameDropDetectorTest, LastDetectorResetEmptiesTheTableAndReleasesItsEntries)
{
    for (int key = 0; key < 200; ++key) {
        detector->conditionMet2(1, 1, key);
    }
    EXPECT_EQ(IFrameDropDetector::trackedStreams(), 200u);
    detector.reset();
    EXPECT_EQ(IFrameDropDetector::trackedStreams(), 0u);
    // No frame was reading the table, so its entries went at once.
    EXPECT_EQ(ost::FrameReaders::instance().retiredCount(), 0u);
}

// A frame that began reading before the last detector went keeps the old table alive until it is
// done; its next check already finds the fresh one.
TEST_F(FrameDropDetectorTest, ResetWhileAFrameReadsKeepsTheOldTableUntilTheFrameIsDone)
{
    detector->conditionMet2(10, 5, 7);
    std::promise<void> reading;
    std::promise<void> resetDone;
    std::future<void> reset = resetDone.get_future();
    std::thread frame([&reading, &reset] {
        ost::FrameReadSection section(IFrameDropDetector::sFrameReaders);
        EXPECT_FALSE(IFrameDropDetector::checkFrame(11, 6, 7).caught);
        reading.set_value();
        reset.wait();
        const DropCheck fresh = IFrameDropDetector::checkFrame(12, 9, 7);
        EXPECT_FALSE(fresh.caught);
        EXPECT_EQ(fresh.badFrameId, 0u);
    });
    reading.get_future().wait();
    detector.reset();
    EXPECT_EQ(ost::FrameReaders::instance().retiredCount(), 1u);
    resetDone.set_value();
    frame.join();
    ost::FrameReaders::instance().reclaim();
    EXPECT_EQ(ost::FrameReaders::instance().retiredCount(), 0u);
    const auto stored = IFrameDropDetector::frameDetail(7);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->lastFrameId, 12u);
}

TEST_F(FrameDropDetectorTest, ResetByTheLastDetectorNeverHitsALiveDetector)
{
    // Two threads keep creating and dropping detectors, so the count keeps falling to 0 and the
    // table keeps being reset, while each thread checks frames through a detector of its own. A
    // reset must never overlap a check (the sanitizer presets see any overlap), and while a
    // detector is alive the pair it stored for its key must stay.
    detector.reset();
    auto churn = [](int key, int rounds) {
        int lost = 0;
        for (int i = 0; i < rounds; ++i) {
            IFrameDropDetector live;
            live.conditionMet2(static_cast<unsigned long>(i) + 1, 1, key);
            if (!IFrameDropDetector::frameDetail(key).has_value()) {
                ++lost;
            }
        }
        return lost;
    };
    int lostOnOtherThread = 0;
    std::thread other([&] { lostOnOtherThread = churn(61, 5000); });
    const int lostHere = churn(62, 5000);
    other.join();
    EXPECT_EQ(lostHere, 0);
    EXPECT_EQ(lostOnOtherThread, 0);
    EXPECT_EQ(IFrameDropDetector::sDetectorCount.load(), 0);
    EXPECT_EQ(IFrameDropDetector::trackedStreams(), 0u);
}

}  // namespace
