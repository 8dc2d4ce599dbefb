#pragma once
#include <sys/time.h>

#include <chrono>

namespace ost::platform {
// The device's wall clock, as gettimeofday and std::chrono::system_clock give it.
int wallClockGettimeofday(struct timeval* tv);
std::chrono::system_clock::time_point wallClockNow();
}  // namespace ost::platform
