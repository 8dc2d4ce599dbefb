// The device's monotonic clock: the steady clock, never set.
#include "MonotonicClock.h"

namespace ost::platform {
MonotonicTime monotonicNow() { return std::chrono::steady_clock::now(); }
}  // namespace ost::platform
