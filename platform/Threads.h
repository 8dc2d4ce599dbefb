#pragma once
// The calling thread's id, and the start of the threads the library runs its own work on. Every
// thread it starts goes through startThread, which names it (the name shows in the kernel's task
// list, in traces and in a debugger) and, on the host, makes it known to the driven clocks.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ost::platform {

// The calling thread's id: the kernel's (gettid) on the device; on the host a number the host
// gives each thread when it first asks (1, 2, ...), the same in every run of the same program.
uint64_t threadId();

// Made by the thread that starts one of the library's threads (its pool's workers, the timer
// queue's worker) before the thread is created, and moved into it; the new thread calls enter()
// first thing. On the device it does nothing. On the host the clocks (HostPlatform.h) know the
// thread from the moment the start is made: driveClocks() waits until it waits, and while the
// clocks are driven it takes its turn from then on, not from whenever the system happens to run
// it. A start whose thread never runs (it could not be created) is forgotten when destroyed.
#if defined(__ANDROID__) || defined(OSTREC_DEVICE_PLATFORM)

struct ThreadStart {
    void enter() {}
};

#else

class ThreadStart {
public:
    ThreadStart();
    ThreadStart(ThreadStart&& other) noexcept : mPending(other.mPending) { other.mPending = nullptr; }
    ThreadStart& operator=(ThreadStart&&) = delete;
    ThreadStart(const ThreadStart&) = delete;
    ThreadStart& operator=(const ThreadStart&) = delete;
    ~ThreadStart();

    void enter();

private:
    void* mPending = nullptr;  // the new thread's place with the driven clocks, until it enters
};

#endif

// The 15 characters of a thread name that both libcs (bionic and glibc) accept; a longer name is
// refused and would leave the thread unnamed.
inline std::string kernelThreadName(const char* name)
{
    constexpr std::size_t kMaxThreadNameLength = 15;
    std::string kept = name != nullptr ? name : "";
    if (kept.size() > kMaxThreadNameLength) {
        kept.resize(kMaxThreadNameLength);
    }
    return kept;
}

// Starts `body` on a new thread named `name`, entered as a ThreadStart says. Throws
// std::system_error, as std::thread does, when the thread cannot be created.
std::thread startThread(const char* name, std::function<void()> body);

}  // namespace ost::platform
