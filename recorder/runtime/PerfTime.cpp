// The library's clock for stamps and keys.
#include "ostrec/PerfTime.h"

#include <sys/time.h>

#include "WallClock.h"

namespace ost {

unsigned long getPerfTime()
{
    struct timeval now = {};
    platform::wallClockGettimeofday(&now);
    return static_cast<unsigned long>(now.tv_sec) * 1000000UL + static_cast<unsigned long>(now.tv_usec);
}

}  // namespace ost
