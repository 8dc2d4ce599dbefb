/*
 * Blocks SIGINT and SIGTERM in the calling thread and in those it starts later, and lets one
 * detached thread wait for them. That thread and the normal code share a single record of
 * temporary paths and the running child, guarded by one mutex. runChild and the temporary
 * functions keep the record current; on a signal the waiting thread locks it for good, ends the
 * child, deletes the paths and exits.
 */
#include "Interrupt.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace ostrec {
namespace {

// What an interrupt cleans up; the interrupt thread holds the mutex from the signal to the end.
struct Leftovers {
    std::mutex mutex;
    std::set<std::string> temporaries;  // guarded by mutex
    pid_t child = -1;                   // the running child, -1 when none; guarded by mutex
};

Leftovers& leftovers()
{
    static Leftovers* const instance = new Leftovers;  // used until _exit, never destroyed
    return *instance;
}

sigset_t interruptSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

[[noreturn]] void cleanUpAndExit(int signal)
{
    Leftovers& state = leftovers();
    state.mutex.lock();  // kept: nothing else runs its cleanup or starts a child any more
    if (state.child > 0) {
        kill(state.child, SIGKILL);
        // Reaping the child makes sure it has ended before its directories are deleted, so it
        // cannot write into them again. EINTR just repeats the wait.
        while (waitpid(state.child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (const std::string& path : state.temporaries) {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    // Skips destructors and exit handlers, which could otherwise wait for the mutex still held
    // here.
    _exit(128 + signal);
}

}  // namespace

void handleInterrupts()
{
    const sigset_t signals = interruptSignals();
    // Must come before the thread starts, since a new thread inherits this mask and sigwait needs
    // the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    (void)leftovers();
    std::thread([signals] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        cleanUpAndExit(signal);
    }).detach();
}

void rememberTemporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(leftovers().mutex);
    leftovers().temporaries.insert(path);
}

void forgetTemporary(const std::string& path)
{
    std::lock_guard<std::mutex> lock(leftovers().mutex);
    leftovers().temporaries.erase(path);
}

int runChild(const std::function<pid_t()>& spawn)
{
    Leftovers& state = leftovers();
    pid_t child = -1;
    {
        // Held across the spawn and the store, so a cleanup sees either no child yet or its pid.
        std::lock_guard<std::mutex> lock(state.mutex);
        child = spawn();
        if (child <= 0) {
            return -1;
        }
        state.child = child;
    }
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.child = -1;
    return waited == child ? status : -1;
}

void childSignalDefaults(void* attributes)
{
    auto* attr = static_cast<posix_spawnattr_t*>(attributes);
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = interruptSignals();
    // The blocked mask would otherwise be inherited across the spawn.
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &defaults);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace ostrec
