// The report timer's delay, shared by every TimerControl instantiation.
#include "TimerControl.h"

namespace ost {
namespace {
// Atomic because the setter and the reader may run on different threads.
std::atomic<unsigned long> gReportDelayMsForTesting{0};  // 0: REPORT_DELAY_SECONDS
}

// A non-zero override wins; storing 0 brings REPORT_DELAY_SECONDS back, so a delay of 0 ms cannot
// be asked for.
unsigned long reportTimerDelayMs()
{
    const unsigned long overridden = gReportDelayMsForTesting.load();
    return overridden != 0 ? overridden : static_cast<unsigned long>(REPORT_DELAY_SECONDS) * 1000UL;
}

void setReportTimerDelayMsForTesting(unsigned long delayMs)
{
    gReportDelayMsForTesting.store(delayMs);
}
}  // namespace ost
