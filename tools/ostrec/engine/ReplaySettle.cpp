// The engine's wait after each step: until the framework events, the library's pool jobs and the
// observer's records that the step set off have all run or arrived, within a bound.
#include <chrono>
#include <set>
#include <string>

#include "ostrec/FrameDropMonitor.h"
#include "HostPlatform.h"
#include "ostrec/RecorderObserver.h"
#include "ReplayInternal.h"
#include "ostrec/OrmThreadManager.h"

namespace ostrec::engine {
namespace {

constexpr auto kSettleBound = std::chrono::seconds(20);

// Calls of the launch monitor that publish no framework event and close no frame-drop node. The
// launch monitor queues pool jobs only when a launch ends (pushJob2Queue): the observer's record
// of the judged launch tells whether it did.
const std::set<std::string> kCallsWithoutDeferredWork = {
    "appName",  "configure",    "begin",          "end",     "scopeBegin", "scopeEnd",   "qrScan",
    "preLaunch", "scanFlag",    "request",        "thermalLevel", "cpuScene", "sensorPosition", "vcmCode",
    "satStatus", "firstFrameTime", "closeTime",   "shellTemperature", "deviceThermal", "telvo"};

}  // namespace

void Replayer::settle(const std::string& call)
{
    if (kCallsWithoutDeferredWork.count(call) == 0) {
        ost::host::drainEvents();
        if (!mFrames->waitForPendingJobs(kSettleBound)) {
            mWarnings.push_back("the frame-drop monitor's jobs did not finish within " +
                                std::to_string(kSettleBound.count()) + " s");
        }
    }
    waitForRecords();
    if (!mObserver.waitForLaunchJobs(kSettleBound)) {
        mWarnings.push_back("the launch monitor's jobs did not finish within " +
                            std::to_string(kSettleBound.count()) + " s");
    }
    waitForRecords();
}

void Replayer::settle()
{
    for (int round = 0; round < 2; ++round) {
        ost::host::drainEvents();
        if (!ost::GetThreadPool().waitForIdle(kSettleBound)) {
            mWarnings.push_back("the library's jobs did not finish within " +
                                std::to_string(kSettleBound.count()) + " s");
        }
    }
    waitForRecords();
}

void Replayer::waitForRecords()
{
    if (!ost::waitForRecorderObserver(static_cast<unsigned long>(kSettleBound.count()) * 1000UL)) {
        mWarnings.push_back("the library's observer records did not arrive within " +
                            std::to_string(kSettleBound.count()) + " s");
    }
}

}  // namespace ostrec::engine
