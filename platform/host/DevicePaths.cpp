#include "DevicePaths.h"

#include <cstdlib>
#include <mutex>

#include "HostPlatform.h"
#include "HostState.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
struct DeviceRootState {
    std::mutex mutex;
    std::string root GUARDED_BY(mutex);

    DeviceRootState()
    {
        const char* fromEnvironment = std::getenv("OST_DEVICE_ROOT");
        root = fromEnvironment ? fromEnvironment : "";
    }
};

DeviceRootState& state() { return ost::host::detail::immortal<DeviceRootState>(); }
}  // namespace

namespace ost::platform {
std::string devicePath(const std::string& absolutePath)
{
    return ost::host::deviceRoot() + absolutePath;
}
}  // namespace ost::platform

namespace ost::host {
void setDeviceRoot(const std::string& dir)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().root = dir;
}

std::string deviceRoot()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().root;
}
}  // namespace ost::host
