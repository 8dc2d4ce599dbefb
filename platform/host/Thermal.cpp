/*
 * Provides a thermal observer whose level and availability are set by tests. ThermalService hands
 * out one shared observer, and the settings are atomics, so no lock is needed.
 */
#include <atomic>
#include <cstdlib>
#include <string>

#include "HostPlatform.h"
#include "HostState.h"
#include "ThermalService.h"

namespace {
// The observer is available unless the variable is exactly "1"; unset or any other value leaves it
// on.
bool observerAvailableAtStart()
{
    const char* value = std::getenv("OST_HOST_NO_THERMAL");
    return !(value && std::string(value) == "1");
}

class HostThermalObserver : public CameraHalThermal::ThermalEscapeObserver {
public:
    int GetThermalLevel() override { return level.load(); }
    std::atomic<int> level{0};
};

struct ThermalState {
    std::atomic<bool> available{observerAvailableAtStart()};
    std::shared_ptr<HostThermalObserver> observer = std::make_shared<HostThermalObserver>();
};

ThermalState& state() { return ost::host::detail::immortal<ThermalState>(); }
}  // namespace

namespace CameraHalThermal {
ThermalService* ThermalService::GetInstance()
{
    static ThermalService* instance = new ThermalService();
    return instance;
}

std::shared_ptr<ThermalEscapeObserver> ThermalService::GetThermalEscapeObserver(const std::string& name)
{
    // An unknown name and a switched-off observer look the same to the caller: a null pointer.
    if (name != "thermalLevel" || !state().available.load()) {
        return nullptr;
    }
    // The same object each time, so a level set later also shows through pointers handed out
    // earlier, even after availability is turned off.
    return state().observer;
}
}  // namespace CameraHalThermal

namespace ost::host {
void setThermalObserverAvailable(bool on) { state().available.store(on); }
void setThermalLevel(int level) { state().observer->level.store(level); }

namespace detail {
void resetThermal()
{
    // Goes back to what the environment asks for, not simply to true.
    state().available.store(observerAvailableAtStart());
    state().observer->level.store(0);
}
}  // namespace detail
}  // namespace ost::host
