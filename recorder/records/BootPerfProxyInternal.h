#pragma once
// Private helpers shared by the proxy's units (lifecycle and configuration, the statistics record,
// the record file's durable writes). Not part of the library's interface.
#include "ostrec/BootPerfProxy.h"

#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

namespace ost {
namespace proxy {

// `text` as a whole decimal integer of type T: digits only (a leading '-' for signed types), no
// spaces, no other characters, within T's range. Empty when it is anything else.
template <class T>
std::optional<T> wholeDecimal(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    T value{};
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace proxy
}  // namespace ost
