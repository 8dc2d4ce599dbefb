#pragma once
// The library is built with hidden visibility: a class or function of the public headers is
// exported from libostrecorder.so only when it is marked OSTREC_EXPORT. The exported classes mark
// their private functions OSTREC_HIDDEN: only the library calls them.
#if defined(__GNUC__) || defined(__clang__)
#define OSTREC_EXPORT __attribute__((visibility("default")))
#define OSTREC_HIDDEN __attribute__((visibility("hidden")))
#else
#define OSTREC_EXPORT
#define OSTREC_HIDDEN
#endif

