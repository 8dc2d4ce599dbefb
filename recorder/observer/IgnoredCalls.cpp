#define OST_LOG_TAG "ostrec"
// Ignored calls: one atomic mask of the reasons logged in the current launch.
#include "observer/IgnoredCalls.h"

#include <atomic>
#include <cstdint>

#include "observer/RecorderObserverInternal.h"
#include "ostrec/RecorderLog.h"
#include "runtime/Switches.h"

namespace ost::observer {
namespace {

std::atomic<uint32_t> gLoggedThisLaunch{0};

// True for the first call of `reason` in this launch (and for every call at the verbose level).
bool firstThisLaunch(IgnoreReason reason)
{
    const uint32_t bit = 1u << static_cast<uint32_t>(reason);
    const bool first = (gLoggedThisLaunch.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    return first || recorderLogLevel() == RecorderLogLevel::Verbose;
}

}  // namespace

void callIgnored(const char* call, int camera, IgnoreReason reason, const std::string& detail)
{
    if (firstThisLaunch(reason)) {
        OST_LOGW("call ignored: %s(camera %d%s%s): %s", call, camera, detail.empty() ? "" : ", ", detail.c_str(),
                 toString(reason));
    }
    recordIgnoredCall(call, camera, reason, detail);
}

void recordIgnoredCall(const char* call, int camera, IgnoreReason reason, const std::string& detail)
{
    if (active()) {
        post(CallIgnored{now(), call, camera, reason, detail}, &RecorderObserver::onCallIgnored);
    }
}

void newLaunchForIgnoredCalls()
{
    gLoggedThisLaunch.store(0, std::memory_order_relaxed);
}

}  // namespace ost::observer
