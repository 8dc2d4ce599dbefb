#define OST_LOG_TAG "ostrec"
// The run-time switches: two atomics, read everywhere, written at load and at each camera open.
#include "runtime/Switches.h"

#include <string>

#include "Properties.h"
#include "ostrec/RecorderLog.h"

namespace ost {
namespace switches {

std::atomic<int> gState{kUnread};
std::atomic<int> gLogLevel{static_cast<int>(RecorderLogLevel::Default)};

namespace {
// Set by the one thread that reads the switches first; the others see kUnread and count the
// switches as on meanwhile.
std::atomic<bool> gReading{false};
}  // namespace

int readAtFirstUse()
{
    if (!gReading.exchange(true)) {
        readRecorderSwitches();
    }
    const int state = gState.load(std::memory_order_relaxed);
    return state == kUnread ? kOn : state;
}

}  // namespace switches

namespace {

std::string propertyValue(const char* key)
{
    char value[PROPERTY_VALUE_MAX] = {};
    (void)property_get(key, value, "");
    value[PROPERTY_VALUE_MAX - 1] = '\0';
    return value;
}

RecorderLogLevel logLevelOf(const std::string& text)
{
    if (text == "error" || text == "errors") {
        return RecorderLogLevel::Errors;
    }
    if (text == "verbose") {
        return RecorderLogLevel::Verbose;
    }
    return RecorderLogLevel::Default;
}

}  // namespace

void readRecorderSwitches()
{
    using namespace switches;
    gLogLevel.store(static_cast<int>(logLevelOf(propertyValue(kLogLevelProperty))), std::memory_order_relaxed);
    const bool enabled = propertyValue(kEnableProperty) != "0";
    const bool wasEnabled = gState.load(std::memory_order_relaxed) != kOff;
    if (enabled && !wasEnabled) {
        gState.store(kOn, std::memory_order_relaxed);
        OST_LOGI("ostrec is on again (%s is not 0)", kEnableProperty);
    } else if (!enabled && wasEnabled) {
        OST_LOGI("ostrec is off (%s is 0): pipeline calls return at once, nothing is logged, reported or written",
                 kEnableProperty);
        gState.store(kOff, std::memory_order_relaxed);
    } else {
        gState.store(enabled ? kOn : kOff, std::memory_order_relaxed);
    }
}

namespace {
// Read while the library loads, even if nothing of its start-up logs.
const bool gSwitchesReadAtLoad = recorderEnabled();
}  // namespace

}  // namespace ost
