// The report timer's delay, shared by every TimerControl instantiation.
#include "ostrec/TimerControl.h"

namespace ost {
namespace {
std::atomic<unsigned long> gReportDelayMsForTesting{0};  // 0: REPORT_DELAY_SECONDS
}

unsigned long reportTimerDelayMs()
{
    const unsigned long overridden = gReportDelayMsForTesting.load();
    return overridden != 0 ? overridden : static_cast<unsigned long>(REPORT_DELAY_SECONDS) * 1000UL;
}

void setReportTimerDelayMsForTesting(unsigned long delayMs)
{
    gReportDelayMsForTesting.store(delayMs);
}

ReportVerdict awaitReportVerdict(std::future<int>& answer)
{
    ReportVerdict verdict;
    if (!answer.valid()) {
        return verdict;
    }
    switch (platform::waitFor(answer, REPORT_VERDICT_WAIT)) {
        case std::future_status::ready:
            verdict.status = 0;
            verdict.value = answer.get();
            verdict.kind = verdict.value == 0 ? ReportVerdict::Accepted : ReportVerdict::Refused;
            break;
        case std::future_status::timeout:
            verdict.status = 1;
            break;
        case std::future_status::deferred:
            verdict.status = 2;
            break;
    }
    return verdict;
}
}  // namespace ost
