#pragma once
// A watchdog for tests whose threads may deadlock: when the watched work makes no progress for the
// stall bound, it writes every thread's stack to stderr and ends the test program with a failure.
// Stacks come from gdb ("thread apply all bt") where gdb is installed, otherwise from each
// registered thread itself (backtrace(3) in a signal handler; also with OST_WATCHDOG_NO_GDB=1): a
// best effort either way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace ost::test {

class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::seconds stall = std::chrono::seconds(10));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Called by the watched threads whenever they have done a piece of work.
    void progress() { mProgress.fetch_add(1, std::memory_order_relaxed); }
    // Lets the fallback dump reach the calling thread.
    void registerThisThread();

private:
    void watch();
    [[noreturn]] void fail();

    const std::string mWhat;
    const std::chrono::seconds mStall;
    std::atomic<unsigned long> mProgress{0};
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStopping = false;                // guarded by mMutex
    std::vector<pthread_t> mThreads;       // guarded by mMutex
    std::thread mWatcher;
};

}  // namespace ost::test
