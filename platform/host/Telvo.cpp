#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "HostPlatform.h"
#include "HostState.h"
#include "TelvoManager.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
constexpr auto LATE_VERDICT_DELAY = std::chrono::milliseconds(200);

struct TelvoState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<TelvoEventBase>> events GUARDED_BY(mutex);
    std::vector<uint64_t> times GUARDED_BY(mutex);  // of each hand-over
    ost::host::TelvoAnswer answer GUARDED_BY(mutex) = ost::host::TelvoAnswer::Verdict;
    int verdict GUARDED_BY(mutex) = 0;
};

TelvoState& state() { return ost::host::detail::immortal<TelvoState>(); }

std::future<int> answerWith(ost::host::TelvoAnswer answer, int verdict)
{
    using ost::host::TelvoAnswer;
    switch (answer) {
    case TelvoAnswer::NoFuture:
        return {};
    case TelvoAnswer::Deferred:
        return std::async(std::launch::deferred, [verdict] { return verdict; });
    case TelvoAnswer::Late: {
        auto promise = std::make_shared<std::promise<int>>();
        std::future<int> future = promise->get_future();
        // The verdict comes LATE_VERDICT_DELAY later: at that moment of driven clocks, else from
        // the service's own thread. Dropping the future does not wait.
        auto answer = [promise, verdict] { promise->set_value(verdict); };
        if (!ost::host::detail::scheduleService(LATE_VERDICT_DELAY, answer)) {
            std::thread([answer] {
                std::this_thread::sleep_for(LATE_VERDICT_DELAY);
                answer();
            }).detach();
        }
        return future;
    }
    case TelvoAnswer::Verdict:
    default: {
        std::promise<int> promise;
        promise.set_value(verdict);
        return promise.get_future();
    }
    }
}
}  // namespace

TelvoManager* TelvoManager::GetInstance()
{
    static TelvoManager* instance = new TelvoManager();
    return instance;
}

std::future<int> TelvoManager::reportMsgImpl(std::shared_ptr<TelvoEventBase> event)
{
    ost::host::TelvoAnswer answer;
    int verdict;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().events.push_back(std::move(event));
        state().times.push_back(ost::host::detail::wallClockMicros());
        answer = state().answer;
        verdict = state().verdict;
    }
    state().changed.notify_all();
    return answerWith(answer, verdict);
}

namespace ost::host {
void setTelvoAnswer(TelvoAnswer answer, int verdict)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().answer = answer;
    state().verdict = verdict;
}

std::vector<std::shared_ptr<TelvoEventBase>> telvoEvents()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().events;
}

std::vector<std::shared_ptr<TelvoEventBase>> telvoEventsFrom(size_t first)
{
    TelvoState& telvo = state();
    std::lock_guard<std::mutex> lock(telvo.mutex);
    if (first >= telvo.events.size()) {
        return {};
    }
    return {telvo.events.begin() + static_cast<long>(first), telvo.events.end()};
}

std::vector<uint64_t> telvoEventTimes()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().times;
}

void clearTelvoEvents()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().events.clear();
    state().times.clear();
}

// Waits for the total held in the list, not for new arrivals: with 2 events stored, a count of 2
// returns true at once. Returns false if the timeout passes first.
bool waitForTelvoEvents(size_t count, std::chrono::milliseconds timeout)
{
    UniqueLock lock(state().mutex);
    return state().changed.wait_for(lock.native(), timeout,
                                    [count]() REQUIRES(state().mutex) { return state().events.size() >= count; });
}

namespace detail {
void resetTelvo()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().events.clear();
    state().times.clear();
    state().answer = TelvoAnswer::Verdict;
    state().verdict = 0;
}
}  // namespace detail
}  // namespace ost::host
