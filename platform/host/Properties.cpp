#include "Properties.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "HostPlatform.h"
#include "HostState.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
struct PropertyState {
    std::mutex mutex;
    std::map<std::string, std::string> values GUARDED_BY(mutex);
};

// Properties set before the process starts, as "key=value;key=value" in OST_HOST_PROPERTIES, so
// that what the library reads while it loads can be set (a device's persist.* values).
void seedFromEnvironment(PropertyState& seeded) NO_THREAD_SAFETY_ANALYSIS
{
    const char* text = std::getenv("OST_HOST_PROPERTIES");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const size_t end = rest.find(';');
        const std::string entry = rest.substr(0, end);
        rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && equals > 0) {
            seeded.values[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
    }
}

PropertyState& state()
{
    static PropertyState* const instance = [] {
        auto* seeded = new PropertyState();
        seedFromEnvironment(*seeded);
        return seeded;
    }();
    return *instance;
}

int copyValue(char* value, const std::string& text)
{
    // Longer text is cut so that the terminator still fits; the caller's buffer must have room for
    // up to PROPERTY_VALUE_MAX bytes.
    const size_t length = std::min(text.size(), static_cast<size_t>(PROPERTY_VALUE_MAX - 1));
    std::memcpy(value, text.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}
}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value)
{
    if (value == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // A null key counts as not found and leads to the default.
        auto found = key ? state().values.find(key) : state().values.end();
        // A property set to an empty string is still found, so it wins over the default.
        if (found != state().values.end()) {
            return copyValue(value, found->second);
        }
    }
    return copyValue(value, default_value ? default_value : "");
}

namespace ost::host {
void setProperty(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().values[key] = value;
}

void clearProperty(const std::string& key)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().values.erase(key);
}

namespace detail {
void resetProperties()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().values.clear();
}
}  // namespace detail
}  // namespace ost::host
