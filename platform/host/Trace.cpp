// The host's trace: the camera tag is off until a test turns it on; markers are kept in memory
// with their thread's name and the wall clock.
#include "Trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <mutex>
#include <vector>

#include "HostPlatform.h"
#include "HostState.h"
#include "WallClock.h"
#include "ostrec/ThreadAnnotations.h"

namespace {
struct TraceState {
    std::atomic<uint64_t> enabledTags{0};
    std::mutex mutex;
    std::vector<ost::host::TraceMarker> markers GUARDED_BY(mutex);
};

TraceState& state() { return ost::host::detail::immortal<TraceState>(); }

// The name of the calling thread, read once per thread.
const std::string& threadName()
{
    thread_local const std::string name = [] {
        char read[32] = {};
        (void)pthread_getname_np(pthread_self(), read, sizeof(read));
        return std::string(read);
    }();
    return name;
}

// As atrace writes each marker to the kernel's trace_marker file, the host writes it to
// /dev/null: a marker costs one write(2) here too.
void writeMarkerLine(char kind, const char* name, int32_t value)
{
    static const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static const int pid = getpid();
    char line[256];
    const int length = kind == 'C' ? std::snprintf(line, sizeof(line), "C|%d|%s|%d", pid, name, value)
                                   : std::snprintf(line, sizeof(line), "%c|%d|%s", kind, pid, name);
    if (sink >= 0 && length > 0) {
        (void)!write(sink, line, static_cast<size_t>(std::min<int>(length, sizeof(line) - 1)));
    }
}

void keep(ost::host::TraceMarker::Kind kind, const char* name, int32_t value)
{
    using Kind = ost::host::TraceMarker::Kind;
    writeMarkerLine(kind == Kind::Begin ? 'B' : kind == Kind::End ? 'E' : 'C', name != nullptr ? name : "", value);
    ost::host::TraceMarker marker;
    marker.kind = kind;
    marker.name = name != nullptr ? name : "";
    marker.value = value;
    marker.thread = threadName();
    struct timeval now = {};
    ost::platform::wallClockGettimeofday(&now);
    marker.at = static_cast<uint64_t>(now.tv_sec) * 1000000ULL + static_cast<uint64_t>(now.tv_usec);
    std::lock_guard<std::mutex> lock(state().mutex);
    state().markers.push_back(std::move(marker));
}
}  // namespace

extern "C" uint64_t atrace_get_enabled_tags()
{
    return state().enabledTags.load(std::memory_order_relaxed);
}

extern "C" void atrace_begin_body(const char* name)
{
    keep(ost::host::TraceMarker::Kind::Begin, name, 0);
}

extern "C" void atrace_end_body()
{
    keep(ost::host::TraceMarker::Kind::End, nullptr, 0);
}

extern "C" void atrace_int_body(const char* name, int32_t value)
{
    keep(ost::host::TraceMarker::Kind::Counter, name, value);
}

namespace ost::host {

void setCameraTracing(bool on)
{
    state().enabledTags.store(on ? static_cast<uint64_t>(ATRACE_TAG_CAMERA) : 0, std::memory_order_relaxed);
}

std::vector<TraceMarker> traceMarkers()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().markers;
}

void clearTraceMarkers()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().markers.clear();
}

namespace detail {
void resetTrace()
{
    setCameraTracing(false);
    clearTraceMarkers();
}
}  // namespace detail

}  // namespace ost::host
