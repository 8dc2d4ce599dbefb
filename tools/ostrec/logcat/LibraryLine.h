#pragma once
// The recorder library's own lines among a device's log. Every line it writes to the Android log
// begins "function<line>: " and, mostly, "file:line  " with the same line; it carries the tag of
// the library's unit ("BootPerfMonitor", "BootPerfProxy", "FrameDropMonitor",
// "IFrameDropDetector") or, for a few lines, none.
#include <string_view>

namespace ostrec::logcat {

// The part of the library a line comes from.
enum class Unit { Launch, Proxy, FrameDrop, Detector, Unknown };

struct LibraryMessage {
    Unit unit = Unit::Unknown;
    std::string_view function;
    std::string_view source;  // "BootPerfMonitor.cpp"; empty for a line written without its file
    std::string_view body;    // the message after the prefix
};

// Whether the message, with the line's tag (`tagged`: the format prints one), is the library's.
bool recognizeLibraryLine(bool tagged, std::string_view tag, std::string_view message, LibraryMessage& out);

// Whether a message begins as every library message does, "function<line>: ": a line that does
// not is no new message of the library, so it may continue one.
bool beginsLikeLibraryMessage(std::string_view message);

}  // namespace ostrec::logcat
