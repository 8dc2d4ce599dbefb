#pragma once
#include <string>

namespace ost::platform {
// Resolves one of the library's fixed device paths ("/proc/meminfo", ...): the device root
// followed by the path. On a device the root is empty.
std::string devicePath(const std::string& absolutePath);
}  // namespace ost::platform
