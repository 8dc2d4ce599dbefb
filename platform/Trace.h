#pragma once
// The platform's trace (systrace, Perfetto's atrace data source): slices, instants and counters
// under the camera's tag.
//
// On the device these come from libcutils' own <cutils/trace.h>. Elsewhere the declarations below
// stand in for it; they are the header's, token for token (tests/platform/NdkDeclarationsCheck.cpp
// compares them). While the camera tag is off, each marker costs one read of the enabled tags.
#include <cstdint>

#if defined(__ANDROID__)
#include <cutils/trace.h>
#else
#define ATRACE_TAG_CAMERA (1 << 10)

extern "C" {
uint64_t atrace_get_enabled_tags();
void atrace_begin_body(const char* name);
void atrace_end_body();
void atrace_int_body(const char* name, int32_t value);
}
#endif

namespace ost::platform {

inline bool cameraTraceEnabled()
{
    return (atrace_get_enabled_tags() & ATRACE_TAG_CAMERA) != 0;
}

// Begin and end of a slice on the calling thread; an end closes the thread's innermost slice.
inline void traceBegin(const char* name)
{
    if (cameraTraceEnabled()) {
        atrace_begin_body(name);
    }
}

inline void traceEnd()
{
    if (cameraTraceEnabled()) {
        atrace_end_body();
    }
}

// An instant event: a slice that ends where it begins (this libcutils has no instant of its own).
inline void traceInstant(const char* name)
{
    if (cameraTraceEnabled()) {
        atrace_begin_body(name);
        atrace_end_body();
    }
}

inline void traceCounter(const char* name, int32_t value)
{
    if (cameraTraceEnabled()) {
        atrace_int_body(name, value);
    }
}

}  // namespace ost::platform
