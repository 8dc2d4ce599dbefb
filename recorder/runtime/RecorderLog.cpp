#include "ostrec/RecorderLog.h"
#include "runtime/Switches.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace ost::log {
namespace {
constexpr size_t INLINE_BODY_SIZE = 512;

// The lines the calling thread holds back, if it does.
thread_local HeldLines* tHeldLines = nullptr;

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
    va_copy(copy, args);
    const int needed = std::vsnprintf(inlineBody, sizeof(inlineBody), fmt, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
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

namespace {
void writeBody(unsigned sinks, int priority, const char* tag, const char* function, int line, const char* file,
               const std::string& body)
{
    const char* base = baseName(file);
    if (sinks & ANDROID_SINK) {
        __android_log_print(priority, tag, "%s<%d>: %s:%d  %s", function, line, base, line, body.c_str());
    }
    if (sinks & DIAGNOSTIC_SINK) {
        ZELK_AddData(levelTag(priority), "%s:%d  %s", base, line, body.c_str());
    }
}
}  // namespace

namespace {
// Whether the switches keep a line of `priority`: none while the library is off, errors only at
// the "error" level.
bool lineKept(int priority)
{
    if (!recorderEnabled()) {
        return false;
    }
    return priority >= ANDROID_LOG_ERROR || recorderLogLevel() != RecorderLogLevel::Errors;
}
}  // namespace

void write(unsigned sinks, int priority, const char* tag, const char* function, int line, const char* file,
           const char* fmt, ...)
{
    if (!lineKept(priority)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::string body = formatBody(fmt, args);
    va_end(args);
    if (tHeldLines != nullptr) {
        tHeldLines->keep({sinks, priority, tag, function, line, file, std::move(body)});
        return;
    }
    writeBody(sinks, priority, tag, function, line, file, body);
}

void writeAndroid(int priority, const char* tag, const char* fmt, ...)
{
    if (!lineKept(priority)) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::string body = formatBody(fmt, args);
    va_end(args);
    if (tHeldLines != nullptr) {
        tHeldLines->keep({0, priority, tag, nullptr, 0, nullptr, std::move(body)});
        return;
    }
    __android_log_print(priority, tag, "%s", body.c_str());
}

HeldLines::Capture::Capture(HeldLines& lines) : mPrevious(tHeldLines)
{
    tHeldLines = &lines;
}

HeldLines::Capture::~Capture()
{
    tHeldLines = mPrevious;
}

void HeldLines::writeAll()
{
    std::vector<Line> lines;
    lines.swap(mLines);
    for (const Line& held : lines) {
        if (held.sinks == 0) {
            __android_log_print(held.priority, held.tag, "%s", held.body.c_str());
        } else {
            writeBody(held.sinks, held.priority, held.tag, held.function, held.line, held.file, held.body);
        }
    }
}

void warnTrue(const char* tag, const char* function, int line, const char* condition)
{
    writeAndroid(ANDROID_LOG_WARN, tag, "%s<%d>: %s is true!", function, line, condition);
}

}  // namespace ost::log
