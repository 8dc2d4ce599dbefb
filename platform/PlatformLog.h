#pragma once
// The device's two log sinks: the Android log and the vendor diagnostic sink.

enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
};

extern "C" {
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The vendor diagnostic sink: a level tag such as "[INFO   ]:" and a printf-style format.
void ZELK_AddData(const char* level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
}
