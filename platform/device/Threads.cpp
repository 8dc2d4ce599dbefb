// The device's thread ids: the kernel's.
#include "Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ost::platform {
uint64_t threadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }
}  // namespace ost::platform
