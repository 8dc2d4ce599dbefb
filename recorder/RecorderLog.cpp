#include "RecorderLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace ost::log {
namespace {
constexpr size_t INLINE_BODY_SIZE = 512;

const char* baseName(const char* path)
{
    if (path == nullptr) {
        return "";
    }
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Formats the body on the stack when it fits, on the heap otherwise.
std::string formatBody(const char* fmt, va_list args)
{
    char inlineBody[INLINE_BODY_SIZE];
    va_list copy;
    // The first vsnprintf consumes its argument list, so it works on a copy and leaves args intact
    // for the second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(inlineBody, sizeof(inlineBody), fmt, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
    // The returned length excludes the terminator: 511 characters still fit the 512-byte array,
    // while 512 take the heap path with 513 bytes, trimmed back to 512 afterwards.
    if (static_cast<size_t>(needed) < sizeof(inlineBody)) {
        return std::string(inlineBody, static_cast<size_t>(needed));
    }
    std::string body(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(body.data(), body.size(), fmt, args);
    body.resize(static_cast<size_t>(needed));
    return body;
}
}  // namespace

const char* levelTag(int priority)
{
    switch (priority) {
    case ANDROID_LOG_VERBOSE:
    case ANDROID_LOG_DEBUG:
        return "[VERBOSE]:";
    case ANDROID_LOG_WARN:
        return "[WARNING]:";
    case ANDROID_LOG_ERROR:
    case ANDROID_LOG_FATAL:
        return "[ERROR  ]:";
    case ANDROID_LOG_INFO:
    default:
        return "[INFO   ]:";
    }
}

void write(unsigned sinks, int priority, const char* tag, const char* function, int line, const char* file,
           const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const std::string body = formatBody(fmt, args);
    va_end(args);
    const char* base = baseName(file);
    if (sinks & ANDROID_SINK) {
        __android_log_print(priority, tag, "%s<%d>: %s:%d  %s", function, line, base, line, body.c_str());
    }
    if (sinks & DIAGNOSTIC_SINK) {
        ZELK_AddData(levelTag(priority), "%s:%d  %s", base, line, body.c_str());
    }
}

void warnTrue(const char* tag, const char* function, int line, const char* condition)
{
    __android_log_print(ANDROID_LOG_WARN, tag, "%s<%d>: %s is true!", function, line, condition);
}

}  // namespace ost::log
