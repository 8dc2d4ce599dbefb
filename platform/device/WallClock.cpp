// The device's wall clock.
#include "WallClock.h"

namespace ost::platform {
int wallClockGettimeofday(struct timeval* tv) { return gettimeofday(tv, nullptr); }

std::chrono::system_clock::time_point wallClockNow() { return std::chrono::system_clock::now(); }
}  // namespace ost::platform
