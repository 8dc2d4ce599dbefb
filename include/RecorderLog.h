#pragma once
// The library's logging: every message goes to the Android log, tagged with the unit's name and
// prefixed "function<line>: file:line  ", and to the diagnostic sink with its level tag and the
// prefix "file:line  ". Each source unit defines OST_LOG_TAG before including this header.
#include "PlatformLog.h"

namespace ost::log {

enum Sinks : unsigned {
    ANDROID_SINK = 1u,
    DIAGNOSTIC_SINK = 2u,
    BOTH_SINKS = ANDROID_SINK | DIAGNOSTIC_SINK,
};

// The diagnostic sink's level tag for an Android priority: "[VERBOSE]:", "[INFO   ]:", ...
const char* levelTag(int priority);

// Writes one message body to the chosen sinks. `tag` may be null (an untagged Android line).
void write(unsigned sinks, int priority, const char* tag, const char* function, int line, const char* file,
           const char* fmt, ...) __attribute__((format(printf, 7, 8)));

// Writes "function<line>: condition is true!" at warning priority to the Android log.
void warnTrue(const char* tag, const char* function, int line, const char* condition);

}  // namespace ost::log

#define OST_LOG_AT(sinks, priority, tag, fmt, ...) \
    ::ost::log::write((sinks), (priority), (tag), __FUNCTION__, __LINE__, __FILE__, fmt, ##__VA_ARGS__)

// Both sinks, tagged with the unit's tag.
#define OST_LOGV(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_VERBOSE, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_LOGI(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_INFO, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_LOGW(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_WARN, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_LOGE(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_ERROR, OST_LOG_TAG, fmt, ##__VA_ARGS__)

// Both sinks, the Android line without a tag.
#define OST_LOGV_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_VERBOSE, nullptr, fmt, ##__VA_ARGS__)
#define OST_LOGI_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_INFO, nullptr, fmt, ##__VA_ARGS__)
#define OST_LOGW_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_WARN, nullptr, fmt, ##__VA_ARGS__)
#define OST_LOGE_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::BOTH_SINKS, ANDROID_LOG_ERROR, nullptr, fmt, ##__VA_ARGS__)

// Android log only, tagged with the unit's tag.
#define OST_ALOGV(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_VERBOSE, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_ALOGI(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_INFO, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_ALOGW(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_WARN, OST_LOG_TAG, fmt, ##__VA_ARGS__)
#define OST_ALOGE(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_ERROR, OST_LOG_TAG, fmt, ##__VA_ARGS__)

// Android log only, without a tag.
#define OST_ALOGV_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_VERBOSE, nullptr, fmt, ##__VA_ARGS__)
#define OST_ALOGI_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_INFO, nullptr, fmt, ##__VA_ARGS__)
#define OST_ALOGW_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_WARN, nullptr, fmt, ##__VA_ARGS__)
#define OST_ALOGE_NOTAG(fmt, ...) OST_LOG_AT(::ost::log::ANDROID_SINK, ANDROID_LOG_ERROR, nullptr, fmt, ##__VA_ARGS__)

// Diagnostic sink only.
#define OST_DLOGV(fmt, ...) OST_LOG_AT(::ost::log::DIAGNOSTIC_SINK, ANDROID_LOG_VERBOSE, nullptr, fmt, ##__VA_ARGS__)
#define OST_DLOGI(fmt, ...) OST_LOG_AT(::ost::log::DIAGNOSTIC_SINK, ANDROID_LOG_INFO, nullptr, fmt, ##__VA_ARGS__)
#define OST_DLOGW(fmt, ...) OST_LOG_AT(::ost::log::DIAGNOSTIC_SINK, ANDROID_LOG_WARN, nullptr, fmt, ##__VA_ARGS__)
#define OST_DLOGE(fmt, ...) OST_LOG_AT(::ost::log::DIAGNOSTIC_SINK, ANDROID_LOG_ERROR, nullptr, fmt, ##__VA_ARGS__)

// Evaluates `cond`; when it holds, warns "function<line>: cond is true!" on the Android log.
#define OST_WARN_IF_TRUE(cond) \
    ((cond) ? (::ost::log::warnTrue(OST_LOG_TAG, __FUNCTION__, __LINE__, #cond), true) : false)
