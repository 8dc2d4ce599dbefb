#define OST_LOG_TAG "ostrec"
// The run-time switches: two atomics, read everywhere, written at load and at each camera open.
#include "runtime/Switches.h"

#include <atomic>
#include <cstring>

#include "Properties.h"
#include "ostrec/RecorderLog.h"

namespace ost {
namespace {

// The switches are read at their first use, which is the first log line or pipeline call of the
// process, whichever unit's start-up makes it: so no line is written before the switch is known.
// While they are being read they count as on, so the "off" line itself gets written.
enum ReadState : int { kUnread, kReading, kRead };
std::atomic<int> gReadState{kUnread};
std::atomic<bool> gEnabled{true};
std::atomic<int> gLogLevel{static_cast<int>(RecorderLogLevel::Default)};

void readAtFirstUse()
{
    int expected = kUnread;
    if (gReadState.compare_exchange_strong(expected, kReading)) {
        readRecorderSwitches();
        gReadState.store(kRead);
    }
}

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

bool recorderEnabled()
{
    if (gReadState.load(std::memory_order_relaxed) == kUnread) {
        readAtFirstUse();
    }
    return gEnabled.load(std::memory_order_relaxed);
}

RecorderLogLevel recorderLogLevel()
{
    if (gReadState.load(std::memory_order_relaxed) == kUnread) {
        readAtFirstUse();
    }
    return static_cast<RecorderLogLevel>(gLogLevel.load(std::memory_order_relaxed));
}

void readRecorderSwitches()
{
    gLogLevel.store(static_cast<int>(logLevelOf(propertyValue(kLogLevelProperty))), std::memory_order_relaxed);
    const bool enabled = propertyValue(kEnableProperty) != "0";
    const bool wasEnabled = gEnabled.load(std::memory_order_relaxed);
    if (enabled == wasEnabled) {
        return;
    }
    if (!enabled) {
        OST_LOGI("ostrec is off (%s is 0): pipeline calls return at once, nothing is logged, reported or written",
                 kEnableProperty);
        gEnabled.store(false, std::memory_order_relaxed);
        return;
    }
    gEnabled.store(true, std::memory_order_relaxed);
    OST_LOGI("ostrec is on again (%s is not 0)", kEnableProperty);
}

namespace {
// Read while the library loads, even if nothing of its start-up logs.
const bool gSwitchesReadAtLoad = recorderEnabled();
}  // namespace

}  // namespace ost
