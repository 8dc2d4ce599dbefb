// The host's threads: as on the device, and each start noted for the tests (startedThreads()).
#include "Threads.h"

#include <pthread.h>

#include <mutex>
#include <utility>
#include <vector>

#include "HostPlatform.h"
#include "HostState.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
struct StartedThreads {
    std::mutex mutex;
    std::vector<std::string> names GUARDED_BY(mutex);  // in start order, never cleared
};

StartedThreads& started() { return ost::host::detail::immortal<StartedThreads>(); }
}  // namespace

namespace ost::platform {

std::thread startThread(const char* name, std::function<void()> body)
{
    std::string kept = kernelThreadName(name);
    std::thread thread([kept, body = std::move(body), start = ThreadStart()]() mutable {
        start.enter();
        (void)pthread_setname_np(pthread_self(), kept.c_str());
        body();
    });
    std::lock_guard<std::mutex> lock(started().mutex);
    started().names.push_back(std::move(kept));
    return thread;
}

}  // namespace ost::platform

namespace ost::host {

std::vector<std::string> startedThreads()
{
    std::lock_guard<std::mutex> lock(started().mutex);
    return started().names;
}

}  // namespace ost::host
