// The lifetime gate that both monitors and the report timer use for their calls, jobs and expiries.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "ostrec/ProcessLifetime.h"
#include "TestSupport.h"

namespace {

using ost::LifetimeGate;

// A pass taken on this thread and released when the holder goes.
struct PassHolder {
    explicit PassHolder(LifetimeGate& gate) : pass(gate.enter()) {}
    LifetimeGate::Pass pass;
};

TEST(LifetimeGateTest, CloseWaitsForPassesOutAndRefusesLaterOnes)
{
    LifetimeGate gate;
    std::atomic<bool> closed{false};
    auto pass = std::make_unique<PassHolder>(gate);
    ASSERT_TRUE(static_cast<bool>(pass->pass));
    std::thread closer([&] {
        gate.close();
        closed = true;
    });
    // close() cannot finish while the pass is out; it refuses new passes at once.
    EXPECT_TRUE(ost::test::waitUntil([&] { return !gate.isOpen(); }));
    EXPECT_FALSE(gate.enter());
    EXPECT_FALSE(closed.load());
    pass.reset();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(gate.enter());
}

// A guarded call that ends the owner's work itself (the process exits from inside it) does not
// wait for its own pass, but still for the passes of other threads.
TEST(LifetimeGateTest, CloseFromInsideAPassWaitsOnlyForOtherThreads)
{
    LifetimeGate gate;
    std::promise<void> release;
    std::promise<void> entered;
    std::thread other([&] {
        LifetimeGate::Pass pass = gate.enter();
        entered.set_value();
        release.get_future().wait();
    });
    entered.get_future().wait();

    std::atomic<bool> closed{false};
    std::thread inside([&] {
        LifetimeGate::Pass outer = gate.enter();
        LifetimeGate::Pass inner = gate.enter();
        ASSERT_TRUE(static_cast<bool>(outer) && static_cast<bool>(inner));
        gate.close();
        closed = true;
    });
    EXPECT_TRUE(ost::test::waitUntil([&] { return !gate.isOpen(); }));
    EXPECT_FALSE(closed.load());  // still waiting for the other thread's pass
    release.set_value();
    inside.join();
    other.join();
    EXPECT_TRUE(closed.load());
}

TEST(LifetimeGateTest, PassesOfAnotherGateDoNotCountAsOwn)
{
    LifetimeGate first;
    LifetimeGate second;
    LifetimeGate::Pass held = second.enter();
    first.close();  // nothing of `first` is out: returns at once
    EXPECT_FALSE(first.enter());
    EXPECT_TRUE(second.isOpen());
}

}  // namespace
