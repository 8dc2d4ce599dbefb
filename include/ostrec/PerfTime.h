#pragma once
// The library's clock for every stamp and key: the platform's wall-clock time of day in
// microseconds since the Unix epoch. A time stamp, not an interval clock: it jumps when the
// system time is set. A snapshot's key (bindFrameDropDetector) is this clock in milliseconds.
#include "ostrec/Export.h"

namespace ost {

OSTREC_EXPORT unsigned long getPerfTime();

}  // namespace ost
