#pragma once
#include <cstddef>

// Bounded C functions of the platform's secure C library. Neither bionic nor glibc has them (C11
// Annex K's snprintf_s, where a libc has it, takes no count): on the device the vendor's secure C
// library provides them (the shared library libsec_shared, see Android.bp); on the host,
// platform/host/SecureC.cpp. The library declares them here only, never through a libc header.
// Each returns 0 on success and a non-zero value when the destination is too small or an argument
// is invalid; a failed call leaves a terminated (possibly empty) destination string where one
// applies.
extern "C" {
int memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
int memset_s(void* dest, size_t destMax, int c, size_t count);
// Formats at most `count` characters into `dest` (of `destMax` bytes); returns the number of
// characters written, or -1 when the text did not fit (dest then holds the truncated text).
int snprintf_s(char* dest, size_t destMax, size_t count, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int sscanf_s(const char* buffer, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
}
