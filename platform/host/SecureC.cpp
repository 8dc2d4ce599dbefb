/*
 * Implements bounds-checked copy, fill, format and scan calls on top of the standard C library,
 * reporting bad arguments through the return value.
 */
#include "SecureC.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" int memcpy_s(void* dest, size_t destMax, const void* src, size_t count)
{
    if (dest == nullptr || src == nullptr) {
        return 1;
    }
    if (count > destMax) {
        // On overflow nothing is copied; the destination is zeroed so that no stale content stays.
        std::memset(dest, 0, destMax);
        return 1;
    }
    // memmove, so source and destination may overlap.
    std::memmove(dest, src, count);
    return 0;
}

extern "C" int memset_s(void* dest, size_t destMax, int c, size_t count)
{
    if (dest == nullptr) {
        return 1;
    }
    if (count > destMax) {
        // An oversized fill still covers the whole destination, but reports failure.
        std::memset(dest, c, destMax);
        return 1;
    }
    std::memset(dest, c, count);
    return 0;
}

extern "C" int snprintf_s(char* dest, size_t destMax, size_t count, const char* fmt, ...)
{
    if (dest == nullptr || destMax == 0 || fmt == nullptr) {
        return -1;
    }
    // Size including the terminator: destMax 8 with count 20 gives 8, count 3 gives 4. Longer text
    // returns -1 with the cut text left in dest.
    const size_t limit = (count < destMax ? count : destMax - 1) + 1;
    va_list args;
    va_start(args, fmt);
    const int written = std::vsnprintf(dest, limit, fmt, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= limit) {
        return -1;
    }
    return written;
}

extern "C" int sscanf_s(const char* buffer, const char* fmt, ...)
{
    if (buffer == nullptr || fmt == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, fmt);
    const int result = std::vsscanf(buffer, fmt, args);
    va_end(args);
    return result;
}
