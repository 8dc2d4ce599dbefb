#include "HostPlatform.h"
#include "HostState.h"

namespace ost::host {
void resetAll()
{
    detail::resetClocks();
    detail::resetClock();
    detail::resetLog();
    detail::resetProperties();
    detail::resetTelvo();
    detail::resetEventBus();
    detail::resetSync();
    detail::resetThermal();
    detail::resetCamHalCmdUtils();
    detail::resetMedia();
    detail::resetTrace();
}
}  // namespace ost::host
