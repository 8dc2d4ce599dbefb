#pragma once
// The device's two log sinks: the Android log and the vendor diagnostic sink.
//
// On the device the Android log comes from liblog's own <android/log.h>, so a camera HAL unit that
// includes it as well sees one declaration. Elsewhere the declarations below stand in for it; they
// are the NDK header's, token for token (tests/NdkDeclarationsCheck.cpp compares them).
#if defined(__ANDROID__)
#include <android/log.h>
#else
typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL,
    ANDROID_LOG_SILENT,
} android_LogPriority;

extern "C" {
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 3, 4)));
}
#endif

extern "C" {
// The vendor diagnostic sink: a level tag such as "[INFO   ]:" and a printf-style format.
void ZELK_AddData(const char* level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}
