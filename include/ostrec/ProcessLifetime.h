#pragma once
// The process-lifetime rule of the library, for every process-wide object it has: the task
// thread pool, the timer queue, the action map, the configuration and record proxy, the thermal
// observers, the frame-drop detector table and both monitors.
//
//  1. Built once, never destroyed. Each one is built (while the library loads or on first use) in
//     storage that is never freed, and no object of the library with a destructor has static
//     storage duration. A call, pool job, timer expiry or framework event that is still on its way
//     while the process exits, on whatever thread, finds every object it can reach still there.
//  2. Their work ends at exit, in one place and one order: `runProcessExitSteps` runs when the
//     library's statics would be destroyed (at `exit` or when `main` returns) and runs the exit
//     steps registered with `addProcessExitStep`: first the monitors' (each closes its
//     `LifetimeGate`, waits for the calls and jobs inside it, disarms its timers and drops its
//     launch or nodes without reporting), then the runtime's (the timer queue shuts down and joins
//     its worker, the pool stops and joins its workers; jobs still queued never run).
//  3. After exit has begun, every call returns the idle answer of a monitor with no launch and no
//     node: nothing is recorded, queued, armed or reported.
//
// Objects a test builds for itself (a monitor or a pool of its own) are ordinary objects: their
// destructors end their work the same way before they go.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "MonotonicClock.h"

namespace ost {

enum class ExitStage : int {
    Monitors = 0,  // the monitors: gates closed, timers disarmed
    Runtime = 1,   // the timer queue, then the pool
};

// Registers `step` to run once at process exit, in its stage, newest first within the stage. Once
// exit has begun, `step` runs at once: an object built that late is idle from the start.
void addProcessExitStep(ExitStage stage, std::function<void()> step);

// Runs the registered steps (once; later calls do nothing). The library calls it at exit; a
// process that wants the library quiet earlier may call it itself.
void runProcessExitSteps();

// True once the exit steps have begun.
bool processExitBegun();

// Lets calls, jobs and timer expiries that may outlive the will of their owner find out whether
// it still takes them. `enter` is cheap (two atomic operations on the way in and out), so it may
// guard per-frame calls.
class LifetimeGate {
public:
    // Held on the stack of the thread that took it (it cannot move), released in reverse order.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();
        explicit operator bool() const { return mGate != nullptr; }

    private:
        friend class LifetimeGate;
        explicit Pass(LifetimeGate* gate);
        LifetimeGate* mGate = nullptr;
        Pass* mOuter = nullptr;  // the pass this thread took before this one
    };

    LifetimeGate() = default;
    LifetimeGate(const LifetimeGate&) = delete;
    LifetimeGate& operator=(const LifetimeGate&) = delete;

    // An empty pass once the gate is closed.
    Pass enter();
    bool isOpen() const { return (mState.load(std::memory_order_acquire) & kClosed) == 0; }
    // Refuses every later pass and waits until the passes taken so far have been released, except
    // those the calling thread holds itself (it may close from inside a guarded call).
    void close();

private:
    static constexpr uint64_t kClosed = uint64_t(1) << 63;
    void leave();
    uint64_t passesHeldByThisThread() const;

    std::atomic<uint64_t> mState{0};  // kClosed | number of passes out
    std::mutex mMutex;                // guards nothing but the wait for the last pass
    platform::ConditionVariable mIdle;  // signalled when a pass is released after close()
};

}  // namespace ost
