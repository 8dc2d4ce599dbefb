// Compiles only while the platform layer's Android log and property declarations
// (platform/PlatformLog.h, platform/Properties.h) are the ones of the NDK's <android/log.h>
// (Debian's android-liblog-dev) and libcutils' <cutils/properties.h> (android-libcutils-dev): the
// Android headers are read into a namespace of their own, so their enums stay apart, while their
// extern "C" functions are the very functions the platform headers declare and must agree with
// them in type.
#include <cstdarg>
#include <cstddef>

#include "PlatformLog.h"
#include "Properties.h"
#include "Trace.h"

// The platform header's buffer size, before libcutils' header defines the name its own way.
constexpr int kPlatformPropertyValueMax = PROPERTY_VALUE_MAX;
#undef PROPERTY_VALUE_MAX
constexpr uint64_t kPlatformCameraTag = ATRACE_TAG_CAMERA;
#undef ATRACE_TAG_CAMERA

// What libcutils' trace header includes, read here first so that its include guards keep it out
// of the namespace below.
#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/cdefs.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace ndk {
#include <android/log.h>
#include <cutils/properties.h>
#include <cutils/trace.h>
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

static_assert(sameFunctionType(&::property_get, &ndk::property_get), "property_get differs from libcutils'");
static_assert(kPlatformPropertyValueMax == PROPERTY_VALUE_MAX, "PROPERTY_VALUE_MAX differs from libcutils'");

// The trace header declares its *_body functions inside its inline functions; one that drifts from
// the platform header's is a conflicting C-linkage declaration, which the compiler refuses.
static_assert(sameFunctionType(&::atrace_get_enabled_tags, &ndk::atrace_get_enabled_tags),
              "atrace_get_enabled_tags differs from libcutils'");
static_assert(kPlatformCameraTag == ATRACE_TAG_CAMERA, "ATRACE_TAG_CAMERA differs from libcutils'");
