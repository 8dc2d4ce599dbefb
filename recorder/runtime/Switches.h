#pragma once
// The library's run-time switches, system properties of the vendor namespace read while the
// library loads and again at every camera open:
//   "persist.vendor.camera.ostrec.enable"    "0": off, anything else or unset: on. Off, every
//       pipeline call returns at once, and nothing is logged, reported or written.
//   "persist.vendor.camera.ostrec.loglevel"  "error" (errors only), "verbose" (also every
//       repetition of an ignored call), anything else or unset: the default lines. A level keeps
//       or drops whole lines; it never changes the text of a line it keeps.
namespace ost {

inline constexpr const char kEnableProperty[] = "persist.vendor.camera.ostrec.enable";
inline constexpr const char kLogLevelProperty[] = "persist.vendor.camera.ostrec.loglevel";

enum class RecorderLogLevel : int { Errors = 0, Default = 1, Verbose = 2 };

// One relaxed atomic load each: cheap enough for every pipeline call.
bool recorderEnabled();
RecorderLogLevel recorderLogLevel();

// Reads both properties. Turning off is logged once, before the logging stops; turning back on
// is logged once too.
void readRecorderSwitches();

}  // namespace ost
