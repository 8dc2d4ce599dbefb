#include "WallClock.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "HostPlatform.h"
#include "HostState.h"

namespace {
struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<uint64_t> micros{0};

    // OST_HOST_WALL_CLOCK_US: a manual clock from the start, at that many microseconds since the
    // epoch (a replay's start, so that the library's start-up sees the replay's time).
    ClockState()
    {
        const char* given = std::getenv("OST_HOST_WALL_CLOCK_US");
        if (given == nullptr || *given == '\0') {
            return;
        }
        char* end = nullptr;
        const unsigned long long value = std::strtoull(given, &end, 10);
        if (end != nullptr && *end == '\0') {
            micros.store(value);
            manual.store(true);
        }
    }
};

ClockState& state() { return ost::host::detail::immortal<ClockState>(); }

uint64_t realMicros()
{
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_usec);
}
}  // namespace

namespace ost::platform {
int wallClockGettimeofday(struct timeval* tv)
{
    if (!state().manual.load()) {
        return gettimeofday(tv, nullptr);
    }
    const uint64_t now = state().micros.load();
    // Splits the counter into whole seconds and the rest: 1500000 gives 1 s and 500000 µs.
    tv->tv_sec = static_cast<time_t>(now / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(now % 1000000);
    return 0;
}

std::chrono::system_clock::time_point wallClockNow()
{
    if (!state().manual.load()) {
        return std::chrono::system_clock::now();
    }
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::microseconds(state().micros.load())));
}
}  // namespace ost::platform

namespace ost::host {
void setWallClock(uint64_t micros)
{
    // The time is stored before the flag, so a reader that sees manual mode does not pick up the
    // earlier time.
    state().micros.store(micros);
    state().manual.store(true);
}

// Does not turn manual mode on; under the real clock the added time has no visible effect.
void advanceWallClock(uint64_t micros)
{
    state().micros.fetch_add(micros);
}

void useRealWallClock() { state().manual.store(false); }

namespace detail {
void resetClock()
{
    state().manual.store(false);
    state().micros.store(0);
}

uint64_t wallClockMicros()
{
    return state().manual.load() ? state().micros.load() : realMicros();
}

void moveWallClock(int64_t micros)
{
    state().micros.fetch_add(static_cast<uint64_t>(micros));
}
}  // namespace detail
}  // namespace ost::host
