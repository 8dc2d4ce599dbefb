#include "CamHalCmdUtils.h"

#include <mutex>
#include <optional>

#include "HostPlatform.h"
#include "HostState.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
struct ClickState {
    std::mutex mutex;
    std::optional<int64_t> lastClickDown GUARDED_BY(mutex);
};

ClickState& state() { return ost::host::detail::immortal<ClickState>(); }
}  // namespace

void CamHalCmdUtils::SetClickDownTime(int64_t ms)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lastClickDown = ms;
}

namespace ost::host {
std::optional<int64_t> lastClickDownTime()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lastClickDown;
}

namespace detail {
void resetCamHalCmdUtils()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lastClickDown.reset();
}
}  // namespace detail
}  // namespace ost::host
