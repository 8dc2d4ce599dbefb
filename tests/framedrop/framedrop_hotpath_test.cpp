// The per-frame filter allocates nothing once its nodes and stream keys are known. This program
// counts the allocations made on the calling thread (AllocationCounter.h).
#include <gtest/gtest.h>

#include <memory>

#include "AllocationCounter.h"
#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "TestSupport.h"

namespace {

using ost::DropFrameFilterType;
using ost::FrameDropMonitor;

TEST(FrameDropHotPathTest, SteadyStateFramesAllocateNothing)
{
    ost::host::resetAll();
    ost::test::DeviceRoot root;
    root.activate();
    ost::host::setWallClock(1700000000000000UL);
    auto monitor = std::make_unique<FrameDropMonitor>(SyncManager::getInstance());
    EXPECT_EQ(monitor->ReceiveEvent(std::make_shared<OstCamera::DfxPreviewStartInd>(1699999999000000UL, 1)), 0);
    monitor->setDropedVideoGeneralDetail(59, DropFrameFilterType::Video);
    monitor->createFrameDropDetector(1699999999500000UL, 0, "snapshot", DropFrameFilterType::Snapshot, false);

    const ost::DropCallback onDrop = [](unsigned long bad, unsigned int missing, ost::DroppedFrameCon& con) {
        FrameDropMonitor::setDropedVideoFrameDetail(bad, missing, 0.0f, 0, 0, con);
    };
    unsigned long frameId = 1;
    unsigned int sequence = 1;
    for (int stream = 0; stream < 3; ++stream) {  // first frames: table entries and first-frame stamps
        monitor->onFilter(DropFrameFilterType::Video, frameId, sequence, stream, onDrop);
    }

    const size_t linesBefore = ost::host::logLines().size();
    ost::test::allocations::counting = true;
    // The counter itself works. A direct call, since a compiler may leave out the allocation of a
    // new-expression whose result is unused (clang does).
    ::operator delete(::operator new(sizeof(int)));
    ASSERT_EQ(ost::test::allocations::count, 1u);
    ost::test::allocations::count = 0;
    for (int i = 0; i < 3000; ++i) {
        ++frameId;
        ++sequence;
        monitor->onFilter(DropFrameFilterType::Video, frameId, sequence, i % 3, onDrop);
    }
    ost::test::allocations::counting = false;
    EXPECT_EQ(ost::test::allocations::count, 0u);
    EXPECT_EQ(ost::host::logLines().size(), linesBefore);  // nothing is logged without a gap

    monitor->Update(false);
    EXPECT_TRUE(monitor->waitForPendingJobs(std::chrono::seconds(5)));
}

}  // namespace
