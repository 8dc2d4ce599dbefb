#pragma once
// The threads of the library. Every thread it starts goes through startThread, which names it:
// the name shows in the kernel's task list, in traces and in a debugger.
#include <functional>
#include <string>
#include <thread>

namespace ost::platform {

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

// Starts `body` on a new thread named `name`. Throws std::system_error, as std::thread does, when
// the thread cannot be created.
std::thread startThread(const char* name, std::function<void()> body);

}  // namespace ost::platform
