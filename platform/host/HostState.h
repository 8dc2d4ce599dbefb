#pragma once
// Internal to the host platform layer: each service puts its own test controls back to their
// defaults; resetAll() calls them all.
#include <chrono>
#include <cstdint>
#include <functional>

namespace ost::host::detail {
void resetClocks();  // driven clocks released
void resetClock();   // the wall clock real again
void resetLog();
void resetProperties();
void resetTelvo();
void resetEventBus();
void resetSync();
void resetThermal();
void resetCamHalCmdUtils();
void resetMedia();
void resetTrace();

// The wall clock now, in microseconds since the epoch (the manual one when it is on), and the
// manual one moved by `micros` (driven clocks move it with the monotonic clock).
uint64_t wallClockMicros();
void moveWallClock(int64_t micros);

// While the clocks are driven: runs `action` once `delay` of driven time has passed (a service's
// delayed answer), and true; false when they are real (nothing is scheduled).
bool scheduleService(std::chrono::nanoseconds delay, std::function<void()> action);

// Host state lives for the whole process and is never destroyed, so that the library's own
// static objects can still log and report while they are destroyed at exit.
template <class T>
T& immortal()
{
    static T* instance = new T();
    return *instance;
}
}  // namespace ost::host::detail
