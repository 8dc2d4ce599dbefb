#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "HostState.h"
#include "PlatformLog.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
// Oldest lines are dropped beyond this, so a long replay cannot grow without bound.
constexpr size_t MAX_KEPT_LINES = 200000;

struct LogState {
    std::atomic<bool> kept{true};  // lines are formatted and kept (else dropped unread)
    std::mutex mutex;
    std::vector<ost::host::LogLine> lines GUARDED_BY(mutex);
    bool echo GUARDED_BY(mutex) = false;

    // The environment is read once, when the state is first used: echo starts on when OST_LOG_ECHO
    // is exactly "1". setLogEcho can change it later.
    LogState()
    {
        const char* env = std::getenv("OST_LOG_ECHO");
        echo = env && std::string(env) == "1";
    }
};

LogState& state() { return ost::host::detail::immortal<LogState>(); }

std::string formatV(const char* fmt, va_list args)
{
    va_list copy;
    // The measuring pass uses up its va_list, so it runs on a copy and leaves args intact for the
    // real pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Covers a formatting error (negative) as well as text that expands to nothing (zero).
    if (needed <= 0) {
        return {};
    }
    // One extra byte for the terminator vsnprintf writes, cut off again below: "%d" with 42 needs
    // 2, gets 3 bytes and ends as a string of 2.
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

// The match is exact, including the blanks that pad a tag inside its brackets; an unlisted or
// empty tag gives the default priority.
int priorityOfLevel(const std::string& level)
{
    if (level == "[VERBOSE]:") return ANDROID_LOG_VERBOSE;
    if (level == "[INFO   ]:") return ANDROID_LOG_INFO;
    if (level == "[WARNING]:") return ANDROID_LOG_WARN;
    if (level == "[ERROR  ]:") return ANDROID_LOG_ERROR;
    return ANDROID_LOG_DEFAULT;
}

char priorityLetter(int priority)
{
    switch (priority) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
    }
}

void keep(ost::host::LogLine line)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    if (state().echo) {
        if (line.sink == ost::host::Sink::Android) {
            std::fprintf(stderr, "%c %s: %s\n", priorityLetter(line.priority), line.tag.c_str(), line.text.c_str());
        } else {
            std::fprintf(stderr, "ZELK %s %s\n", line.level.c_str(), line.text.c_str());
        }
    }
    // Drops a tenth at once because erasing from the front of a vector shifts all that remains. At
    // 200000 lines the oldest 20000 go, and the list holds 180001 after the append.
    if (state().lines.size() >= MAX_KEPT_LINES) {
        state().lines.erase(state().lines.begin(), state().lines.begin() + MAX_KEPT_LINES / 10);
    }
    state().lines.push_back(std::move(line));
}
}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    if (!state().kept.load(std::memory_order_relaxed)) {
        return 0;
    }
    va_list args;
    va_start(args, fmt);
    std::string text = formatV(fmt, args);
    va_end(args);
    const int length = static_cast<int>(text.size());
    keep({ost::host::Sink::Android, prio, tag ? tag : "", "", std::move(text)});
    return length;
}

extern "C" void ZELK_AddData(const char* level, const char* fmt, ...)
{
    if (!state().kept.load(std::memory_order_relaxed)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::string text = formatV(fmt, args);
    va_end(args);
    const std::string levelTag = level ? level : "";
    keep({ost::host::Sink::Diagnostic, priorityOfLevel(levelTag), "", levelTag, std::move(text)});
}

namespace ost::host {
// Hands out a copy, so callers can go through it without the lock while other threads keep
// logging.
std::vector<LogLine> logLines()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lines;
}

void clearLog()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lines.clear();
}

// Counts matching lines, not occurrences: a line holding the fragment twice counts once, and an
// empty fragment matches each line of the sink.
size_t countLog(const std::string& fragment, Sink sink)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    size_t count = 0;
    for (const LogLine& line : state().lines) {
        if (line.sink == sink && line.text.find(fragment) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void setLogKept(bool on) { state().kept.store(on); }

void setLogEcho(bool on)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().echo = on;
}

namespace detail {
void resetLog()
{
    setLogKept(true);
    clearLog();
}
}  // namespace detail
}  // namespace ost::host
