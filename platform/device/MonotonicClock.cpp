// The device's monotonic clock: the steady clock, never set. The waits are the standard
// library's own (MonotonicClock.h); the instantiation below keeps their device form compiling.
#include "MonotonicClock.h"

namespace ost::platform {
MonotonicTime monotonicNow() { return std::chrono::steady_clock::now(); }

template std::future_status waitFor(const std::future<int>&, const std::chrono::milliseconds&);
}  // namespace ost::platform
