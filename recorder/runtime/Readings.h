#pragma once
// Readings of the system probes (free memory, CPU frequency) taken off the calling thread. Each
// runs as a job on the library's pool, so the pipeline thread that asks for one starts no thread
// and never waits for one: unlike a future of std::async, a reading's future does not block when
// it is dropped or replaced.
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "MonotonicClock.h"
#include "ostrec/OrmThreadManager.h"

namespace ost {

// Queues `probe` on the pool; an empty future when the job cannot be queued.
template <class F>
std::future<std::invoke_result_t<std::decay_t<F>>> startReading(F&& probe)
{
    try {
        return GetThreadPool().enqueue(std::forward<F>(probe));
    } catch (const std::exception&) {
        return {};
    }
}

// The value of a reading that answers within `bound` of the platform's monotonic clock (the future
// is consumed); nothing when it does not, when it holds no state, or when its job never ran (the
// pool stopped at exit).
template <class T>
std::optional<T> takeReading(std::future<T>& reading, std::chrono::milliseconds bound)
{
    if (!reading.valid() || platform::waitFor(reading, bound) != std::future_status::ready) {
        return std::nullopt;
    }
    try {
        return reading.get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace ost
