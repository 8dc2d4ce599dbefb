/*
 * Ends a test program whose watched work has stalled, after printing the stacks of its threads.
 * The constructor starts a watcher thread that wakes at least every 250 ms and compares the
 * progress counter with the value it last saw. Once the counter has stood still for the stall
 * bound, fail() asks gdb for the stacks or, if that does not succeed, signals the registered
 * threads one at a time. The destructor stops and joins the watcher.
 */
#include "Watchdog.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace ost::test {
namespace {

// Counts finished dumps, so that fail() can wait for one thread's stack before it signals the next
// and the two do not interleave.
std::atomic<int> gStacksWritten{0};

// Async-signal-safe enough for a dying test: backtrace(3) was primed before the first signal.
void writeOwnStack(int)
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    static const char kHeader[] = "\n--- thread stack ---\n";
    (void)!write(STDERR_FILENO, kHeader, sizeof(kHeader) - 1);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    gStacksWritten.fetch_add(1);
}

bool dumpWithGdb()
{
    const char* noGdb = std::getenv("OST_WATCHDOG_NO_GDB");  // forces the fallback (its own test)
    if (noGdb != nullptr && std::string(noGdb) == "1") {
        return false;
    }
    const std::string command = "command -v gdb >/dev/null 2>&1 && timeout 60 gdb -q -batch -p " +
                                std::to_string(::getpid()) + " -ex 'thread apply all bt' 1>&2";
    return std::system(command.c_str()) == 0;
}

}  // namespace

Watchdog::Watchdog(std::string what, std::chrono::seconds stall) : mWhat(std::move(what)), mStall(stall)
{
    void* primer[1];
    (void)backtrace(primer, 1);  // loads the unwinder now, not inside a signal handler
    struct sigaction action = {};
    action.sa_handler = writeOwnStack;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    // Started last, once the handler is installed, because the watcher may send SIGUSR2.
    mWatcher = std::thread([this] { watch(); });
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mWatcher.join();
}

void Watchdog::registerThisThread()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mThreads.push_back(pthread_self());
}

void Watchdog::watch()
{
    std::unique_lock<std::mutex> lock(mMutex);
    unsigned long seen = mProgress.load();
    auto lastChange = std::chrono::steady_clock::now();
    while (!mStopping) {
        mWake.wait_for(lock, std::chrono::milliseconds(250));
        const unsigned long now = mProgress.load();
        if (now != seen) {
            seen = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange >= mStall) {
            // fail() locks the same mutex to copy the thread list, so keeping it here would
            // deadlock.
            lock.unlock();
            fail();
        }
    }
}

void Watchdog::fail()
{
    std::fprintf(stderr, "watchdog: %s made no progress for %lld s; every thread's stack follows\n", mWhat.c_str(),
                 static_cast<long long>(mStall.count()));
    std::fflush(stderr);
    if (!dumpWithGdb()) {
        std::vector<pthread_t> threads;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            threads = mThreads;
        }
        for (pthread_t thread : threads) {
            const int before = gStacksWritten.load();
            if (pthread_kill(thread, SIGUSR2) != 0) {
                continue;
            }
            // A thread that does not run its handler within 2 s is passed over, so it cannot hold
            // back the remaining stacks.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (gStacksWritten.load() == before && std::chrono::steady_clock::now() < bound) {
                std::this_thread::yield();
            }
        }
    }
    std::fprintf(stderr, "watchdog: %s failed\n", mWhat.c_str());
    std::fflush(stderr);
    // Skips static destructors and exit handlers, which could block on the stalled threads.
    std::_Exit(1);
}

}  // namespace ost::test
