// The device's threads: std::thread, named through pthread_setname_np.
#include "Threads.h"

#include <pthread.h>

#include <utility>

namespace ost::platform {

std::thread startThread(const char* name, std::function<void()> body)
{
    return std::thread([kept = kernelThreadName(name), body = std::move(body)]() {
        (void)pthread_setname_np(pthread_self(), kept.c_str());
        body();
    });
}

}  // namespace ost::platform
