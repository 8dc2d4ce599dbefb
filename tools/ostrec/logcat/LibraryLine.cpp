#include "LibraryLine.h"

#include "TextScan.h"

namespace ostrec::logcat {
namespace {

constexpr std::size_t kLongestFunctionName = 128;

Unit unitOfTag(std::string_view tag)
{
    if (tag == "BootPerfMonitor") {
        return Unit::Launch;
    }
    if (tag == "FrameDropMonitor") {
        return Unit::FrameDrop;
    }
    if (tag == "BootPerfProxy") {
        return Unit::Proxy;
    }
    if (tag == "IFrameDropDetector") {
        return Unit::Detector;
    }
    return Unit::Unknown;
}

bool isLibraryTag(std::string_view tag) { return unitOfTag(tag) != Unit::Unknown; }

// The unit of an untagged line, by the file it was written from.
Unit unitOfSource(std::string_view source)
{
    if (source == "BootPerfProxy.cpp" || startsWith(source, "StatisticsRecord")) {
        return Unit::Proxy;
    }
    if (source == "IFrameDropDetector.cpp") {
        return Unit::Detector;
    }
    if (startsWith(source, "FrameDrop")) {
        return Unit::FrameDrop;
    }
    if (startsWith(source, "Boot") || source == "CheckPoint.cpp" || source == "ActionMap.cpp") {
        return Unit::Launch;
    }
    return Unit::Unknown;
}

bool isSourceName(std::string_view name)
{
    if (!endsWith(name, ".cpp") && !endsWith(name, ".h")) {
        return false;
    }
    for (char c : name) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '.';
        if (!word) {
            return false;
        }
    }
    return true;
}

// "function<line>: ": the function and the line's digits; `rest` is what follows.
bool splitFunction(std::string_view message, std::string_view& function, std::string_view& line,
                   std::string_view& rest)
{
    const std::size_t open = message.find('<');
    if (open == 0 || open == std::string_view::npos || open > kLongestFunctionName) {
        return false;
    }
    for (std::size_t i = 0; i < open; ++i) {
        if (message[i] == ' ' || message[i] == ':' || message[i] == '\t') {
            return false;
        }
    }
    std::size_t end = open + 1;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') {
        ++end;
    }
    if (end == open + 1 || message.compare(end, 3, ">: ") != 0) {
        return false;
    }
    function = message.substr(0, open);
    line = message.substr(open + 1, end - open - 1);
    rest = message.substr(end + 3);
    return true;
}

// The untagged lines the library writes without their file.
bool isFilelessLibraryBody(std::string_view body)
{
    return startsWith(body, "CompositCheckPoint ") || endsWith(body, " is true!") ||
           body == "enqueue on stopped OrmThreadManager";
}

}  // namespace

bool beginsLikeLibraryMessage(std::string_view message)
{
    std::string_view function;
    std::string_view line;
    std::string_view rest;
    return splitFunction(message, function, line, rest);
}

bool recognizeLibraryLine(bool tagged, std::string_view tag, std::string_view message, LibraryMessage& out)
{
    const bool libraryTag = tagged && isLibraryTag(tag);
    if (tagged && !tag.empty() && !libraryTag) {
        return false;
    }
    std::string_view function;
    std::string_view line;
    std::string_view rest;
    if (!splitFunction(message, function, line, rest)) {
        return false;
    }
    out = LibraryMessage{};
    out.function = function;
    out.body = rest;
    // "file:line  " with the same line number as the function's.
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && isSourceName(rest.substr(0, colon)) &&
        rest.compare(colon + 1, line.size(), line) == 0 && rest.compare(colon + 1 + line.size(), 2, "  ") == 0) {
        out.source = rest.substr(0, colon);
        out.body = rest.substr(colon + 1 + line.size() + 2);
    }
    if (libraryTag) {
        out.unit = unitOfTag(tag);
        return true;
    }
    if (out.source.empty() && !isFilelessLibraryBody(out.body)) {
        return false;
    }
    if (!out.source.empty()) {
        out.unit = unitOfSource(out.source);
    } else {
        out.unit = startsWith(out.body, "CompositCheckPoint ") ? Unit::Launch : Unit::Unknown;
    }
    return true;
}

}  // namespace ostrec::logcat
