// The device's threads: std::thread, named through pthread_setname_np; thread ids are the kernel's.
#include "Threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace ost::platform {

uint64_t threadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::thread startThread(const char* name, std::function<void()> body)
{
    return std::thread([kept = kernelThreadName(name), body = std::move(body), start = ThreadStart()]() mutable {
        start.enter();
        (void)pthread_setname_np(pthread_self(), kept.c_str());
        body();
    });
}

}  // namespace ost::platform
