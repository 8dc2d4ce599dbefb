#pragma once
// Internal to the host platform layer: each service puts its own test controls back to their
// defaults; resetAll() calls them all.
namespace ost::host::detail {
void resetClock();
void resetLog();
void resetProperties();
void resetTelvo();
void resetEventBus();
void resetSync();
void resetThermal();
void resetCamHalCmdUtils();
void resetMedia();
void resetTrace();

// Host state lives for the whole process and is never destroyed, so that the library's own
// static objects can still log and report while they are destroyed at exit.
template <class T>
T& immortal()
{
    static T* instance = new T();
    return *instance;
}
}  // namespace ost::host::detail
