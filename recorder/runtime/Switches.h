#pragma once
// The library's run-time switches, system properties of the vendor namespace read while the
// library loads and again at every camera open:
//   "persist.vendor.camera.ostrec.enable"    "0": off, anything else or unset: on. Off, every
//       pipeline call returns at once, and nothing is logged, reported or written.
//   "persist.vendor.camera.ostrec.loglevel"  "error" (errors only), "verbose" (also every
//       repetition of an ignored call), anything else or unset: the default lines. A level keeps
//       or drops whole lines; it never changes the text of a line it keeps.
#include <atomic>

namespace ost {

inline constexpr const char kEnableProperty[] = "persist.vendor.camera.ostrec.enable";
inline constexpr const char kLogLevelProperty[] = "persist.vendor.camera.ostrec.loglevel";

enum class RecorderLogLevel : int { Errors = 0, Default = 1, Verbose = 2 };

namespace switches {
// kUnread until the switches are first read (the first log line or pipeline call of the process,
// or the library's start-up, whichever comes first), then on or off. While they are being read
// they count as on, so the "off" line itself is written.
enum State : int { kUnread = 0, kOn = 1, kOff = 2 };
extern std::atomic<int> gState;
extern std::atomic<int> gLogLevel;
// Reads the switches if nobody has yet; the state after.
int readAtFirstUse();
}  // namespace switches

// One relaxed atomic load: cheap enough for every pipeline call.
inline bool recorderEnabled()
{
    int state = switches::gState.load(std::memory_order_relaxed);
    if (state == switches::kUnread) {
        state = switches::readAtFirstUse();
    }
    return state != switches::kOff;
}

inline RecorderLogLevel recorderLogLevel()
{
    if (switches::gState.load(std::memory_order_relaxed) == switches::kUnread) {
        (void)switches::readAtFirstUse();
    }
    return static_cast<RecorderLogLevel>(switches::gLogLevel.load(std::memory_order_relaxed));
}

// Reads both properties. Turning off is logged once, before the logging stops; turning back on
// is logged once too.
void readRecorderSwitches();

}  // namespace ost
