#pragma once
// Calls the library drops or cannot use: each gives a log line, at most once per launch and
// reason (every time at the "verbose" log level), and a CallIgnored record for the observer.
#include <string>

#include "ostrec/RecorderObserver.h"

namespace ost::observer {

// `call` is the pipeline's call (a name of <ostrec/CameraHal.h>), `camera` the camera it named
// (-1: none), `detail` what it carried. Takes no lock of the monitors; may be called with one held.
void callIgnored(const char* call, int camera, IgnoreReason reason, const std::string& detail = std::string());

// The record only, for a call whose dropping the library already logs in a line of its own.
void recordIgnoredCall(const char* call, int camera, IgnoreReason reason, const std::string& detail = std::string());

// A launch began: each reason may be logged once more.
void newLaunchForIgnoredCalls();

}  // namespace ost::observer
