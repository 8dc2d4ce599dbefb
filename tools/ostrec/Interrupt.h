#pragma once
// What an interrupted run must not leave behind. SIGINT and SIGTERM are taken by one thread of the
// tool: it stops the engine that runs, removes the temporary directories that exist and ends the
// tool with 128 + the signal's number (130, 143).
#include <sys/types.h>

#include <functional>
#include <string>

namespace ostrec {

// Call first in main, before any thread or child starts: blocks both signals in every thread of
// the tool and starts the thread that waits for them.
void handleInterrupts();

// A temporary directory removed when the tool is interrupted (until it is forgotten again).
void rememberTemporary(const std::string& path);
void forgetTemporary(const std::string& path);

// Starts a child with `spawn` (which returns its pid or -1) so that an interrupt never misses it,
// waits for it and returns its wait status (-1 when it could not be waited for). The child gets
// both signals back unblocked (the spawn attributes of childSignalDefaults).
int runChild(const std::function<pid_t()>& spawn);

// Sets up spawn attributes so that a child starts with the default handling of SIGINT and SIGTERM
// and no signal blocked. `attributes` points at a posix_spawnattr_t.
void childSignalDefaults(void* attributes);

}  // namespace ostrec
