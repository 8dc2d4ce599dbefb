#pragma once
// The library's logging: every message goes to the Android log, tagged with the unit's name and
// prefixed "function<line>: file:line  ", and to the diagnostic sink with its level tag and the
// prefix "file:line  ". Each source unit defines OST_LOG_TAG before including this header.
#include "PlatformLog.h"

#include <string>
#include <vector>
#include "ostrec/Export.h"

namespace ost::log {

enum Sinks : unsigned {
    ANDROID_SINK = 1u,
    DIAGNOSTIC_SINK = 2u,
    BOTH_SINKS = ANDROID_SINK | DIAGNOSTIC_SINK,
};

// The diagnostic sink's level tag for an Android priority: "[VERBOSE]:", "[INFO   ]:", ...
OSTREC_EXPORT const char* levelTag(int priority);

// Writes one message body to the chosen sinks. `tag` may be null (an untagged Android line).
OSTREC_EXPORT void write(unsigned sinks, int priority, const char* tag, const char* function, int line, const char* file,
           const char* fmt, ...) __attribute__((format(printf, 7, 8)));

// Writes "function<line>: condition is true!" at warning priority to the Android log.
OSTREC_EXPORT void warnTrue(const char* tag, const char* function, int line, const char* condition);

// Writes a line formatted by the caller to the Android log only (`fmt` includes any prefix).
OSTREC_EXPORT void writeAndroid(int priority, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Lines a thread holds back. While a Capture of it is alive, every line the thread writes through
// this logger is formatted and kept, with its function, line and file, instead of written;
// writeAll() then writes them, in the order they arose, exactly as they would have been written.
// A pipeline call uses it to hand the lines of its critical section to the job that finishes its
// work, so that neither its lock nor its thread waits for the log.
class HeldLines {
public:
    class Capture {
    public:
        explicit Capture(HeldLines& lines);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

    private:
        HeldLines* mPrevious;
    };

    bool empty() const { return mLines.empty(); }
    // Writes the held lines and forgets them.
    void writeAll();

    // The logger's side: keeps one line of the capturing thread.
    struct Line {
        unsigned sinks = 0;      // 0: an Android line formatted by its caller (body only)
        int priority = 0;
        const char* tag = nullptr;
        const char* function = nullptr;
        int line = 0;
        const char* file = nullptr;
        std::string body;
    };
    void keep(Line line) { mLines.push_back(std::move(line)); }

private:
    std::vector<Line> mLines;
};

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
