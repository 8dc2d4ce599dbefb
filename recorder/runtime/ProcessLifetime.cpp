// The library's exit steps and its lifetime gate.
#include "ostrec/ProcessLifetime.h"

#include <utility>
#include <vector>

#include "ostrec/ThreadAnnotations.h"

namespace ost {
namespace {

struct ExitSteps {
    std::mutex mutex;
    std::vector<std::function<void()>> stages[2] GUARDED_BY(mutex);  // per ExitStage
    bool begun GUARDED_BY(mutex) = false;
    std::atomic<bool> begunFlag{false};
};

ExitSteps& exitSteps()
{
    static ExitSteps* const steps = new ExitSteps();  // never destroyed, see ProcessLifetime.h
    return *steps;
}

// Runs the exit steps where the library's statics would be destroyed. Built while the library
// loads, before any object of the process that the library's users build later, so its turn comes
// after theirs.
struct ExitHook {
    ExitHook() { (void)exitSteps(); }
    ~ExitHook() { runProcessExitSteps(); }
};
const ExitHook gExitHook;

// The passes the current thread holds, innermost first.
thread_local LifetimeGate::Pass* tInnermostPass = nullptr;

}  // namespace

void addProcessExitStep(ExitStage stage, std::function<void()> step)
{
    ExitSteps& steps = exitSteps();
    {
        std::lock_guard<std::mutex> lock(steps.mutex);
        if (!steps.begun) {
            steps.stages[static_cast<int>(stage)].push_back(std::move(step));
            return;
        }
    }
    step();  // built while the process exits: its work ends before it begins
}

void runProcessExitSteps()
{
    ExitSteps& steps = exitSteps();
    std::vector<std::function<void()>> stages[2];
    {
        std::lock_guard<std::mutex> lock(steps.mutex);
        if (steps.begun) {
            return;
        }
        steps.begun = true;
        steps.begunFlag.store(true);
        for (int stage = 0; stage < 2; ++stage) {
            stages[stage].swap(steps.stages[stage]);
        }
    }
    for (auto& stage : stages) {
        for (auto step = stage.rbegin(); step != stage.rend(); ++step) {
            (*step)();
        }
    }
}

bool processExitBegun()
{
    return exitSteps().begunFlag.load();
}

// ---- LifetimeGate ----

LifetimeGate::Pass::Pass(LifetimeGate* gate) : mGate(gate), mOuter(tInnermostPass)
{
    tInnermostPass = this;
}

LifetimeGate::Pass::~Pass()
{
    if (mGate == nullptr) {
        return;
    }
    tInnermostPass = mOuter;
    mGate->leave();
}

LifetimeGate::Pass LifetimeGate::enter()
{
    const uint64_t before = mState.fetch_add(1, std::memory_order_acq_rel);
    if ((before & kClosed) != 0) {
        leave();
        return Pass();
    }
    return Pass(this);
}

void LifetimeGate::leave()
{
    const uint64_t before = mState.fetch_sub(1, std::memory_order_acq_rel);
    if ((before & kClosed) != 0) {
        // Someone may be waiting in close(): the lock orders this signal after its test.
        std::lock_guard<std::mutex> lock(mMutex);
        mIdle.notify_all();
    }
}

uint64_t LifetimeGate::passesHeldByThisThread() const
{
    uint64_t held = 0;
    for (const Pass* pass = tInnermostPass; pass != nullptr; pass = pass->mOuter) {
        if (pass->mGate == this) {
            ++held;
        }
    }
    return held;
}

void LifetimeGate::close()
{
    mState.fetch_or(kClosed, std::memory_order_acq_rel);
    const uint64_t ownPasses = passesHeldByThisThread();
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this, ownPasses] { return (mState.load(std::memory_order_acquire) & ~kClosed) <= ownPasses; });
}

}  // namespace ost
