// Compiles only while the platform layer's Android log declarations (platform/PlatformLog.h) are
// the ones of the NDK's own <android/log.h> (Debian's android-liblog-dev): the NDK header is read
// into a namespace of its own, so its enum stays apart, while its extern "C" functions are the very
// functions PlatformLog.h declares and must agree with them in type.
#include <cstdarg>
#include <cstddef>

#include "PlatformLog.h"

namespace ndk {
#include <android/log.h>
}

// Both arguments must be pointers to functions of one type: a drifted declaration fails here.
template <class Function>
constexpr bool sameFunctionType(Function*, Function*)
{
    return true;
}
static_assert(sameFunctionType(&::__android_log_print, &ndk::__android_log_print),
              "__android_log_print differs from the NDK's");

#define OSTREC_SAME_PRIORITY(name)                                                                    \
    static_assert(static_cast<int>(::name) == static_cast<int>(ndk::name), #name " differs from the NDK's")
OSTREC_SAME_PRIORITY(ANDROID_LOG_UNKNOWN);
OSTREC_SAME_PRIORITY(ANDROID_LOG_DEFAULT);
OSTREC_SAME_PRIORITY(ANDROID_LOG_VERBOSE);
OSTREC_SAME_PRIORITY(ANDROID_LOG_DEBUG);
OSTREC_SAME_PRIORITY(ANDROID_LOG_INFO);
OSTREC_SAME_PRIORITY(ANDROID_LOG_WARN);
OSTREC_SAME_PRIORITY(ANDROID_LOG_ERROR);
OSTREC_SAME_PRIORITY(ANDROID_LOG_FATAL);
OSTREC_SAME_PRIORITY(ANDROID_LOG_SILENT);
static_assert(sizeof(::android_LogPriority) == sizeof(ndk::android_LogPriority), "priority type size differs");
