/*
 * Supplies the time either from the system or from a manual microsecond counter. Both read
 * functions check the same flag first, so they switch over together.
 */
#include "WallClock.h"

#include <atomic>

#include "HostPlatform.h"
#include "HostState.h"

namespace {
struct ClockState {
    std::atomic<bool> manual{false};
    std::atomic<uint64_t> micros{0};
};

ClockState& state() { return ost::host::detail::immortal<ClockState>(); }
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
}  // namespace detail
}  // namespace ost::host
