// The readers of the frame path: what a writer retires is released only once no read section that
// could still hold it is running, and neither a reader nor a writer waits for the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "ostrec/IFrameDropDetector.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using ost::FrameReaders;
using ost::FrameReadSection;

FrameReaders& readers() { return FrameReaders::instance(); }

// A thread that enters a read section and stays in it until leave().
class HeldSection {
public:
    HeldSection()
    {
        std::promise<void> entered;
        std::future<void> inside = entered.get_future();
        std::future<void> left = mLeave.get_future();
        mThread = std::thread([&entered, left = std::move(left)] {
            FrameReadSection section(readers());
            entered.set_value();
            left.wait();
        });
        inside.wait();
    }
    ~HeldSection() { leave(); }
    HeldSection(const HeldSection&) = delete;
    HeldSection& operator=(const HeldSection&) = delete;

    void leave()
    {
        if (mThread.joinable()) {
            mLeave.set_value();
            mThread.join();
        }
    }

private:
    std::promise<void> mLeave;
    std::thread mThread;
};

TEST(FrameReadersTest, ReleaseWaitsForTheSectionsThatBeganBeforeItsTicket)
{
    HeldSection earlier;
    const FrameReaders::Ticket ticket = readers().ticketAfterSwap();
    HeldSection later;
    bool released = false;
    readers().retire(ticket, [&released] { released = true; });  // returns at once
    EXPECT_FALSE(released);
    EXPECT_FALSE(readers().passed(ticket));

    later.leave();
    readers().reclaim();
    EXPECT_FALSE(released);

    earlier.leave();
    EXPECT_TRUE(readers().passed(ticket));
    readers().reclaim();
    EXPECT_TRUE(released);
    EXPECT_EQ(readers().retiredCount(), 0u);
}

TEST(FrameReadersTest, WithNoEarlierSectionTheReleaseRunsAtOnce)
{
    const FrameReaders::Ticket ticket = readers().ticketAfterSwap();
    HeldSection later;
    bool released = false;
    readers().retire(ticket, [&released] { released = true; });
    EXPECT_TRUE(released);
}

TEST(FrameReadersTest, NestedSectionsHoldUntilTheOutermostEnds)
{
    FrameReaders::Ticket ticket = 0;
    {
        FrameReadSection outer(readers());
        {
            FrameReadSection inner(readers());
            ticket = readers().ticketAfterSwap();
        }
        EXPECT_FALSE(readers().passed(ticket));
    }
    EXPECT_TRUE(readers().passed(ticket));
}

TEST(FrameReadersTest, WaitingForAHeldSectionEndsAtItsBound)
{
    HeldSection held;
    const FrameReaders::Ticket ticket = readers().ticketAfterSwap();
    EXPECT_FALSE(readers().waitUntilPassed(ticket, 20ms));
    held.leave();
    EXPECT_TRUE(readers().waitUntilPassed(ticket, 5s));
}

// Lanes tell the live threads apart: threads alive at once have lanes of their own, and a thread
// that ends hands its lane to a later one, so the lanes stay as few as the threads alive at once.
TEST(FrameReadersTest, LiveThreadsHaveLanesOfTheirOwnAndEndedOnesHandThemOn)
{
    constexpr int kAtOnce = 8;
    std::vector<unsigned> lanes(kAtOnce);
    std::atomic<int> entered{0};
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
        threads.emplace_back([&, i] {
            FrameReadSection section(readers());
            lanes[static_cast<size_t>(i)] = section.lane();
            entered.fetch_add(1);
            left.wait();
        });
    }
    ASSERT_TRUE(ost::test::waitUntil([&] { return entered.load() == kAtOnce; }));
    leave.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<unsigned>(lanes.begin(), lanes.end()).size(), static_cast<size_t>(kAtOnce));

    std::set<unsigned> laterLanes;
    for (int i = 0; i < 50; ++i) {
        std::thread([&laterLanes] {
            FrameReadSection section(readers());
            laterLanes.insert(section.lane());
        }).join();
    }
    const unsigned highest = *std::max_element(lanes.begin(), lanes.end());
    EXPECT_LE(*laterLanes.rbegin(), highest);
}

}  // namespace
